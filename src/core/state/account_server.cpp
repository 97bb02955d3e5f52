/*
 * Picks the server URL: the stored one, else the build-time default.
 */
#include "state/account_server.h"

#include "state/settings.h"

QUrl defaultServerUrl() {
    return QUrl(QStringLiteral(SORVEL_DEFAULT_SERVER_URL));
}

QUrl accountServerUrl(const AppSettings& settings) {
    return settings.serverUrl().value_or(defaultServerUrl());
}
