#include "app/library_bootstrap.h"

#include "account/terms_accept_screen.h"
#include "app/main_window.h"
#include "data/api_client.h"
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "platform/detached_task.h"
#include "platform/incoming_files.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "widgets/progress.h"

#include <QFile>
#include <QGuiApplication>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <exception>

namespace {

// Imports the files the desktop handed over, then deletes the handed-over copies that were
// staged; a file that could not be staged stays where it is.
QCoro::Task<> libraryBootstrapImport(QPointer<LibraryController> controller,
                                     QList<IncomingFile> files) {
    if (!controller)
        co_return;
    QList<FileToImport> toImport;
    for (const IncomingFile& file : files)
        toImport.append({file.path, file.name});
    const QList<FileToImport> failed = co_await controller->importFiles(toImport);
    for (const FileToImport& file : toImport) {
        if (!failed.contains(file) && QFile::exists(file.file))
            QFile::remove(file.file);
    }
}

// The steps of a sign-out after the last sync. The bootstrap is gone by the time the session is
// cleared, so everything here is held by value.
QCoro::Task<> libraryBootstrapEndSession(AppSettings* settings, LocalStore* store,
                                         std::optional<QUrl> server, std::optional<QString> token) {
    if (server && token) {
        try {
            const auto api = settings->authApi(*server);
            co_await api->logout(*token);
        } catch (const ApiException&) {
            // The server forgets the session on its own; the local one ends all the same.
        }
    }
    co_await settings->clearSession();
    co_await store->clear();
}

// The session's end as the screens ask for it; the bootstrap may be gone by then.
QCoro::Task<> libraryBootstrapSignOut(QPointer<LibraryBootstrap> bootstrap) {
    if (bootstrap)
        co_await bootstrap->signOut();
}

QCoro::Task<> libraryBootstrapAfterDeletion(QPointer<LibraryBootstrap> bootstrap) {
    if (bootstrap)
        co_await bootstrap->afterAccountDeleted();
}

// Notes whose library is on disk, so the next start may show it before the server answers. A
// failure only means that start waits for the answer.
QCoro::Task<> libraryBootstrapRecordOwner(LocalStore* store, LibraryOwner owner) {
    try {
        // Named: GCC 12 destroys a temporary in a co_await expression twice.
        QCoro::Task<> recording = store->setOwner(std::move(owner));
        co_await std::move(recording);
    } catch (const std::exception& error) {
        qWarning("library: the library's account could not be noted: %s", error.what());
    }
}

QWidget* libraryBootstrapProgressPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("LibraryLoading"));
    auto* layout = new QVBoxLayout(page);
    auto* progress = new CircularProgress(page);
    layout->addWidget(progress, 0, Qt::AlignCenter);
    return page;
}

} // namespace

LibraryBootstrap::LibraryBootstrap(AppSettings* settings, LocalStore* store,
                                   LocaleController* language, IncomingChannel* channel,
                                   QWidget* parent)
    : QWidget(parent), m_settings(settings), m_store(store), m_language(language),
      m_channel(channel), m_layout(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("Library"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    _setView(libraryBootstrapProgressPage(), View::loading);
    runDetached(_bootstrap(), "library");
}

LibraryBootstrap::~LibraryBootstrap() {
    _dispose();
}

TermsAcceptScreen* LibraryBootstrap::termsScreen() const {
    return qobject_cast<TermsAcceptScreen*>(m_view.data());
}

bool LibraryBootstrap::_libraryIsTheSessions() const {
    // Only a library recorded as the confirmed account's, on this server, is safe to show
    // before the server answered: a new sign-in may be anyone's until its profile arrives.
    const auto server = m_settings->serverUrl();
    const auto account = m_settings->sessionAccountId();
    const auto owner = m_store->owner();
    return server && account && owner && *owner == LibraryOwner{server->toString(), *account};
}

QCoro::Task<> LibraryBootstrap::_bootstrap() {
    QPointer<LibraryBootstrap> self(this);
    AppSettings* settings = m_settings;
    LocalStore* store = m_store;

    // A library known to be this session's account's opens from disk at once; the session is
    // checked beside it. Any other waits for the answer.
    if (_libraryIsTheSessions())
        _open();

    // Check the session and refresh the account copy. Without a connection, with a refused
    // session or an unreadable answer the library opens offline from disk.
    const auto server = settings->serverUrl();
    const auto token = settings->accessToken();
    std::optional<LibraryOwner> owner;
    if (server && token && !token->isEmpty()) {
        try {
            const auto auth = settings->authApi(*server);
            const MeProfile profile = co_await auth->me(*token);
            if (!self)
                co_return; // replaced meanwhile: this profile belongs to no shown library
            // Another account than the last one: its library must not show the old one's. What
            // is in sight goes first, then the library on disk.
            if (settings->applyProfile(profile)) {
                _close();
                co_await store->clear();
                if (!self)
                    co_return;
            }
            if (profile.termsRequired) {
                m_termsProfile = profile;
                _show();
            }
            if (!m_library)
                _open(); // the load after the clear ends the store's cleared state
            owner = LibraryOwner{server->toString(), profile.id};
        } catch (const std::exception&) {
            if (!self)
                co_return;
            m_termsProfile.reset();
        }
    }
    if (owner) {
        QCoro::Task<> recording = libraryBootstrapRecordOwner(store, *owner);
        co_await std::move(recording);
    }
    if (!self)
        co_return;
    if (!m_library)
        _open();
    m_checked = true;
    _show();
    _startWhenReady();
}

void LibraryBootstrap::_open() {
    m_library = new LibraryController(m_settings->apiClient(), m_store, this);
    m_annotations = new AnnotationsController(m_library, this);
    m_loaded = false;
    runDetached(_load(), "library");
}

QCoro::Task<> LibraryBootstrap::_load() {
    QPointer<LibraryBootstrap> self(this);
    QPointer<LibraryController> library(m_library);
    co_await library->init();
    // A library closed meanwhile (another account answered) is not shown.
    if (!self || !library || library != m_library)
        co_return;
    m_loaded = true;
    _show();
    _startWhenReady();
}

void LibraryBootstrap::_close() {
    // The screens hold the controllers: they go first.
    delete m_view.data();
    _setView(libraryBootstrapProgressPage(), View::loading);
    _disposeControllers();
    m_loaded = false;
}

void LibraryBootstrap::_startWhenReady() {
    if (!m_loaded || !m_checked || m_running)
        return;
    QPointer<LibraryController> library(m_library);
    m_library->startAutoSync();
    m_incoming = new IncomingFiles(
        m_channel,
        [library](QList<IncomingFile> files) { return libraryBootstrapImport(library, files); },
        this);
    m_incoming->start();
    m_lifecycle = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                          &LibraryBootstrap::_applicationStateChanged);
    m_running = true;
    Q_EMIT running();
}

