#pragma once

#include <QtGlobal>

// The reader's measures, in logical pixels (or factors of the reader font size F).
namespace reader_metrics {

// The reading column and the list inside it.
inline constexpr int columnMaxWidth = 680;
inline constexpr int listPaddingVertical = 16;
inline constexpr int blockPaddingHorizontal = 16;
inline constexpr qreal blockGapFactor = 0.7; // space under every block, × F

// Block styles.
inline constexpr qreal bodyLineHeight = 1.6;
inline constexpr qreal headingLineHeight = 1.3;
inline constexpr qreal heading1Factor = 1.5;
inline constexpr qreal heading2Factor = 1.25;
inline constexpr qreal headingOtherFactor = 1.1;
inline constexpr qreal captionFactor = 0.85;
inline constexpr qreal captionOpacity = 0.75;
inline constexpr qreal codeFactor = 0.85;
inline constexpr qreal codeLineHeight = 1.4;
inline constexpr qreal bulletIndentFactor = 0.5;

// Pictures: equations are drawn at F / this times their pixel size.
inline constexpr qreal equationReferenceSize = 20;
// Pictures above this many pixels are only decoded scaled while reading, or not at all.
inline constexpr qint64 pictureMaxPixels = 64LL * 1000 * 1000;
// A figure is never taller than this many column widths (hostile aspect ratios).
inline constexpr qreal figureMaxAspect = 4;
inline constexpr qreal placeholderOpacity = 0.6;
inline constexpr int placeholderSpacing = 8;
// The longest text laid out for one block; a longer (hostile) text is cut there.
inline constexpr int blockTextLimit = 100000;

// Laying out ahead of the viewport, as a fraction of its height on each side.
inline constexpr qreal layoutAheadScreens = 0.5;
// Auto-scroll while a selection is dragged past an edge: pixels per tick per pixel beyond it.
inline constexpr int autoScrollInterval = 16;
inline constexpr qreal autoScrollSpeed = 0.5;
inline constexpr int autoScrollMaxStep = 60;
inline constexpr int dragThreshold = 4;

// The percentage line under the column.
inline constexpr qreal percentOpacity = 0.6;
inline constexpr int percentSpacing = 6;

// The selection bar.
inline constexpr int selectionBarMargin = 8;
inline constexpr int selectionBarGapAbove = 8;
inline constexpr int selectionBarGapBelow = 20;
inline constexpr int selectionBarRoomAbove = 60;
inline constexpr qreal selectionBarRadius = 14;
inline constexpr int selectionBarElevation = 6;
inline constexpr int selectionBarMinHeight = 60;
inline constexpr int selectionBarPadding = 4;
inline constexpr int selectionButtonIcon = 20;
inline constexpr int selectionButtonGap = 3;
inline constexpr int selectionButtonPaddingH = 14;
inline constexpr int selectionButtonPaddingV = 8;
inline constexpr qreal selectionButtonRadius = 10;

// The picture viewer.
inline constexpr int pictureCloseMargin = 8;
inline constexpr qreal pictureMaxZoom = 8;
inline constexpr qreal pictureZoomStep = 1.25;
inline constexpr int pictureViewerMaxSide = 4096;

// The reader settings sheet and the translate control.
inline constexpr int sheetPadding = 16;
inline constexpr int sheetGap = 12;
inline constexpr int familyLabelSize = 15;
inline constexpr int translateNarrowWidth = 600;
inline constexpr int translateIcon = 20;
inline constexpr int translateSpinner = 18;
inline constexpr int translateSpinnerStroke = 2;
inline constexpr int translateSpinnerSpace = 15;
inline constexpr qreal translateShownOpacity = 0.12;
inline constexpr qreal translateDisabledOpacity = 0.35;

// Timers, in milliseconds.
inline constexpr int saveDelay = 800;
inline constexpr int translationPoll = 3000;
inline constexpr int flashDuration = 3000;

// Font size steps of Ctrl+= and Ctrl+-.
inline constexpr double fontSizeStep = 1;
inline constexpr double fontSizeDefault = 18;

} // namespace reader_metrics
