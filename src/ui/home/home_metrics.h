#pragma once

#include "theme/tokens.h"

// The measures of the Home section, in logical pixels.
namespace home_metrics {

// The page's side padding, the space between its parts and under each part's heading.
inline constexpr int sidePadding = tokens::space::l;
inline constexpr int partGap = tokens::space::xl;
inline constexpr int headingGap = tokens::space::s;
// Between cards and rows, both ways.
inline constexpr int spacing = tokens::space::m;
// The cards of "Continue reading": one column below the first width, two below the second,
// three from there on.
inline constexpr int twoColumnsFrom = 640;
inline constexpr int threeColumnsFrom = 1000;
inline constexpr int cardPadding = tokens::space::m;
inline constexpr int cardCoverWidth = 52;
inline constexpr int cardCoverHeight = 70;
inline constexpr qreal coverRadius = 4;
inline constexpr int cardTitleLines = 2;
inline constexpr int progressThickness = 4;
// The rows of "Recently added" (two columns from twoColumnsFrom) and their covers.
inline constexpr int rowCoverWidth = 36;
inline constexpr int rowCoverHeight = 48;
inline constexpr int stateTagMaxWidth = 160;
// The figures of the week.
inline constexpr int statPadding = tokens::space::m;
// Room under the last part, to scroll it clear of the floating navigation bar.
inline constexpr int bottomRoom = 96;

} // namespace home_metrics
