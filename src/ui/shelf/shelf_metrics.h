#pragma once

#include "theme/tokens.h"

#include <QtGlobal>

#include <array>

// The measures of the library shelf (grid tiles, list rows, covers, state tags and dots, the
// filters, the view menu and the selection bar), in logical pixels. Values the whole interface
// shares come from the tokens; the shelf's own live here.
namespace shelf_metrics {

// Decoding and placeholder drawing of a cover.
namespace cover {
// Widths the cover files are decoded at: list rows, grid tiles when no width is given, and the
// largest a tile may ask for.
inline constexpr int compactDecodeWidth = 120;
inline constexpr int defaultDecodeWidth = 360;
inline constexpr int maxDecodeWidth = 1200;
// The article icon of a compact placeholder keeps this margin to the edges.
inline constexpr int compactIconMargin = tokens::space::xs;
// …and is never larger than this, also in the large cells of a collection's mosaic.
inline constexpr int compactIconMax = 32;
// The title of a large placeholder: inset from the sides and the bottom, lowered from the top.
inline constexpr qreal titlePadding = 10;
inline constexpr qreal titleTop = 32;
inline constexpr int titleMaxLines = 6;
// Line height as a multiple of the title's pixel size.
inline constexpr qreal titleLineHeight = 1.25;
// The article icon under the title.
inline constexpr qreal iconGap = tokens::space::s;
inline constexpr qreal iconSize = tokens::size::iconSmall;
inline constexpr double iconOpacity = 0.6;
} // namespace cover

// The grid of covers.
namespace grid {
inline constexpr int sideMargin = tokens::space::l;
inline constexpr int topMargin = tokens::space::xs;
inline constexpr int bottomMargin = tokens::space::xl;
// Between tiles, both ways.
inline constexpr int spacing = tokens::space::m;
// Width over height of a cover.
inline constexpr qreal coverAspect = 0.74;
// The strip under a cover with the status pill and the more button.
inline constexpr int footerHeight = 40;
// The title between the cover and that strip: its gap to the cover and its lines (always
// reserved, so that tiles keep their height whatever the title).
inline constexpr int titleGap = tokens::space::s;
inline constexpr int titleLines = 2;
inline constexpr qreal cardRadius = 6;
// The focus ring sits this far inside the card.
inline constexpr qreal focusRingInset = 1;
// The fewest columns, and the inner widths from which one more column fits.
inline constexpr int minColumns = 3;
inline constexpr std::array<int, 4> columnBreakpoints{600, 900, 1300, 1700};
// The state tag and the selection check keep this distance to the cover's corners.
inline constexpr int badgeInset = 6;
// The topic colours along the bottom of a cover.
inline constexpr int topicStripHeight = 6;
// Each topic segment reaches this far into the next, so that no seam shows between them.
inline constexpr qreal topicSegmentOverlap = 0.5;
// The status pill: its padding, and the least room kept between it and the more button.
inline constexpr int pillPaddingH = tokens::space::m;
inline constexpr int pillPaddingV = 3;
inline constexpr int pillGap = tokens::space::xs;
} // namespace grid

// The veil over a cover that cannot be read yet.
namespace veil {
inline constexpr double surfaceOpacity = 0.85;
inline constexpr int padding = tokens::space::s;
// Between the main text and the progress bar or the hint below it.
inline constexpr int progressGap = 9;
inline constexpr int hintGap = 5;
inline constexpr int hintMaxHeight = 60;
} // namespace veil

// The rows of the list.
namespace list {
inline constexpr int sidePadding = tokens::space::l;
inline constexpr int verticalPadding = 10;
inline constexpr int coverWidth = 52;
inline constexpr int coverHeight = 70;
inline constexpr qreal coverRadius = 4;
// Between the cover and the texts.
inline constexpr int coverGap = tokens::space::m;
// Room kept at the end of a row for the more button.
inline constexpr int moreWidth = tokens::size::iconButton;
// The more button reaches this far into the row's end padding.
inline constexpr int moreOverhang = tokens::space::xs;
inline constexpr int minTextWidth = 40;
// The selection check keeps this distance to the cover's top right corner.
inline constexpr int checkInset = tokens::space::xs;
inline constexpr int titleMaxLines = 2;
// Vertical gaps: title to source, source to state tag, state tag to topics.
inline constexpr int titleGap = tokens::space::xxs;
inline constexpr int sourceGap = 6;
inline constexpr int topicsGap = 6;
// The progress beside the state tag: its distance to the tag and between bar and percentage.
inline constexpr int progressGap = 10;
inline constexpr qreal progressBarHeight = tokens::size::linearProgress;
// The bar sits this much above the middle of the tag's line.
inline constexpr qreal progressBarLift = 1.5;
// The topic chips.
inline constexpr int chipPaddingH = tokens::space::s;
inline constexpr int chipPaddingV = tokens::space::xxs;
inline constexpr int chipSpacing = tokens::space::xs;
inline constexpr double chipOpacity = tokens::opacity::indicator;
// The focus ring sits this far inside the row.
inline constexpr qreal focusRingInset = tokens::space::xxs;
inline constexpr qreal focusRingRadius = tokens::radius::small;
// The rule between rows, inset from the sides.
inline constexpr int dividerHeight = 1;
inline constexpr int dividerInset = tokens::space::l;
} // namespace list

// The reading-state tag of tiles and rows.
namespace stateTag {
inline constexpr int paddingH = 7;
inline constexpr int paddingV = 3;
// Room under the tag for its shadow.
inline constexpr int shadowRoom = 2;
inline constexpr qreal radius = 6;
inline constexpr qreal shadowBlur = 3;
inline constexpr qreal shadowOffsetY = 1;
inline constexpr double shadowOpacity = tokens::opacity::shadow;
} // namespace stateTag

// The more-options button of tiles and rows.
namespace more {
inline constexpr int glyphSize = 20;
} // namespace more

// The state dots of the filters.
namespace stateDot {
inline constexpr int padding = tokens::space::s;
inline constexpr int bodyHeight = tokens::size::chipHeight;
inline constexpr qreal radius = 10;
// The coloured dot shown while the label is hidden.
inline constexpr qreal innerDotSize = 18;
// The label's padding at each end of the opened dot.
inline constexpr int labelPadding = 11;
// A closed dot's label beside its body.
inline constexpr int sideLabelGap = 6;
} // namespace stateDot

// The filters above the shelf.
namespace filters {
inline constexpr int searchButtonSize = tokens::size::fab;
inline constexpr int searchGlyphSize = 26;
// The summary beside the search button is as tall as the button.
inline constexpr int summaryHeight = searchButtonSize;
inline constexpr qreal summaryRadius = tokens::radius::card;
inline constexpr qreal summaryPaddingH = tokens::space::l;
// Between the summary's left column (state) and right column (count).
inline constexpr qreal summaryColumnGap = tokens::space::s;
// Line height of the count as a multiple of its pixel size.
inline constexpr qreal countLineHeight = 1.1;
// The line of state dots is as tall as a dot.
inline constexpr int stateLineHeight = stateDot::bodyHeight + 2 * stateDot::padding;
// The chips under it: their spacing both ways, which is also the room above the first line.
inline constexpr int chipSpacing = 6;
inline constexpr int flowPreferredWidth = 400;
// The topic colour before each line of the topic sheet.
inline constexpr int topicDotSize = 10;
} // namespace filters

// The view menu: its options are an icon over a label.
namespace viewMode {
inline constexpr int optionWidth = 72;
inline constexpr int optionHeight = 59;
inline constexpr qreal optionRadius = tokens::radius::button;
inline constexpr int optionSpacing = 6;
inline constexpr qreal iconTop = tokens::space::s;
inline constexpr qreal iconSize = tokens::size::icon;
inline constexpr qreal labelTop = 36;
inline constexpr qreal labelHeight = 16;
// Between the menu's caption and its options.
inline constexpr int captionGap = 10;
} // namespace viewMode

// The floating bar of actions on the selected articles.
namespace selectionBar {
inline constexpr int maxWidth = 560;
inline constexpr int sideMargin = tokens::space::l;
inline constexpr int bottomMargin = tokens::space::m;
inline constexpr int paddingV = 6;
// One action: an icon over a label.
inline constexpr int actionWidth = 72;
inline constexpr int actionPaddingV = tokens::space::xs;
inline constexpr int actionIconSize = 22;
inline constexpr int actionLabelGap = tokens::space::xxs;
inline constexpr int actionLabelHeight = 16;
inline constexpr int actionLabelInset = tokens::space::xxs;
inline constexpr qreal actionRadius = tokens::radius::button;
} // namespace selectionBar

// The library screen around the shelf.
namespace screen {
// Room under the last items, to scroll them clear of the floating bars.
inline constexpr int bottomRoom = 96;
inline constexpr int emptyTop = 64;
inline constexpr int emptyIconSize = 48;
} // namespace screen

} // namespace shelf_metrics
