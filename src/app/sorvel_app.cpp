#include "app/sorvel_app.h"

#include "account/login_screen.h"
#include "account/new_password_screen.h"
#include "app/deep_links.h"
#include "app/library_bootstrap.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "platform/incoming_files.h"
#include "state/settings.h"
#include "theme/theme_controller.h"
#include "widgets/page_stack.h"

#include <QApplication>
#include <QEvent>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

SorvelApp::SorvelApp(AppSettings* settings, LocalStore* store, DesktopHandOver* handOver,
                     QWidget* parent)
    : QWidget(parent), m_settings(settings), m_store(store), m_handOver(handOver),
      m_language(new LocaleController(settings, this)), m_deepLinks(new DeepLinks(settings, this)),
      m_theme(new ThemeController(this, settings)), m_pages(new PageStack(this)) {
    setWindowTitle(QStringLiteral("Sorvel"));
    // Ctrl+Q quits from anywhere in the window, as desktop programs do.
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setObjectName(QStringLiteral("quit"));
    quit->setContext(Qt::ApplicationShortcut);
    connect(quit, &QShortcut::activated, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    connect(m_settings, &AppSettings::changed, this, &SorvelApp::_rebuild);
    connect(m_language, &LocaleController::changed, this, &SorvelApp::_rebuild);
    connect(m_deepLinks, &DeepLinks::resetRequested, this, [this](const QString& token) {
        // After the next frame, so a link that arrives during start-up finds the screens.
        QTimer::singleShot(0, this, [this, token] { _openReset(token); });
    });
    _rebuild();
    m_built = true;
    m_deepLinks->start();
}

SorvelApp::~SorvelApp() = default;

void SorvelApp::receive(const QStringList& links, const QStringList& files) {
    for (const auto& link : links)
        m_deepLinks->handleDeepLink(QUrl(link));
    if (m_handOver && !files.isEmpty())
        m_handOver->accept(files);
}

void SorvelApp::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange)
        m_language->systemLocaleChanged();
    QWidget::changeEvent(event);
}

void SorvelApp::_rebuild() {
    _applyTheme();

    const std::optional<QString> key = m_settings->isConfigured()
                                           ? std::optional(m_settings->serverUrl()->toString())
                                           : std::nullopt;
    if (m_home && key == m_homeKey)
        return;

    // A new home screen closes every page opened over the old one (a sign-up completed by the
    // browser, a sign-out from a page over the library).
    QWidget* next = key ? _makeLibrary() : _makeLoginScreen();
    m_pages->setRoot(next);
    m_home = next;
    m_homeKey = key;
}

void SorvelApp::_applyTheme() {
    // The theme controller follows the preference by itself (cross-fading on a change); this
    // only makes sure it has the latest one before the screens rebuild.
    m_theme->setMode(m_settings->appTheme());
}

void SorvelApp::_openReset(const QString& token) {
    // The sign-in screen may have taken the token already.
    if (!m_deepLinks->pendingResetToken())
        return;
    m_deepLinks->takePendingResetToken();
    // A newer link replaces a new-password page still open.
    if (QWidget* top = m_pages->top();
        top && top != m_pages->root() && top->objectName() == QLatin1String("new-password"))
        m_pages->pop();
    m_pages->push(new NewPasswordScreen(m_settings, m_language, token),
                  QStringLiteral("new-password"));
}

QWidget* SorvelApp::_makeLoginScreen() {
    // A reset link that arrived before the sign-in screen existed opens its page from there.
    std::optional<QString> token = m_deepLinks ? m_deepLinks->pendingResetToken() : std::nullopt;
    if (token)
        m_deepLinks->takePendingResetToken();
    return new LoginScreen(m_settings, m_language, token);
}

QWidget* SorvelApp::_makeLibrary() {
    return new LibraryBootstrap(m_settings, m_store, m_language, m_handOver);
}
