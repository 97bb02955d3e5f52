#pragma once

#include <QtGlobal>

// Sizes, radii, spacing, opacities and durations of the interface, in logical pixels and
// milliseconds. Components and screens take their measures from here, never from literals.
namespace tokens {

// An available width of this many logical pixels or more selects the wide layout.
inline constexpr int wideBreakpoint = 1000;

namespace space {
inline constexpr int xxs = 2;
inline constexpr int xs = 4;
inline constexpr int s = 8;
inline constexpr int m = 12;
inline constexpr int l = 16;
inline constexpr int xl = 24;
inline constexpr int xxl = 32;
} // namespace space

namespace radius {
inline constexpr qreal tooltip = 6;
inline constexpr qreal small = 8;
inline constexpr qreal button = 12;
inline constexpr qreal card = 12;
inline constexpr qreal input = 12;
inline constexpr qreal menu = 12;
inline constexpr qreal snackBar = 12;
inline constexpr qreal fab = 16;
inline constexpr qreal dialog = 20;
inline constexpr qreal sheet = 24;
} // namespace radius

namespace size {
inline constexpr int icon = 24;
inline constexpr int iconSmall = 18;
inline constexpr int buttonHeight = 40;
inline constexpr int buttonMinWidth = 64;
inline constexpr int iconButton = 40;
inline constexpr int touchTarget = 48;
inline constexpr int fab = 56;
inline constexpr int chipHeight = 32;
inline constexpr int segmentHeight = 40;
inline constexpr int textFieldHeight = 56;
inline constexpr int textFieldDenseHeight = 48;
inline constexpr int checkbox = 18;
inline constexpr int radio = 20;
inline constexpr int switchWidth = 52;
inline constexpr int switchHeight = 32;
inline constexpr int sliderThumb = 20;
inline constexpr int sliderTrack = 4;
inline constexpr int linearProgress = 4;
inline constexpr int circularProgress = 40;
inline constexpr int circularStroke = 4;
inline constexpr int busyIndicator = 18;
inline constexpr int busyStroke = 2;
inline constexpr int listTileOneLine = 56;
inline constexpr int listTileTwoLines = 72;
inline constexpr int menuItem = 48;
inline constexpr int menuMinWidth = 160;
inline constexpr int menuMaxWidth = 320;
inline constexpr int appBar = 64;
inline constexpr int appBarProgress = 2;
inline constexpr int navigationRailWidth = 88;
inline constexpr int navigationBarHeight = 64;
inline constexpr int navigationIndicatorWidth = 56;
inline constexpr int navigationIndicatorHeight = 32;
inline constexpr int dragHandleWidth = 32;
inline constexpr int dragHandleHeight = 4;
inline constexpr int dialogMinWidth = 280;
inline constexpr int dialogMaxWidth = 560;
inline constexpr int sheetMaxWidth = 640;
inline constexpr int snackBarMaxWidth = 560;
inline constexpr int snackBarMinHeight = 48;
inline constexpr int tooltipHeight = 28;
} // namespace size

namespace stroke {
inline constexpr qreal hairline = 1.0;
inline constexpr qreal focused = 1.5;
inline constexpr qreal control = 2.0;
} // namespace stroke

// Opacities of the state layers drawn over a component, and of disabled content.
namespace opacity {
inline constexpr double hover = 0.08;
inline constexpr double focus = 0.12;
inline constexpr double pressed = 0.12;
inline constexpr double disabledContent = 0.38;
inline constexpr double disabledContainer = 0.12;
inline constexpr double disabledFilled = 0.5;
inline constexpr double indicator = 0.15;
inline constexpr double selection = 0.30;
inline constexpr double scrim = 0.32;
inline constexpr double shadow = 0.30;
} // namespace opacity

// The shadow of floating elements (navigation bar, snack bar, menus): colour `inverseSurface` at
// opacity::shadow, moved down and blurred by these.
namespace shadow {
inline constexpr qreal offsetY = 4;
inline constexpr qreal blur = 16;
} // namespace shadow

namespace duration {
inline constexpr int fast = 100;
inline constexpr int short_ = 150;
inline constexpr int medium = 200;
inline constexpr int long_ = 250;
inline constexpr int sheet = 250;
inline constexpr int themeChange = 200;
inline constexpr int tooltipDelay = 500;
inline constexpr int snackBar = 4000;
inline constexpr int snackBarWithAction = 6000;
inline constexpr int spinnerTurn = 1333;
inline constexpr int linearCycle = 1800;
} // namespace duration

// The glass of floating bars: the blur of what lies behind them.
namespace blur {
inline constexpr qreal glassSigma = 18;
} // namespace blur

} // namespace tokens
