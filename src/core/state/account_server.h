#pragma once

#include <QUrl>

class AppSettings;

// The server the program talks to when no server is stored (a build setting).
[[nodiscard]] QUrl defaultServerUrl();

// The server of the account screens and of an OAuth completion: the stored server URL, else the
// default one.
[[nodiscard]] QUrl accountServerUrl(const AppSettings& settings);
