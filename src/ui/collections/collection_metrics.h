#pragma once

#include "theme/tokens.h"

#include <QtGlobal>

#include <array>

// The measures of the collections view, a collection's screen and the collection sheets, in
// logical pixels.
namespace collection_metrics {

// The grid of collection cards.
namespace grid {
inline constexpr int sideMargin = tokens::space::l;
inline constexpr int topMargin = tokens::space::xs;
inline constexpr int bottomMargin = tokens::space::xl;
inline constexpr int spacing = tokens::space::m;
// Narrower views show this many columns.
inline constexpr int narrowColumns = 2;
// Wide views: the fewest columns, and the inner widths from which one more column fits.
inline constexpr int wideMinColumns = 3;
inline constexpr std::array<int, 4> columnBreakpoints{600, 900, 1300, 1700};
// A card is as tall as it is wide plus the room of its two lines of text.
inline constexpr int textRoom = 52;
} // namespace grid

// One card: the mosaic square, the count badge and the two lines under it.
namespace card {
inline constexpr qreal radius = 16;
inline constexpr int squarePadding = 6;
inline constexpr int cellSpacing = tokens::space::xs;
inline constexpr qreal cellRadius = 8;
inline constexpr int badgeSize = 28;
inline constexpr int badgeInset = tokens::space::s;
inline constexpr int textGap = tokens::space::s;
inline constexpr qreal focusRingInset = 1;
} // namespace card

// The header and empty state of the view.
namespace view {
inline constexpr int headerLeft = tokens::space::l;
inline constexpr int headerTop = tokens::space::m;
inline constexpr int headerRight = tokens::space::s;
inline constexpr int headerBottom = tokens::space::s;
inline constexpr int emptySide = tokens::space::xxl;
inline constexpr int emptyTop = 64;
inline constexpr int emptyBottom = tokens::space::xxl;
inline constexpr int emptyIconSize = 48;
// Room under the last cards, to scroll them clear of the floating navigation bar.
inline constexpr int bottomRoom = 96;
} // namespace view

// A collection's screen.
namespace screen {
inline constexpr int dotSize = 12;
inline constexpr int dotGap = 10;
inline constexpr int headerPaddingH = tokens::space::l;
inline constexpr int headerPaddingV = tokens::space::s;
inline constexpr int descriptionGap = tokens::space::m;
inline constexpr int progressGap = 6;
inline constexpr int progressHeight = 6;
inline constexpr int buttonGap = tokens::space::m;
inline constexpr int messagePadding = tokens::space::xxl;
inline constexpr int bottomRoom = 96;
} // namespace screen

// The new/edit and add-to-collection sheets.
namespace sheet {
inline constexpr double maxHeightFraction = 0.85;
inline constexpr int paddingH = 20;
inline constexpr int paddingBottom = 20;
inline constexpr int titleGap = tokens::space::l;
inline constexpr int fieldGap = tokens::space::m;
inline constexpr int sectionGap = tokens::space::l;
inline constexpr int swatchSize = 32;
inline constexpr int swatchSpacing = tokens::space::m;
inline constexpr qreal swatchRing = 2;
inline constexpr int swatchCheck = 18;
inline constexpr int listGap = tokens::space::m;
// One line of the article list: a check box and a title of at most two lines.
inline constexpr int articleRowHeight = 56;
inline constexpr int articleTitleLines = 2;
inline constexpr int rowPaddingH = tokens::space::xs;
inline constexpr int rowGap = tokens::space::m;
// One line of the collection list.
inline constexpr int collectionRowHeight = 48;
inline constexpr int addTitleGap = tokens::space::xs;
inline constexpr int addSubtitleGap = tokens::space::s;
inline constexpr int buttonGap = tokens::space::s;
// The article list asks for this much height before the sheet limits it.
inline constexpr int listPreferredHeight = 360;
} // namespace sheet

} // namespace collection_metrics
