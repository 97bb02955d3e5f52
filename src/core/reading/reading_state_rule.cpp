/*
 * Applies the progress rule: a fraction of 1 or more marks even a not-started article as read,
 * while 0 or less changes nothing.
 */
#include "reading/reading_state_rule.h"

ReadingState advanceState(ReadingState state, double fraction) {
    if (state == ReadingState::read || state == ReadingState::abandoned)
        return state;
    if (fraction >= 1.0)
        return ReadingState::read;
    if (fraction > 0.0 && (state == ReadingState::notStarted || state == ReadingState::want))
        return ReadingState::reading;
    return state;
}
