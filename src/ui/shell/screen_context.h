#pragma once

#include "platform/platform_actions.h"

#include <QEvent>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AnnotationsController;
class AppSettings;
class LibraryController;
class LocaleController;
class QWidget;

// The sections of the main window, in the order of its navigation.
namespace section {
enum Id : int { home = 0, search = 1, library = 2, references = 3, profile = 4 };
} // namespace section

// How a screen reaches the rest of the window: full pages pushed over the sections, and the
// actions the shell hands every section (open an article at a block, select a section).
struct Navigator {
    // Shows a full page over the sections; the window takes ownership. Escape or `close` takes
    // it away again.
    std::function<void(QWidget* page)> push;
    // Closes a page pushed before (deleted later); nothing when it is no longer there.
    std::function<void(QWidget* page)> close;
    // Opens the reader for an article, at a block when given.
    std::function<void(QString articleId, std::optional<int> startBlock)> openArticle;
    // Selects a section of the main window.
    std::function<void(section::Id id)> openSection;
    // Hides the window's navigation while a section is in a mode of its own (a selection), and
    // shows it again.
    std::function<void(bool hidden)> hideNavigation;
};

// What the window sends each of its sections when the user picks a section in the navigation
// (the one shown included): a section leaves a mode of its own (a selection) on it.
class NavigationChosenEvent : public QEvent {
public:
    NavigationChosenEvent() : QEvent(type()) {}
    [[nodiscard]] static QEvent::Type type() {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
};

// Everything a screen of the main window is built from. The controllers belong to the library
// bootstrap and outlive every screen; screens keep a copy of the context.
struct ScreenContext {
    LibraryController* library = nullptr;
    AnnotationsController* annotations = nullptr; // may be null in tests of the shelf alone
    AppSettings* settings = nullptr;
    LocaleController* locale = nullptr;
    PlatformActions platform;
    Navigator navigator;
    // Ends the session: a last sync (at most 15 seconds), the server told, the library removed.
    // The screen that asked may be gone when it completes (the session ended).
    std::function<QCoro::Task<>()> signOut;
    // After the server deleted the account: the library and the session are removed.
    std::function<QCoro::Task<>()> afterAccountDeleted;
};
