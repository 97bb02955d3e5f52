/*
 * Builds the server setup form and the page that holds it. SetupForm takes a server address and an
 * optional access token, both prefilled from the settings. Enter in the token field and the
 * Connect button start the same detached coroutine. It checks the entries, marks the form busy and
 * awaits AccountController::connectServer, then either runs the done callback or shows an error.
 * Texts and the token note follow both the locale and the settings. SetupScreen puts the form
 * under an app bar and centres it in a scroll area, and both its back button and the done callback
 * close it through the navigator.
 */
#include "profile/setup_screen.h"

#include "data/api_exception.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/locale_controller.h"
#include "l10n/profile_texts.h"
#include "platform/detached_task.h"
#include "platform/program_version.h"
#include "profile/profile_metrics.h"
#include "state/account_controller.h"
#include "state/account_server.h"
#include "state/settings.h"
#include "theme/brand_title.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/clamped_text.h"
#include "widgets/label.h"
#include "widgets/text_field.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

SetupForm::SetupForm(AppSettings* settings, LocaleController* locale, std::function<void()> done,
                     QWidget* parent)
    : QWidget(parent), m_settings(settings), m_locale(locale), m_done(std::move(done)) {
    setObjectName(QStringLiteral("SetupForm"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new BrandTitle(profile_metrics::setupBrandSize, this), 0, Qt::AlignHCenter);
    column->addSpacing(tokens::space::xl);

    m_address = new TextField({}, this);
    m_address->setObjectName(QStringLiteral("server-address"));
    m_address->lineEdit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
    const std::optional<QUrl> stored = settings->serverUrl();
    // With no stored URL the field starts with defaultServerUrl().
    m_address->setText(stored.value_or(defaultServerUrl()).toString());
    column->addWidget(m_address);
    column->addSpacing(tokens::space::m);

    m_token = new TextField({}, this);
    m_token->setObjectName(QStringLiteral("server-token"));
    m_token->setObscured(true);
    m_token->lineEdit()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                                             Qt::ImhNoPredictiveText);
    m_token->setText(settings->accessToken().value_or(QString()));
    connect(m_token, &TextField::submitted, this,
            [this] { runDetached(connectToServer(), "server setup"); });
    column->addWidget(m_token);
    m_tokenNote = new ClampedText({}, sorvelFont(TextStyle::bodySmall), ColorRole::inkMuted, this);
    m_tokenNote->setObjectName(QStringLiteral("token-note"));
    m_tokenNote->setMaximumLines(2);
    m_tokenNote->setContentsMargins(tokens::space::l, tokens::space::xs, tokens::space::l, 0);
    column->addWidget(m_tokenNote);
    column->addSpacing(tokens::space::m);

    m_error = new Label({}, TextStyle::bodySmall, ColorRole::error, this);
    m_error->setObjectName(QStringLiteral("setup-error"));
    // Shown only while _setError holds non-empty text; errorText() reports an empty string
    // whenever the label is hidden.
    m_error->hide();
    column->addWidget(m_error);
    column->addSpacing(tokens::space::s);

    m_connect = new Button(ButtonStyle::filled, {}, this);
    m_connect->setObjectName(QStringLiteral("setup-connect"));
    m_connect->setFixedHeight(profile_metrics::setupButtonHeight);
    m_connect->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_connect, &QAbstractButton::clicked, this,
            [this] { runDetached(connectToServer(), "server setup"); });
    column->addWidget(m_connect);
    column->addSpacing(tokens::space::l);

    m_version = new Label({}, TextStyle::bodySmall, ColorRole::inkMuted, this);
    m_version->setObjectName(QStringLiteral("setup-version"));
    m_version->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_version);

    // Settings changes retranslate too, because the token note's visibility depends on
    // isConfigured(); the direct call below sets the first texts.
    connect(m_locale, &LocaleController::changed, this, &SetupForm::_retranslate);
    connect(m_settings, &AppSettings::changed, this, &SetupForm::_retranslate);
    _retranslate();
}

QString SetupForm::errorText() const {
    return m_error->isHidden() ? QString() : m_error->text();
}

void SetupForm::_retranslate() {
    const AppLocalizations& l10n = m_locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    m_address->setLabel(texts.serverAddress());
    m_token->setLabel(texts.tokenLabel());
    // The note explains the empty token only while there is no session to keep.
    m_tokenNote->setText(texts.tokenOptionalNote());
    m_tokenNote->setVisible(!m_settings->isConfigured());
    m_connect->setText(texts.connect());
    m_version->setText(l10n.appVersion(programVersion()));
}

