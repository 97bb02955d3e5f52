#pragma once

#include <QWidget>

#include <functional>

class AnnotationsController;
class AppSettings;
class LibraryController;
class LocaleController;

// Everything the main window of a signed-in library is built from. The controllers belong to
// the library bootstrap and outlive the window it shows.
struct MainWindowParts {
    LibraryController* library = nullptr;
    AnnotationsController* annotations = nullptr;
    AppSettings* settings = nullptr;
    LocaleController* language = nullptr;
    // Ends the session: a last sync (at most 15 seconds), the server told, the library removed.
    std::function<void()> signOut;
    // After the server deleted the account: the library and the session are removed.
    std::function<void()> afterAccountDeleted;
};

// The one place that builds the main window of a signed-in library (the library bootstrap
// calls it once the controllers exist and no terms are waiting for acceptance).
QWidget* makeMainWindow(const MainWindowParts& parts);
