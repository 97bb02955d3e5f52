/*
 * Builds the screen shown after a reset link was requested: a painted mail badge, a title, a
 * sentence naming the email, an error line and three actions. Back returns to the first page of
 * the stack. Resend calls forgotPassword again for the stored email, and the screen's busy flag
 * disables its button meanwhile. The token action opens a dialog and, when a token is entered,
 * pushes the new-password screen with it. Both coroutines keep a QPointer to the screen, since it
 * can be destroyed while they wait.
 */
#include "account/email_sent_screen.h"

#include "account/account_buttons.h"
#include "account/account_shell.h"
#include "account/account_text.h"
#include "account/new_password_screen.h"
#include "data/api_exception.h"
#include "l10n/account_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "shell/typed_text_guard.h"
#include "theme/palette.h"
#include "theme/tokens.h"
#include "widgets/dialog.h"
#include "widgets/icon.h"
#include "widgets/label.h"
#include "widgets/page_stack.h"
#include "widgets/paint.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QPainter>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kEmailSentBadgeSize = 72;
constexpr int kEmailSentBadgeIcon = 32;
constexpr int kEmailSentDialogWidth = 420;

// A round `surfaceMuted` badge holding the mail icon in `accentInk`.
class EmailSentBadge : public QWidget {
public:
    explicit EmailSentBadge(QWidget* parent) : QWidget(parent) {
        setFixedSize(kEmailSentBadgeSize, kEmailSentBadgeSize);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& p = SorvelPalette::of(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.surfaceMuted);
        painter.drawEllipse(QRectF(rect()));
        // The icon rect is centred: with a 72 px badge and a 32 px icon its top-left is at (20,
        // 20).
        const QRectF icon(width() / 2.0 - kEmailSentBadgeIcon / 2.0,
                          height() / 2.0 - kEmailSentBadgeIcon / 2.0, kEmailSentBadgeIcon,
                          kEmailSentBadgeIcon);
        Icon("mail_outline").paint(painter, icon, p.accentInk);
    }
};

} // namespace

EmailSentScreen::EmailSentScreen(AppSettings* settings, LocaleController* language,
                                 const QString& email, QWidget* parent)
    : AccountScreen(settings, language, parent), m_email(email) {
    setObjectName(QStringLiteral("EmailSentScreen"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(new EmailSentBadge(content), 0, Qt::AlignHCenter);
    column->addSpacing(tokens::space::xl);
    m_title = new Label({}, TextStyle::headlineSmall, ColorRole::ink, content);
    m_title->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_title);
    column->addSpacing(tokens::space::m);
    m_sentence = new Label({}, TextStyle::bodyLarge, ColorRole::inkMuted, content);
    m_sentence->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_sentence);

    m_errorText = new AccountErrorText(content);
    m_errorText->setAlignment(Qt::AlignHCenter);
    column->addSpacing(tokens::space::m);
    column->addWidget(m_errorText);
    // Registering the line with the base screen is what lets setError() show messages in it.
    setErrorText(m_errorText);
    column->addSpacing(tokens::space::l);

    m_back = new AccountPrimaryButton({}, content);
    m_back->setObjectName(QStringLiteral("backToSignIn"));
    connect(m_back, &QAbstractButton::clicked, this, &EmailSentScreen::_backToSignIn);
    column->addWidget(m_back);
    column->addSpacing(tokens::space::s);
    m_resend = new AccountTextButton({}, content);
    m_resend->setObjectName(QStringLiteral("resend"));
    connect(m_resend, &QAbstractButton::clicked, this,
            [this] { runDetached(resend(), "account screen"); });
    column->addWidget(m_resend);
    m_token = new Button(ButtonStyle::text, {}, content);
    m_token->setObjectName(QStringLiteral("token"));
    m_token->setContentRole(ColorRole::inkMuted);
    connect(m_token, &QAbstractButton::clicked, this,
            [this] { runDetached(openNewPassword(), "account screen"); });
    column->addWidget(m_token, 0, Qt::AlignHCenter);

    // The shell takes ownership of the content widget.
    shell()->setContent(content);
    // Every widget was created with empty text; this fills them in the current language.
    retranslate();
}

EmailSentScreen::~EmailSentScreen() = default;

void EmailSentScreen::retranslate() {
    const AppLocalizations& t = l10n();
    const AccountTexts texts = t.accountTexts();
    m_title->setText(texts.checkYourEmail());
    m_sentence->setText(texts.emailSentSentence(m_email));
    m_back->setText(texts.backToSignIn());
    m_resend->setText(texts.resendLink());
    m_token->setText(texts.alreadyHaveLink());
}

void EmailSentScreen::busyChanged(bool busy) {
    // Only resend follows the busy state; back and the token action stay usable during a request.
    m_resend->setEnabled(!busy);
}

void EmailSentScreen::_backToSignIn() {
    if (PageStack* stack = pages())
        stack->popToFirst();
}

QCoro::Task<> EmailSentScreen::resend() {
    if (isBusy())
        co_return;
    setBusy(true);
    setError({});
    // If the screen is deleted during the await, self becomes null and nothing afterwards touches
    // it.
    QPointer<EmailSentScreen> self(this);
    std::optional<ApiException> failure;
    try {
        const auto api = authApi();
        co_await api->forgotPassword(m_email);
    } catch (const ApiException& error) {
        // The API failure is kept to be reported after the try; any other exception clears busy
        // when the screen still exists and propagates.
        failure = error;
    } catch (...) {
        if (self)
            self->setBusy(false);
        throw;
    }
    if (!self)
        co_return;
    // On success the snack bar appears only while the screen is still open; busy is cleared in
    // both outcomes.
    if (failure)
        self->setError(apiErrorMessage(self->l10n(), *failure));
    else if (self->isOpen())
        SnackBar::showMessage(self, self->l10n().accountTexts().linkResent());
    self->setBusy(false);
}

QCoro::Task<> EmailSentScreen::openNewPassword() {
    const AppLocalizations& t = l10n();
    const AccountTexts texts = t.accountTexts();
    auto* dialog = new Dialog(this);
    dialog->setObjectName(QStringLiteral("token-dialog"));
    dialog->setTitle(texts.emailCode());
    auto* field = new TextField(texts.pasteResetToken());
    field->setObjectName(QStringLiteral("token-field"));
    dialog->setContent(field);
    dialog->guardTypedText(discardPromptOf(t));
    dialog->addAction(ButtonStyle::text, t.cancel(), false);
    dialog->addAction(ButtonStyle::text, t.continueLabel(), true);
    dialog->setMaximumPanelWidth(kEmailSentDialogWidth);
    // The field's text is read when the dialog answers, before it goes away.
    auto token = std::make_shared<QString>();
    // Submitting the field answers the dialog as Continue (true).
    connect(field, &TextField::submitted, dialog, [dialog] { dialog->finish(true); });
    connect(dialog, &ModalOverlay::finished, field,
            [field, token] { *token = field->text().trimmed(); });
    dialog->open();
    QPointer<EmailSentScreen> self(this);
    const std::optional<bool> answer = co_await overlayResult<bool>(dialog);
    // Nothing is pushed if the screen is gone, the dialog was cancelled or gave no answer, the
    // trimmed token is empty, or the screen is no longer open.
    if (!self || !answer.value_or(false) || token->isEmpty() || !self->isOpen())
        co_return;
    if (PageStack* stack = self->pages())
        stack->push(new NewPasswordScreen(self->settings(), self->language(), *token),
                    QStringLiteral("new-password"));
}
