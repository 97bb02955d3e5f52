#pragma once

#include "account/account_screen.h"

class AccountErrorText;
class AccountField;
class AccountPrimaryButton;
class Label;

// Sets a new password with the token of a reset link. It does not sign in: after success it
// closes every page above the first one (the sign-in screen, or the library when a link opened
// it over the library), where the person signs in with the new password.
class NewPasswordScreen : public AccountScreen {
    Q_OBJECT

public:
    NewPasswordScreen(AppSettings* settings, LocaleController* language, const QString& token,
                      QWidget* parent = nullptr);
    ~NewPasswordScreen() override;

    [[nodiscard]] const QString& token() const { return m_token; }
    [[nodiscard]] AccountField* passwordField() const { return m_password; }
    [[nodiscard]] AccountField* confirmationField() const { return m_confirmation; }
    [[nodiscard]] AccountPrimaryButton* saveButton() const { return m_save; }

    // Sets the password typed.
    QCoro::Task<> save();

protected:
    void retranslate() override;
    void busyChanged(bool busy) override;

private:
    QString m_token;
    Label* m_title;
    Label* m_explanation;
    AccountField* m_password;
    AccountField* m_confirmation;
    AccountErrorText* m_errorText;
    AccountPrimaryButton* m_save;
};
