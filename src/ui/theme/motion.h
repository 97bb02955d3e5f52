#pragma once

// The one switch for motion: with it off, every animation of the interface jumps to its end at
// once (tests, screenshots, and users who ask for reduced motion). It starts on unless the
// environment variable SORVEL_REDUCED_MOTION is set to a non-empty value other than "0".
[[nodiscard]] bool motionEnabled();
void setMotionEnabled(bool enabled);

// `milliseconds` while motion is on, 0 otherwise.
[[nodiscard]] int motionDuration(int milliseconds);
