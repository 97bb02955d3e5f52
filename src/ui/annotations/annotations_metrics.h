#pragma once

// The measures of the annotation screens, in logical pixels.
namespace annotations_metrics {

// The dialog that edits an article's reference data.
namespace biblio {
inline constexpr int contentWidth = 420;
// The authors box shows this many lines at least and grows to this many at most, plus the
// frame's padding.
inline constexpr int authorsMinLines = 2;
inline constexpr int authorsMaxLines = 6;
inline constexpr int authorsFramePadding = 16;
} // namespace biblio

} // namespace annotations_metrics
