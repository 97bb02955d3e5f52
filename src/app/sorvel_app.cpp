#include "app/sorvel_app.h"

#include "app/deep_links.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "platform/incoming_files.h"
#include "state/settings.h"
#include "theme/theme_controller.h"

#include <QEvent>
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

SorvelApp::SorvelApp(AppSettings* settings, LocalStore* store, DesktopHandOver* handOver,
                     QWidget* parent)
    : QWidget(parent), m_settings(settings), m_store(store), m_handOver(handOver),
      m_theme(new ThemeController(this, settings)),
      m_language(new LocaleController(settings, this)), m_deepLinks(new DeepLinks(settings, this)),
      m_stack(new QStackedLayout(this)) {
    setWindowTitle(QStringLiteral("Sorvel"));
    m_stack->setContentsMargins(0, 0, 0, 0);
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

    QWidget* next = key ? _makeLibrary() : _makeLoginScreen();
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (m_home) {
        m_stack->removeWidget(m_home);
        m_home->deleteLater();
    }
    m_home = next;
    m_homeKey = key;
}

void SorvelApp::_applyTheme() {
    // The theme controller follows the preference by itself (cross-fading on a change); this
    // only makes sure it has the latest one before the screens rebuild.
    m_theme->setMode(m_settings->appTheme());
}

void SorvelApp::_openReset(const QString& token) {
    if (!m_deepLinks->pendingResetToken())
        return;
    if (m_page) {
        m_stack->removeWidget(m_page);
        m_page->deleteLater();
    }
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("new-password"));
    page->setProperty("resetToken", token);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("New password"), page));
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    m_page = page;
    m_deepLinks->takePendingResetToken();
}

namespace {

QWidget* _placeholder(const QString& objectName, const QString& text) {
    auto* page = new QWidget;
    page->setObjectName(objectName);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(text, page);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return page;
}

} // namespace

QWidget* SorvelApp::_makeLoginScreen() {
    return _placeholder(QStringLiteral("LoginScreen"), QStringLiteral("Sign in to Sorvel"));
}

QWidget* SorvelApp::_makeLibrary() {
    return _placeholder(QStringLiteral("Library"),
                        QStringLiteral("Library at %1").arg(m_settings->serverUrl()->toString()));
}
