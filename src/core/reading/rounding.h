#pragma once

#include <QtGlobal>

#include <cmath>

// Rounds to the nearest integer with halves away from zero: 2.5 → 3 and −2.5 → −3. qRound sends
// −2.5 to −2, which would shift positions computed from negative fractions; every place where
// reading positions are derived from fractions uses this helper instead.
[[nodiscard]] inline qint64 roundHalfAwayFromZero(double value) {
    return static_cast<qint64>(std::round(value));
}
