#pragma once

#include "data/models.h"

// The state that reading progress `fraction` (0 … 1) moves an article to. A finished or
// abandoned article never changes by itself; reaching the end marks it read; any progress
// moves a not-started or wanted article to reading.
[[nodiscard]] ReadingState advanceState(ReadingState state, double fraction);
