/*
 * Builds the sign-in page inside the account shell and offers three ways forward: an OAuth
 * provider, an email and password sign-in, or the forgot-password and sign-up pages pushed onto
 * the page stack. The constructor creates every widget with empty text. retranslate then fills in
 * the texts, and _relayout switches between the brand above the form and the title beside it,
 * again on each wideChanged from the shell. The password field's done key and the sign-in button
 * both run login, and busyChanged locks the controls while its request runs. A reset token given
 * to the constructor opens the new-password page once, on the first show.
 */
#include "account/login_screen.h"

#include "account/account_buttons.h"
#include "account/account_field.h"
#include "account/account_oauth.h"
#include "account/account_shell.h"
#include "account/account_text.h"
#include "account/forgot_password_screen.h"
#include "account/new_password_screen.h"
#include "account/register_screen.h"
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "state/settings.h"
#include "theme/brand_title.h"
#include "theme/tokens.h"
#include "widgets/label.h"
#include "widgets/page_stack.h"

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Size handed to the brand title, which _relayout shows only in the narrow layout.
constexpr qreal kLoginBrandSize = 34;

} // namespace

LoginScreen::LoginScreen(AppSettings* settings, LocaleController* language,
                         std::optional<QString> resetToken, QWidget* parent)
    : AccountOAuthScreen(settings, language, parent), m_resetToken(std::move(resetToken)) {
    setObjectName(QStringLiteral("LoginScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(content);
    auto* header = new QVBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(tokens::space::s);
    m_brand = new BrandTitle(kLoginBrandSize, m_header);
    m_title = new Label({}, TextStyle::headlineMedium, ColorRole::ink, m_header);
    m_subtitle = new Label({}, TextStyle::bodyLarge, ColorRole::inkMuted, m_header);
    header->addWidget(m_brand, 0, Qt::AlignHCenter);
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    column->addWidget(m_header);
    column->addSpacing(tokens::space::xxl);

    m_oauth = new AccountOAuthBlock(content);
    // The chosen provider starts the base class's OAuth flow as a detached task, so the slot
    // returns at once.
    connect(m_oauth, &AccountOAuthBlock::providerChosen, this, [this](const QString& provider) {
        runDetached(startOAuth(provider), "account screen");
    });
    column->addWidget(m_oauth);
    column->addSpacing(tokens::space::xl);

    m_email = new AccountField({}, content);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setEmailKeyboard();
    m_password = new AccountField({}, content);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setSecret(true);
    m_password->setKeyAction(AccountKeyAction::done);
    // Enter in the email field moves to the password field, whose done key then signs in just like
    // the button.
    m_email->setNextField(m_password);
    connect(m_password, &AccountField::done, this,
            [this] { runDetached(login(), "account screen"); });
    column->addWidget(m_email);
    column->addSpacing(tokens::space::m);
    column->addWidget(m_password);

    m_errorText = new AccountErrorText(content);
    column->addSpacing(tokens::space::s);
    column->addWidget(m_errorText);
    // Hands the label to the base class, so setError shows its messages beneath the password
    // field.
    setErrorText(m_errorText);

    m_forgot = new Button(ButtonStyle::text, {}, content);
    m_forgot->setObjectName(QStringLiteral("forgot"));
    connect(m_forgot, &QAbstractButton::clicked, this, &LoginScreen::_forgot);
    column->addWidget(m_forgot, 0, Qt::AlignRight);
    column->addSpacing(tokens::space::s);

    m_signIn = new AccountPrimaryButton({}, content);
    m_signIn->setObjectName(QStringLiteral("signIn"));
    connect(m_signIn, &QAbstractButton::clicked, this,
            [this] { runDetached(login(), "account screen"); });
    column->addWidget(m_signIn);

    m_register = new AccountPromptLink;
    m_register->setObjectName(QStringLiteral("register"));
    connect(m_register, &QAbstractButton::clicked, this, &LoginScreen::_register);

    shell()->setContent(content);
    shell()->setFooter(m_register);
    connect(shell(), &AccountShell::wideChanged, this, &LoginScreen::_relayout);
    // Applied once by hand for the shell's current width, since wideChanged only reports later
    // changes.
    _relayout(shell()->isWide());
    // Runs after every widget exists, because it writes the text of each of them.
    retranslate();
    loadProviders();
}

LoginScreen::~LoginScreen() = default;

// Every label and field starts with empty text, so a new widget needs its words added here.
void LoginScreen::retranslate() {
    const AppLocalizations& t = l10n();
    const AccountTexts texts = t.accountTexts();
    m_title->setText(texts.signInTitle());
    m_subtitle->setText(texts.signInSubtitle());
    m_oauth->retranslate(t);
    m_email->setLabel(t.emailLabel());
    m_password->setLabel(t.passwordLabel());
    m_password->setRevealButton(texts.showPassword(), texts.hidePassword());
    m_forgot->setText(texts.forgotPassword());
    m_signIn->setText(t.signIn());
    m_register->setTexts(texts.noAccountPrompt(), t.createAccount());
}

void LoginScreen::busyChanged(bool busy) {
    m_signIn->setBusy(busy);
    m_oauth->setBusy(busy);
    // The forgot-password link is disabled during a request, and _forgot also checks isBusy for
    // the same case.
    m_forgot->setEnabled(!busy);
}

void LoginScreen::_relayout(bool wide) {
    // The wide layout shows the brand in its side panel; the narrow one above the form.
    m_brand->setVisible(!wide);
    // The title appears only in the wide layout; in the narrow one the brand stands in for it,
    // with the subtitle centered.
    m_title->setVisible(wide);
    m_subtitle->setAlignment(wide ? Qt::AlignLeft : Qt::AlignHCenter);
    m_title->setAlignment(Qt::AlignLeft);
}

void LoginScreen::showEvent(QShowEvent* event) {
    AccountOAuthScreen::showEvent(event);
    // Focus and the reset page belong to the first show only; later shows just pass the event to
    // the base.
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The e-mail takes the keyboard at once: the first thing to type.
    QTimer::singleShot(0, this, [this] {
        // The checks run again when the deferred call fires, since by then the screen may be
        // hidden or the field disabled or already focused.
        if (isVisible() && !m_email->hasFocus() && m_email->isEnabled())
            m_email->setFocus(Qt::OtherFocusReason);
    });
    if (!m_resetToken || m_resetToken->isEmpty())
        return;
    // After the first frame, so the new page opens over a painted sign-in screen.
    QTimer::singleShot(0, this, [this] {
        // std::exchange empties m_resetToken while taking its value, so the token is used at most
        // once.
        const QString token = *std::exchange(m_resetToken, std::nullopt);
        // The page is pushed only while a stack holds this screen and it is still open; otherwise
        // the token is dropped.
        if (PageStack* stack = pages(); stack && isOpen())
            stack->push(new NewPasswordScreen(settings(), language(), token),
                        QStringLiteral("new-password"));
    });
}

QCoro::Task<> LoginScreen::login() {
    // Ignores a second trigger while a request runs, such as the done key and the button in quick
    // succession.
    if (isBusy())
        co_return;
    // Only the email is trimmed; the password is sent exactly as typed, spaces included.
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    if (email.isEmpty() || password.isEmpty()) {
        setError(l10n().accountTexts().enterEmailAndPassword());
        co_return;
    }
    AppSettings* settings = this->settings();
    const QUrl server = serverUrl();
    // The task captures the settings pointer, server URL, email and password by value, not the
    // screen, so its body reads none of the widgets.
    auto sent =
        ::submit(this, submitForm(), [settings, server, email, password]() -> QCoro::Task<> {
            const auto api = settings->authApi(server);
            const AuthTokens tokens = co_await api->login(email, password);
            // The root replaces this screen by the library when the settings notify.
            co_await settings->setServer(server, tokens.accessToken, tokens.refreshToken);
        });
    co_await sent;
}

void LoginScreen::_forgot() {
    if (isBusy())
        return;
    if (PageStack* stack = pages())
        stack->push(new ForgotPasswordScreen(settings(), language(), m_email->text().trimmed()),
                    QStringLiteral("forgot-password"));
}

void LoginScreen::_register() {
    if (PageStack* stack = pages())
        stack->push(new RegisterScreen(settings(), language()), QStringLiteral("register"));
}