void LibraryBootstrap::_show() {
    if (m_termsProfile) {
        if (m_shown == View::terms)
            return;
        auto* terms = new TermsAcceptScreen(m_settings, m_language, *m_termsProfile);
        connect(terms, &TermsAcceptScreen::accepted, this, [this] {
            m_termsProfile.reset();
            _show();
        });
        connect(terms, &TermsAcceptScreen::signOutRequested, this,
                [this] { runDetached(signOut(), "library"); });
        _setView(terms, View::terms);
        return;
    }
    if (!m_library || !m_loaded) {
        if (m_shown != View::loading)
            _setView(libraryBootstrapProgressPage(), View::loading);
        return;
    }
    if (m_shown == View::main)
        return;
    ScreenContext parts;
    parts.library = m_library;
    parts.annotations = m_annotations;
    parts.settings = m_settings;
    parts.locale = m_language;
    parts.platform = PlatformActions::desktop(m_settings->preferences());
    QPointer<LibraryBootstrap> self(this);
    parts.signOut = [self] { return libraryBootstrapSignOut(self); };
    parts.afterAccountDeleted = [self] { return libraryBootstrapAfterDeletion(self); };
    _setView(makeMainWindow(std::move(parts)), View::main);
}

void LibraryBootstrap::_setView(QWidget* view, View kind) {
    QPointer<QWidget> old = m_view;
    m_view = view;
    m_shown = kind;
    m_layout->addWidget(view);
    m_layout->setCurrentWidget(view);
    if (old) {
        m_layout->removeWidget(old);
        old->hide();
        // Later: the old view may be the one whose handler got us here.
        old->deleteLater();
    }
}

QCoro::Task<> LibraryBootstrap::signOut(std::chrono::milliseconds syncLimit) {
    if (m_signingOut)
        co_return;
    m_signingOut = true;
    AppSettings* settings = m_settings;
    LocalStore* store = m_store;
    const std::optional<QUrl> server = settings->serverUrl();
    const std::optional<QString> token = settings->accessToken();
    QPointer<LibraryController> library(m_library);
    if (library) {
        // Pending changes reach the server when they can, but a sign-out never hangs on it.
        const SyncLoop last = library->sync();
        co_await last.waitFor(syncLimit);
        if (library)
            library->stopAutoSync();
    }
    co_await libraryBootstrapEndSession(settings, store, server, token);
}

QCoro::Task<> LibraryBootstrap::afterAccountDeleted() {
    AppSettings* settings = m_settings;
    LocalStore* store = m_store;
    if (m_library)
        m_library->stopAutoSync();
    try {
        co_await store->clear();
    } catch (const std::exception& error) {
        // The account is gone on the server; what stays on disk is never shown again.
        qWarning("library: removing the deleted account's library failed: %s", error.what());
    }
    co_await settings->clearSession();
}

void LibraryBootstrap::applicationResumed() {
    if (m_running && m_library)
        m_library->startAutoSync();
}

void LibraryBootstrap::applicationPaused() {
    if (m_running && m_library)
        m_library->stopAutoSync();
}

void LibraryBootstrap::_applicationStateChanged(Qt::ApplicationState state) {
    // The window becoming active again is a return; hidden or suspended is a pause. A window
    // that merely lost the focus keeps syncing: on a desktop it is still in sight.
    switch (state) {
    case Qt::ApplicationActive:
        applicationResumed();
        break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended:
        applicationPaused();
        break;
    case Qt::ApplicationInactive:
        break;
    }
}

void LibraryBootstrap::_dispose() {
    QObject::disconnect(m_lifecycle);
    m_running = false;
    // The screens go first (they hold the controllers), then the hand-over, then the
    // controllers: the annotations before the library they edit.
    delete m_view.data();
    delete m_incoming;
    m_incoming = nullptr;
    _disposeControllers();
}

void LibraryBootstrap::_disposeControllers() {
    if (m_annotations) {
        m_annotations->dispose();
        delete m_annotations;
        m_annotations = nullptr;
    }
    if (m_library) {
        m_library->dispose();
        delete m_library;
        m_library = nullptr;
    }
}
