/*
 * Builds the sign-up page, which stacks two views in one column: the form, and a confirmation view
 * hidden until an account is created. The form's terms checkbox enables the create button through
 * _syncCreate. The create button and the confirmation field's done key both run submit. submit
 * checks the form in a fixed order and sends it through the account API. On success it swaps the
 * views, removes the footer and keeps the email for the confirmation text. The back button and the
 * footer link both close the page through the page stack.
 */
#include "account/register_screen.h"

#include "account/account_buttons.h"
#include "account/account_field.h"
#include "account/account_oauth.h"
#include "account/account_shell.h"
#include "account/account_text.h"
#include "data/api_exception.h"
#include "data/auth_api.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "platform/external_links.h"
#include "state/settings.h"
#include "theme/tokens.h"
#include "widgets/label.h"
#include "widgets/page_stack.h"
#include "widgets/selection_controls.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

// Minimum length in QString units: "passw0rd" (8) passes, "passw0r" (7) fails.
constexpr int kRegisterMinPassword = 8;

// Link ids that retranslate places in the terms sentence and that the linkActivated handler
// compares; both places must use the same strings.
const QString kRegisterTermsLink = QStringLiteral("terms");
const QString kRegisterPrivacyLink = QStringLiteral("privacy");

} // namespace

RegisterScreen::RegisterScreen(AppSettings* settings, LocaleController* language, QWidget* parent)
    : AccountOAuthScreen(settings, language, parent) {
    setObjectName(QStringLiteral("RegisterScreen"));
    auto* content = new QWidget;
    // Holds both views; exactly one of the form and the confirmation view is visible at a time.
    auto* views = new QVBoxLayout(content);
    views->setContentsMargins(0, 0, 0, 0);

    // The form.
    m_form = new QWidget(content);
    auto* column = new QVBoxLayout(m_form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_title = new Label({}, TextStyle::headlineMedium, ColorRole::ink, m_form);
    m_subtitle = new Label({}, TextStyle::bodyLarge, ColorRole::inkMuted, m_form);
    column->addWidget(m_title);
    column->addSpacing(tokens::space::s);
    column->addWidget(m_subtitle);
    column->addSpacing(tokens::space::xxl);

    m_oauth = new AccountOAuthBlock(m_form);
    connect(m_oauth, &AccountOAuthBlock::providerChosen, this, [this](const QString& provider) {
        runDetached(startOAuth(provider), "account screen");
    });
    column->addWidget(m_oauth);
    column->addSpacing(tokens::space::xl);

    m_name = new AccountField({}, m_form);
    m_name->setObjectName(QStringLiteral("name"));
    m_email = new AccountField({}, m_form);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setEmailKeyboard();
    m_password = new AccountField({}, m_form);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setSecret(true);
    m_confirmation = new AccountField({}, m_form);
    m_confirmation->setObjectName(QStringLiteral("confirmation"));
    m_confirmation->setSecret(true);
    m_confirmation->setKeyAction(AccountKeyAction::done);
    m_name->setNextField(m_email);
    m_email->setNextField(m_password);
    m_password->setNextField(m_confirmation);
    // One flag hides both passwords; only the first field carries the button.
    connect(m_password, &TextField::obscuredChanged, m_confirmation, &TextField::setObscured);
    connect(m_confirmation, &AccountField::done, this,
            [this] { runDetached(submit(), "account screen"); });
    // Hint shown between the password and confirmation fields, set in by a small left padding.
    m_hint = new Label({}, TextStyle::bodySmall, ColorRole::inkMuted, m_form);
    m_hint->setPadding(QMargins(tokens::space::xs, 0, 0, 0));
    column->addWidget(m_name);
    column->addSpacing(tokens::space::m);
    column->addWidget(m_email);
    column->addSpacing(tokens::space::m);
    column->addWidget(m_password);
    column->addSpacing(tokens::space::xs);
    column->addWidget(m_hint);
    column->addSpacing(tokens::space::m);
    column->addWidget(m_confirmation);
    column->addSpacing(tokens::space::l);

    auto* termsRow = new QHBoxLayout;
    termsRow->setSpacing(tokens::space::s);
    m_terms = new Checkbox({}, m_form);
    m_terms->setObjectName(QStringLiteral("terms"));
    m_terms->setCheckable(true);
    m_terms->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Each toggle of the checkbox turns the create action on or off.
    connect(m_terms, &QAbstractButton::toggled, this, &RegisterScreen::_syncCreate);
    m_termsText = new AccountLinkText(ColorRole::inkMuted, m_form);
    connect(m_termsText, &QLabel::linkActivated, this, [this](const QString& link) {
        // Any link other than the privacy id opens the terms of use.
        _openLegal(link == kRegisterPrivacyLink ? LegalDocKind::privacy : LegalDocKind::terms);
    });
    termsRow->addWidget(m_terms, 0, Qt::AlignTop);
    termsRow->addWidget(m_termsText, 1);
    column->addLayout(termsRow);

    m_errorText = new AccountErrorText(m_form);
    column->addSpacing(tokens::space::m);
    column->addWidget(m_errorText);
    setErrorText(m_errorText);
    column->addSpacing(tokens::space::m);
    m_create = new AccountPrimaryButton({}, m_form);
    m_create->setObjectName(QStringLiteral("create"));
    connect(m_create, &QAbstractButton::clicked, this,
            [this] { runDetached(submit(), "account screen"); });
    column->addWidget(m_create);
    views->addWidget(m_form);

    // The confirmation view.
    m_confirmView = new QWidget(content);
    m_confirmView->setObjectName(QStringLiteral("confirmation-view"));
    auto* confirm = new QVBoxLayout(m_confirmView);
    confirm->setContentsMargins(0, 0, 0, 0);
    confirm->setSpacing(0);
    m_confirmTitle = new Label({}, TextStyle::headlineMedium, ColorRole::ink, m_confirmView);
    m_confirmText = new Label({}, TextStyle::bodyLarge, ColorRole::inkMuted, m_confirmView);
    m_back = new AccountPrimaryButton({}, m_confirmView);
    m_back->setObjectName(QStringLiteral("backToSignIn"));
    connect(m_back, &QAbstractButton::clicked, this, &RegisterScreen::_close);
    confirm->addWidget(m_confirmTitle);
    confirm->addSpacing(tokens::space::m);
    confirm->addWidget(m_confirmText);
    confirm->addSpacing(tokens::space::xl);
    confirm->addWidget(m_back);
    views->addWidget(m_confirmView);
    // Stays hidden until submit succeeds.
    m_confirmView->hide();

    // Created without a parent and held in a QPointer, since the shell takes it as the footer and
    // it is removed after a successful sign-up.
    m_signIn = new AccountPromptLink;
    m_signIn->setObjectName(QStringLiteral("signIn"));
    connect(m_signIn, &QAbstractButton::clicked, this, &RegisterScreen::_close);

    shell()->setContent(content);
    shell()->setFooter(m_signIn);
    connect(shell(), &AccountShell::wideChanged, this, &RegisterScreen::_relayout);
    // Applies the current width once; later widths arrive through wideChanged.
    _relayout(shell()->isWide());
    // The checkbox starts unchecked, so the create button has no action until the terms are
    // accepted.
    _syncCreate();
    retranslate();
    loadProviders();
}

RegisterScreen::~RegisterScreen() = default;

void RegisterScreen::retranslate() {
    const AppLocalizations& t = l10n();
    const AccountTexts texts = t.accountTexts();
    m_title->setText(t.createAccount());
    m_subtitle->setText(texts.registerSubtitle());
    m_oauth->retranslate(t);
    m_name->setLabel(t.nameLabel());
    m_email->setLabel(t.emailLabel());
    m_password->setLabel(t.passwordLabel());
    m_password->setRevealButton(texts.showPassword(), texts.hidePassword());
    m_hint->setText(texts.passwordHint());
    m_confirmation->setLabel(t.confirmPasswordLabel());
    m_termsText->setPieces({{t.termsSentenceStart(), {}},
                            {t.termsOfUse(), kRegisterTermsLink},
                            {t.termsSentenceMiddle(), {}},
                            {t.privacyPolicy(), kRegisterPrivacyLink},
                            {t.termsSentenceEnd(), {}}});
    m_terms->setAccessibleName(m_termsText->plainText());
    m_create->setText(t.createAccount());
    // The footer link is cleared from the shell after sign-up, so the pointer is checked before
    // use.
    if (m_signIn)
        m_signIn->setTexts(texts.haveAccountPrompt(), t.signIn());
    m_confirmTitle->setText(texts.confirmYourEmail());
    // Built from m_sentEmail, so a language change after sign-up keeps the address in the message;
    // before sign-up it is empty and the view is hidden.
    m_confirmText->setText(texts.confirmEmailSent(m_sentEmail));
    m_back->setText(texts.registerBackToSignIn());
}

void RegisterScreen::busyChanged(bool busy) {
    m_create->setBusy(busy);
    m_oauth->setBusy(busy);
    m_terms->setEnabled(!busy);
}

void RegisterScreen::_syncCreate() {
    // "Create account" has an action only while the terms are accepted.
    m_create->setActionEnabled(m_terms->isChecked());
}

void RegisterScreen::_relayout(bool wide) {
    const Qt::Alignment alignment = wide ? Qt::AlignLeft : Qt::AlignHCenter;
    // Wide layouts get the larger headline and left alignment; narrow ones get a smaller headline,
    // centered.
    const TextStyle title = wide ? TextStyle::headlineMedium : TextStyle::headlineSmall;
    // Both views are restyled together, so the hidden one is already right when it appears.
    for (Label* label : {m_title, m_confirmTitle}) {
        label->setTextStyle(title);
        label->setAlignment(alignment);
    }
    for (Label* label : {m_subtitle, m_confirmText})
        label->setAlignment(alignment);
}

void RegisterScreen::_openLegal(LegalDocKind kind) {
    // A failure to launch the browser is shown as the form's error.
    if (!openExternalUrl(legalDocUrl(kind)))
        setError(l10n().couldNotOpenBrowser());
}

void RegisterScreen::_close() {
    // Does nothing when the screen is not in a page stack.
    if (PageStack* stack = pages())
        stack->close(this);
}

QCoro::Task<> RegisterScreen::submit() {
    // m_sent stops a second account request once the confirmation view is up.
    if (isBusy() || m_sent)
        co_return;
    const QString name = m_name->text().trimmed();
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    const QString confirmation = m_confirmation->text();
    // Checked here too, because the confirmation field's done key reaches submit without going
    // through the button's action.
    if (!m_terms->isChecked()) {
        setError(l10n().accountTexts().acceptTermsRequired());
        co_return;
    }
    // Checks stop at the first failure, in this order: terms, name and email, length, match. An
    // empty name with a short password reports only the missing name.
    if (name.isEmpty() || email.isEmpty()) {
        setError(l10n().accountTexts().enterNameAndEmail());
        co_return;
    }
    if (password.size() < kRegisterMinPassword) {
        setError(l10n().passwordTooShortForm());
        co_return;
    }
    if (confirmation != password) {
        setError(l10n().passwordsDoNotMatch());
        co_return;
    }
    // Guards the screen across the await; every step after it goes through self.
    QPointer<RegisterScreen> self(this);
    // The account client adds the acceptance of the terms and the language.
    const std::shared_ptr<AuthApi> api = authApi();
    auto sent = ::submit(this, submitForm(), [api, email, name, password]() -> QCoro::Task<> {
        co_await api->registerAccount(email, name, password);
    });
    const bool ok = co_await sent;
    // Only a successful request on a page that is still open switches views; otherwise the form
    // stays as it was for another try.
    if (ok && self->isOpen()) {
        self->m_sent = true;
        self->m_sentEmail = email;
        self->m_confirmText->setText(self->l10n().accountTexts().confirmEmailSent(email));
        self->m_form->hide();
        self->m_confirmView->show();
        // Removes the sign-in footer; the back button in the confirmation view now leads out and
        // takes the focus.
        self->shell()->setFooter(nullptr);
        self->m_back->setFocus(Qt::OtherFocusReason);
    }
}
