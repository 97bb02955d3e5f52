/*
 * Holds one process-wide motion flag, read from the environment on first use and overwritable
 * afterwards. Durations collapse to 0 while it is off.
 */
#include "theme/motion.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

bool _motionInitial() {
    const QByteArray value = qgetenv("SORVEL_REDUCED_MOTION");
    return value.isEmpty() || value == "0";
}

bool& _motionEnabled() {
    static bool enabled = _motionInitial();
    return enabled;
}

} // namespace

bool motionEnabled() {
    return _motionEnabled();
}

void setMotionEnabled(bool enabled) {
    _motionEnabled() = enabled;
}

int motionDuration(int milliseconds) {
    return motionEnabled() ? milliseconds : 0;
}
