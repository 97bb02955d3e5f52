#pragma once

#include <QUrl>

// Opens a link in the desktop's browser (or a file with its default program); answers whether
// anything could open it. Screens reach it through their platform actions; screens made before
// a window exists (the account screens) call it directly.
bool openExternalUrl(const QUrl& url);