void SetupForm::_setBusy(bool busy) {
    m_busy = busy;
    m_connect->setBusy(busy);
}

void SetupForm::_setError(const QString& error) {
    m_error->setText(error);
    m_error->setVisible(!error.isEmpty());
}

QCoro::Task<> SetupForm::connectToServer() {
    return _connect(QPointer<SetupForm>(this));
}

// Static and holding a QPointer so that, after the await, a destroyed form is noticed instead of
// touched.
QCoro::Task<> SetupForm::_connect(QPointer<SetupForm> self) {
    if (!self || self->m_busy)
        co_return;
    AppSettings* settings = self->m_settings;
    // The trimmed text is parsed in strict mode, so malformed input makes the URL invalid and is
    // caught by the check below.
    const QUrl address(self->m_address->text().trimmed(), QUrl::StrictMode);
    const QString token = self->m_token->text().trimmed();
    // An empty token is accepted only when nothing is configured yet. For example, with an empty
    // token and configured settings, addressOnly is false and the enterToken error is shown.
    const bool addressOnly = token.isEmpty() && !settings->isConfigured();
    const AppLocalizations& l10n = self->m_locale->l10n();
    const ProfileTexts texts = l10n.profileTexts();
    // Text without a scheme, such as a bare host name, parses with an empty scheme and is rejected
    // as well.
    if (!address.isValid() || address.scheme().isEmpty()) {
        self->_setError(texts.enterServerAddress());
        co_return;
    }
    if (token.isEmpty() && !addressOnly) {
        self->_setError(texts.enterToken());
        co_return;
    }
    self->_setBusy(true);
    // Clears the previous attempt's error before the request.
    self->_setError({});
    std::optional<ApiException> failure;
    // If connectServer throws, the busy state is cleared when the form still exists, and the
    // exception is rethrown unchanged.
    try {
        auto connecting = AccountController::connectServer(settings, address, token);
        failure = co_await connecting;
    } catch (...) {
        if (self)
            self->_setBusy(false);
        throw;
    }
    // No failure means success: busy ends and the done callback runs, unless the form was
    // destroyed meanwhile.
    if (!failure) {
        if (!self)
            co_return;
        self->_setBusy(false);
        if (self->m_done)
            self->m_done();
        co_return;
    }
    if (!self)
        co_return;
    self->_setBusy(false);
    // The localizations are read again because the language may have changed during the request.
    const AppLocalizations& now = self->m_locale->l10n();
    // Status 401 gets the invalid-token message; every other failure is worded by apiErrorMessage.
    self->_setError(failure->status() == 401 ? now.invalidToken() : apiErrorMessage(now, *failure));
}

SetupScreen::SetupScreen(ScreenContext context, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("setup"));
    LocaleController* locale = context.locale;
    // The close lambda captures a guarded pointer and a copy of the navigator, so it does nothing
    // once the screen is gone or when no close action is set.
    QPointer<SetupScreen> self(this);
    const Navigator navigator = context.navigator;
    auto close = [self, navigator] {
        if (self && navigator.close)
            navigator.close(self);
    };
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new AppBar(this);
    auto* back = new IconButton(Icon("arrow_back"), locale->l10n().accountTexts().back(), bar);
    back->setObjectName(QStringLiteral("page-back"));
    connect(back, &QAbstractButton::clicked, this, close);
    bar->setLeading(back);
    bar->setTitle(locale->l10n().profileTexts().connectToSorvel());
    layout->addWidget(bar);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Created without a parent; setWidget below gives the scroll area ownership of it.
    auto* page = new QWidget;
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(tokens::space::l, tokens::space::xl, tokens::space::l,
                               tokens::space::xl);
    m_form = new SetupForm(context.settings, locale, close, page);
    m_form->setMaximumWidth(profile_metrics::setupMaxWidth);
    // Centred, as wide as the window allows up to its maximum.
    centre->addStretch(1);
    centre->addWidget(m_form, 100, Qt::AlignTop);
    centre->addStretch(1);
    scroll->setWidget(page);
    layout->addWidget(scroll, 1);
    // Focusing the screen moves the focus to the address field.
    setFocusProxy(m_form->addressField());
}
