#pragma once

#include "account/account_screen.h"

class AccountErrorText;
class AccountPrimaryButton;
class AccountTextButton;
class Button;
class Label;

// Confirms that a reset link is on its way to an email; offers to resend it, or to continue
// with the token copied from the link.
class EmailSentScreen : public AccountScreen {
    Q_OBJECT

public:
    EmailSentScreen(AppSettings* settings, LocaleController* language, const QString& email,
                    QWidget* parent = nullptr);
    ~EmailSentScreen() override;

    [[nodiscard]] const QString& email() const { return m_email; }
    [[nodiscard]] bool isResending() const { return isBusy(); }
    [[nodiscard]] Label* sentence() const { return m_sentence; }
    [[nodiscard]] AccountPrimaryButton* backButton() const { return m_back; }
    [[nodiscard]] AccountTextButton* resendButton() const { return m_resend; }
    [[nodiscard]] Button* tokenButton() const { return m_token; }

    // Requests the link again.
    QCoro::Task<> resend();
    // Asks for the token of the link and opens the new-password screen with it.
    QCoro::Task<> openNewPassword();

protected:
    void retranslate() override;
    void busyChanged(bool busy) override;

private:
    void _backToSignIn();

    QString m_email;
    Label* m_title;
    Label* m_sentence;
    AccountErrorText* m_errorText;
    AccountPrimaryButton* m_back;
    AccountTextButton* m_resend;
    Button* m_token;
};
