#include "app/sorvel_app.h"

#include "data/local_store.h"
#include "state/settings.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

SorvelApp::SorvelApp(AppSettings* settings, LocalStore* store, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_store(store), m_stack(new QStackedLayout(this)) {
    setWindowTitle(QStringLiteral("Sorvel"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    connect(m_settings, &AppSettings::changed, this, &SorvelApp::_rebuild);
    _rebuild();
}

SorvelApp::~SorvelApp() = default;

void SorvelApp::_rebuild() {
    _applyTheme();
    _applyLanguage();

    const std::optional<QString> key =
        m_settings->isConfigured() ? std::optional(m_settings->serverUrl()->toString())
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
    // The palette and its cross-fade arrive with the theme; the mode is read here already so
    // that a change of preference reaches the window at once.
    setProperty("sorvelThemeMode", appThemeName(m_settings->appTheme()));
}

void SorvelApp::_applyLanguage() {
    setProperty("sorvelLocale", m_settings->appLocale().value_or(QString()));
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
