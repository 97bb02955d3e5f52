#pragma once

#include "theme/tokens.h"

#include <QtGlobal>

// The measures of the window's shell (the library's page glyph),
// in logical pixels.
namespace shell_metrics {

// The page glyph is drawn on the icons' 24-pixel grid; these are in units of that grid.
namespace pageIcon {
inline constexpr int grid = tokens::size::icon;
inline constexpr qreal pageStroke = 1.8;
inline constexpr qreal pageRadius = 1.5;
inline constexpr qreal lineStroke = 1.4;
} // namespace pageIcon

} // namespace shell_metrics
