/*
 * Builds the displayed version from two build-time macros and adds the revision in parentheses
 * only when it is non-empty.
 */
#include "platform/program_version.h"

#include "sorvel_build_version.h"

QString programVersion() {
    const QString version = QStringLiteral(SORVEL_BUILD_VERSION);
    const QString revision = QStringLiteral(SORVEL_BUILD_REVISION);
    if (revision.isEmpty())
        return version;
    return version + QStringLiteral(" (") + revision + QLatin1Char(')');
}
