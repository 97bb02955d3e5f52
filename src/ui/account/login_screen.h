#pragma once

#include "account/account_screen.h"

#include <optional>

class AccountField;
class AccountErrorText;
class AccountOAuthBlock;
class AccountPrimaryButton;
class AccountPromptLink;
class BrandTitle;
class Button;
class Label;

// The sign-in screen, the home of a program without a session: the OAuth providers, then email
// and password. A successful sign-in stores the server and the tokens in the settings; the root
// then replaces this screen by the library. It opens the sign-up and forgot-password screens
// over itself, and, when created with a reset token, the new-password screen right after its
// first frame.
class LoginScreen : public AccountOAuthScreen {
    Q_OBJECT

public:
    LoginScreen(AppSettings* settings, LocaleController* language,
                std::optional<QString> resetToken = std::nullopt, QWidget* parent = nullptr);
    ~LoginScreen() override;

    [[nodiscard]] AccountField* emailField() const { return m_email; }
    [[nodiscard]] AccountField* passwordField() const { return m_password; }
    [[nodiscard]] AccountPrimaryButton* signInButton() const { return m_signIn; }
    [[nodiscard]] Button* forgotButton() const { return m_forgot; }
    [[nodiscard]] AccountPromptLink* registerLink() const { return m_register; }
    [[nodiscard]] AccountOAuthBlock* oauthBlock() const { return m_oauth; }

    // Signs in with the email and password typed.
    QCoro::Task<> login();

protected:
    void retranslate() override;
    void busyChanged(bool busy) override;
    void showEvent(QShowEvent* event) override;

private:
    void _relayout(bool wide);
    void _forgot();
    void _register();

    std::optional<QString> m_resetToken;
    QWidget* m_header;
    Label* m_title;
    BrandTitle* m_brand;
    Label* m_subtitle;
    AccountOAuthBlock* m_oauth;
    AccountField* m_email;
    AccountField* m_password;
    AccountErrorText* m_errorText;
    Button* m_forgot;
    AccountPrimaryButton* m_signIn;
    AccountPromptLink* m_register;
    bool m_shownOnce = false;
};
