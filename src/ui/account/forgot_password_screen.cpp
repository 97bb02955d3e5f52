/*
 * Builds the forgot-password form and sends the reset request. The form has a back chevron with an
 * elided title, an explanation, an email field prefilled from the constructor, an error line and
 * two buttons. Both the field's done key and the send button start send(). send() checks the input
 * locally, runs the request through ::submit with the form's submit hook, and on success swaps
 * itself for an EmailSentScreen carrying the same email.
 */
#include "account/forgot_password_screen.h"
#include "data/auth_api.h"

#include "account/account_buttons.h"
#include "account/account_field.h"
#include "account/account_shell.h"
#include "account/account_text.h"
#include "account/email_sent_screen.h"
#include "data/api_exception.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "theme/tokens.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/page_stack.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

ForgotPasswordScreen::ForgotPasswordScreen(AppSettings* settings, LocaleController* language,
                                           const QString& email, QWidget* parent)
    : AccountScreen(settings, language, parent) {
    setObjectName(QStringLiteral("ForgotPasswordScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(tokens::space::xs);
    m_back = new IconButton(Icon("chevron_left"), {}, content);
    m_back->setObjectName(QStringLiteral("back"));
    // The header chevron and the text button below both close this screen through the page stack.
    connect(m_back, &QAbstractButton::clicked, this, &ForgotPasswordScreen::_close);
    m_title = new AccountElidedLabel(TextStyle::headlineSmall, ColorRole::ink, content);
    m_title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->addWidget(m_back);
    // Stretch 1 gives the title all remaining width; being an elided label, it is cut with an
    // ellipsis rather than pushing the chevron out.
    header->addWidget(m_title, 1);
    column->addLayout(header);
    column->addSpacing(tokens::space::m);

    m_explanation = new Label({}, TextStyle::bodyLarge, ColorRole::inkMuted, content);
    column->addWidget(m_explanation);
    column->addSpacing(tokens::space::xl);

    m_email = new AccountField({}, content);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setEmailKeyboard();
    m_email->setKeyAction(AccountKeyAction::done);
    m_email->setText(email);
    connect(m_email, &AccountField::done, this, [this] { runDetached(send(), "account screen"); });
    column->addWidget(m_email);

    m_errorText = new AccountErrorText(content);
    column->addSpacing(tokens::space::s);
    column->addWidget(m_errorText);
    setErrorText(m_errorText);
    column->addSpacing(tokens::space::l);

    m_send = new AccountPrimaryButton({}, content);
    m_send->setObjectName(QStringLiteral("send"));
    connect(m_send, &QAbstractButton::clicked, this,
            [this] { runDetached(send(), "account screen"); });
    column->addWidget(m_send);
    column->addSpacing(tokens::space::s);
    m_backToSignIn = new AccountTextButton({}, content);
    m_backToSignIn->setObjectName(QStringLiteral("backToSignIn"));
    connect(m_backToSignIn, &QAbstractButton::clicked, this, &ForgotPasswordScreen::_close);
    column->addWidget(m_backToSignIn);

    shell()->setContent(content);
    // Focus given to the screen lands in the email field.
    setFocusProxy(m_email);
    retranslate();
}

ForgotPasswordScreen::~ForgotPasswordScreen() = default;

void ForgotPasswordScreen::retranslate() {
    const AppLocalizations& t = l10n();
    const AccountTexts texts = t.accountTexts();
    m_back->setToolTip(texts.back());
    m_back->setAccessibleName(texts.back());
    m_title->setText(texts.recoverPassword());
    m_explanation->setText(texts.recoverPasswordExplanation());
    m_email->setLabel(t.emailLabel());
    m_send->setText(texts.sendLink());
    m_backToSignIn->setText(texts.backToSignIn());
}

void ForgotPasswordScreen::busyChanged(bool busy) {
    // Only the send button shows the busy state here.
    m_send->setBusy(busy);
}

void ForgotPasswordScreen::_close() {
    if (PageStack* stack = pages())
        stack->close(this);
}

QCoro::Task<> ForgotPasswordScreen::send() {
    if (isBusy())
        co_return;
    const QString email = m_email->text().trimmed();
    // Whitespace-only input counts as empty after trimming; it gets a local error and no request
    // is made.
    if (email.isEmpty()) {
        setError(l10n().accountTexts().enterAccountEmail());
        co_return;
    }
    QPointer<ForgotPasswordScreen> self(this);
    const std::shared_ptr<AuthApi> api = authApi();
    // The request lambda captures api and email by value, so it does not read the screen while
    // running; the awaited result tells whether the submission succeeded.
    auto sent = ::submit(this, submitForm(),
                         [api, email]() -> QCoro::Task<> { co_await api->forgotPassword(email); });
    const bool ok = co_await sent;
    if (!ok)
        co_return;
    // Only a screen still on top is replaced, so a user who has navigated elsewhere meanwhile is
    // not moved. Replacing rather than pushing keeps the stack depth, which is why back from the
    // email-sent screen reaches the first page.
    if (PageStack* stack = self->pages(); stack && stack->top() == self) {
        stack->replaceTop(new EmailSentScreen(self->settings(), self->language(), email),
                          QStringLiteral("email-sent"));
    }
}
