/*
 * Passes the link to QDesktopServices::openUrl, whose answer says whether the desktop accepted it.
 */
#include "platform/external_links.h"

#include <QDesktopServices>

bool openExternalUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}
