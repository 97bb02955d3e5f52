#pragma once

#include "account/account_screen.h"

class AccountElidedLabel;
class AccountErrorText;
class AccountField;
class AccountPrimaryButton;
class AccountTextButton;
class IconButton;
class Label;

// Asks for the account email and has the server send a reset link; on success it is replaced
// by the email-sent screen, so that going back from there leads to the sign-in screen.
class ForgotPasswordScreen : public AccountScreen {
    Q_OBJECT

public:
    ForgotPasswordScreen(AppSettings* settings, LocaleController* language,
                         const QString& email = {}, QWidget* parent = nullptr);
    ~ForgotPasswordScreen() override;

    [[nodiscard]] AccountField* emailField() const { return m_email; }
    [[nodiscard]] AccountPrimaryButton* sendButton() const { return m_send; }
    [[nodiscard]] AccountTextButton* backToSignInButton() const { return m_backToSignIn; }
    [[nodiscard]] IconButton* backButton() const { return m_back; }
    [[nodiscard]] AccountElidedLabel* title() const { return m_title; }

    // Requests the reset link for the email typed.
    QCoro::Task<> send();

protected:
    void retranslate() override;
    void busyChanged(bool busy) override;

private:
    void _close();

    IconButton* m_back;
    AccountElidedLabel* m_title;
    Label* m_explanation;
    AccountField* m_email;
    AccountErrorText* m_errorText;
    AccountPrimaryButton* m_send;
    AccountTextButton* m_backToSignIn;
};
