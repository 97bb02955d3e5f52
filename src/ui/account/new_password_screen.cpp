/*
 * Builds the page that sets a new password from a reset link's token. The save button and the
 * confirmation field's done key both run save. save checks the length and the match locally, then
 * sends the password and the token through the account API. On success it shows a message and
 * closes every page above the first.
 */
#include "account/new_password_screen.h"
#include "data/auth_api.h"

#include "account/account_buttons.h"
#include "account/account_field.h"
#include "account/account_shell.h"
#include "account/account_text.h"
#include "data/api_exception.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "theme/tokens.h"
#include "widgets/label.h"
#include "widgets/page_stack.h"
#include "widgets/snack_bar.h"

#include <QVBoxLayout>

namespace {

// Counted in QString units: "abc12345" has 8 and passes, "abc1234" has 7 and is refused.
constexpr int kNewPasswordMinLength = 8;

} // namespace

NewPasswordScreen::NewPasswordScreen(AppSettings* settings, LocaleController* language,
                                     const QString& token, QWidget* parent)
    : AccountScreen(settings, language, parent), m_token(token) {
    setObjectName(QStringLiteral("NewPasswordScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_title = new Label({}, TextStyle::headlineSmall, ColorRole::ink, content);
    column->addWidget(m_title);
    column->addSpacing(tokens::space::m);
    m_explanation = new Label({}, TextStyle::bodyLarge, ColorRole::inkMuted, content);
    column->addWidget(m_explanation);
    column->addSpacing(tokens::space::xl);

    m_password = new AccountField({}, content);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setSecret(true);
    m_confirmation = new AccountField({}, content);
    m_confirmation->setObjectName(QStringLiteral("confirmation"));
    m_confirmation->setSecret(true);
    m_confirmation->setKeyAction(AccountKeyAction::done);
    m_password->setNextField(m_confirmation);
    // Revealing or hiding the first field does the same to the confirmation, which gets no reveal
    // button of its own.
    connect(m_password, &TextField::obscuredChanged, m_confirmation, &TextField::setObscured);
    connect(m_confirmation, &AccountField::done, this,
            [this] { runDetached(save(), "account screen"); });
    column->addWidget(m_password);
    column->addSpacing(tokens::space::m);
    column->addWidget(m_confirmation);

    m_errorText = new AccountErrorText(content);
    column->addSpacing(tokens::space::s);
    column->addWidget(m_errorText);
    setErrorText(m_errorText);
    column->addSpacing(tokens::space::l);

    m_save = new AccountPrimaryButton({}, content);
    m_save->setObjectName(QStringLiteral("save"));
    connect(m_save, &QAbstractButton::clicked, this,
            [this] { runDetached(save(), "account screen"); });
    column->addWidget(m_save);

    shell()->setContent(content);
    // Focus given to the screen lands in the new-password field.
    setFocusProxy(m_password);
    retranslate();
}

NewPasswordScreen::~NewPasswordScreen() = default;

void NewPasswordScreen::retranslate() {
    const AppLocalizations& t = l10n();
    const AccountTexts texts = t.accountTexts();
    m_title->setText(texts.createNewPassword());
    m_explanation->setText(texts.newPasswordExplanation());
    m_password->setLabel(texts.newPasswordLabel());
    m_password->setRevealButton(texts.showPassword(), texts.hidePassword());
    m_confirmation->setLabel(t.confirmPasswordLabel());
    m_save->setText(texts.saveAndSignIn());
}

void NewPasswordScreen::busyChanged(bool busy) {
    m_save->setBusy(busy);
}

QCoro::Task<> NewPasswordScreen::save() {
    if (isBusy())
        co_return;
    const QString password = m_password->text();
    const QString confirmation = m_confirmation->text();
    // Length is checked before the match, so a short pair reports "too short" even when the two
    // differ.
    if (password.size() < kNewPasswordMinLength) {
        setError(l10n().passwordTooShortForm());
        co_return;
    }
    if (confirmation != password) {
        setError(l10n().passwordsDoNotMatch());
        co_return;
    }
    // Guards the screen across the await below, during which the page can be closed.
    QPointer<NewPasswordScreen> self(this);
    const std::shared_ptr<AuthApi> api = authApi();
    // The lambda copies the API handle, the password and the token, so the request does not read
    // the screen.
    auto sent = ::submit(this, submitForm(), [api, password, token = m_token]() -> QCoro::Task<> {
        co_await api->resetPassword(password, token);
    });
    const bool ok = co_await sent;
    // A false result ends here and leaves the page and the typed fields as they were.
    if (!ok)
        co_return;
    // If the page was closed while the request ran, no message is shown and no pages are popped.
    if (!self->isOpen())
        co_return;
    PageStack* stack = self->pages();
    // The message belongs to the window, so it stays while this page closes.
    SnackBar::showMessage(stack ? static_cast<QWidget*>(stack) : self.data(),
                          self->l10n().accountTexts().passwordResetDone());
    // Without a stack, the message still shows over this page and nothing closes.
    if (stack)
        stack->popToFirst();
}
