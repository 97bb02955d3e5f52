#pragma once

#include "data/auth_api.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class AnnotationsController;
class AppSettings;
class IncomingChannel;
class IncomingFiles;
class LibraryController;
class LocalStore;
class LocaleController;
class QStackedLayout;
class TermsAcceptScreen;

// Brings a signed-in library to life: checks the session and refreshes the account copy, empties
// the local library when another account signed in, puts the terms in front when the server asks
// for an acceptance, makes the library and annotations controllers, loads the library, runs the
// automatic sync with the application's lifecycle and takes the files the desktop hands over.
// A library on disk recorded as the confirmed account's opens at once, loaded on a worker, while
// the session is checked beside it; any other waits for the server's answer. A progress
// indicator shows until the library is loaded, then the main window, with the terms screen in
// front as soon as the server asks for an acceptance. When the answer names another account,
// what is shown is closed and the library on disk cleared before anything of the new account
// appears. The automatic sync starts once the library is loaded and the session checked. It
// also performs sign-out and the clean-up after an account deletion.
//
// One bootstrap serves one server: the root replaces it (and so disposes the controllers) when
// the server URL changes or the session ends.
class LibraryBootstrap : public QWidget {
    Q_OBJECT

public:
    // The most a sign-out waits for the last sync.
    static constexpr std::chrono::milliseconds kSignOutSyncLimit = std::chrono::seconds(15);

    // `channel` may be null (no desktop side: no files ever arrive). Settings, store and channel
    // must outlive the bootstrap; the bootstrap starts at once.
    LibraryBootstrap(AppSettings* settings, LocalStore* store, LocaleController* language,
                     IncomingChannel* channel, QWidget* parent = nullptr);
    ~LibraryBootstrap() override;

    [[nodiscard]] bool isReady() const { return m_library != nullptr; }
    // Whether the library was loaded from disk (the main window or the terms screen shows).
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    // Whether the library was loaded and the automatic sync started.
    [[nodiscard]] bool isRunning() const { return m_running; }
    [[nodiscard]] LibraryController* libraryController() const { return m_library; }
    [[nodiscard]] AnnotationsController* annotationsController() const { return m_annotations; }
    [[nodiscard]] const std::optional<MeProfile>& termsProfile() const { return m_termsProfile; }
    // What is shown: the progress page, the terms screen or the main window.
    [[nodiscard]] QWidget* currentView() const { return m_view; }
    [[nodiscard]] TermsAcceptScreen* termsScreen() const;

    // Ends the session. Waits at most `syncLimit` for a last sync so pending changes reach the
    // server, tells the server when it can, clears the session (the root then shows the sign-in
    // screen and disposes this bootstrap) and removes the library from disk. A second call while
    // one runs does nothing.
    QCoro::Task<> signOut(std::chrono::milliseconds syncLimit = kSignOutSyncLimit);
    // After the server deleted the account: stops the sync, removes the library and the session.
    QCoro::Task<> afterAccountDeleted();

    // The application came back to the front (its window activated) or went away.
    void applicationResumed();
    void applicationPaused();

Q_SIGNALS:
    // The library was loaded and the automatic sync started.
    void running();

private:
    enum class View { loading, terms, main };

    QCoro::Task<> _bootstrap();
    [[nodiscard]] bool _libraryIsTheSessions() const;
    // Makes the controllers and starts loading the library.
    void _open();
    QCoro::Task<> _load();
    // Back to the progress indicator, without controllers.
    void _close();
    void _startWhenReady();
    void _show();
    void _setView(QWidget* view, View kind);
    void _applicationStateChanged(Qt::ApplicationState state);
    void _dispose();
    void _disposeControllers();

    AppSettings* m_settings;
    LocalStore* m_store;
    QPointer<LocaleController> m_language;
    IncomingChannel* m_channel;
    QStackedLayout* m_layout;
    QPointer<QWidget> m_view;
    LibraryController* m_library = nullptr;
    AnnotationsController* m_annotations = nullptr;
    IncomingFiles* m_incoming = nullptr;
    std::optional<MeProfile> m_termsProfile;
    QMetaObject::Connection m_lifecycle;
    View m_shown = View::loading;
    bool m_loaded = false;
    bool m_checked = false;
    bool m_running = false;
    bool m_signingOut = false;
};
