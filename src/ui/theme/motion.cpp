#include "theme/motion.h"

#include <QByteArray>
#include <QtGlobal>

namespace {

bool _initial() {
    const QByteArray value = qgetenv("SORVEL_REDUCED_MOTION");
    return value.isEmpty() || value == "0";
}

bool& _enabled() {
    static bool enabled = _initial();
    return enabled;
}

} // namespace

bool motionEnabled() {
    return _enabled();
}

void setMotionEnabled(bool enabled) {
    _enabled() = enabled;
}

int motionDuration(int milliseconds) {
    return motionEnabled() ? milliseconds : 0;
}
