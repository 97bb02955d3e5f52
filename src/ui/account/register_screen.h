#pragma once

#include "account/account_buttons.h"
#include "account/account_screen.h"
#include "legal/legal_docs.h"

class AccountErrorText;
class AccountField;
class AccountLinkText;
class AccountOAuthBlock;
class Checkbox;
class Label;

// The sign-up screen, opened over the sign-in screen: the OAuth providers, then name, email,
// password and its confirmation, and the acceptance of the terms. After the account is created
// it shows the confirmation view (check your email) until it is closed.
class RegisterScreen : public AccountOAuthScreen {
    Q_OBJECT

public:
    RegisterScreen(AppSettings* settings, LocaleController* language, QWidget* parent = nullptr);
    ~RegisterScreen() override;

    [[nodiscard]] Label* title() const { return m_title; }
    [[nodiscard]] AccountField* nameField() const { return m_name; }
    [[nodiscard]] AccountField* emailField() const { return m_email; }
    [[nodiscard]] AccountField* passwordField() const { return m_password; }
    [[nodiscard]] AccountField* confirmationField() const { return m_confirmation; }
    [[nodiscard]] Checkbox* termsCheckbox() const { return m_terms; }
    [[nodiscard]] AccountLinkText* termsSentence() const { return m_termsText; }
    [[nodiscard]] AccountPrimaryButton* createButton() const { return m_create; }
    [[nodiscard]] AccountOAuthBlock* oauthBlock() const { return m_oauth; }
    [[nodiscard]] AccountPromptLink* signInLink() const { return m_signIn; }
    // The confirmation view: shown once the account was created.
    [[nodiscard]] bool isSent() const { return m_sent; }
    [[nodiscard]] QWidget* confirmationView() const { return m_confirmView; }
    [[nodiscard]] Label* confirmationText() const { return m_confirmText; }
    [[nodiscard]] AccountPrimaryButton* backButton() const { return m_back; }

    // Creates the account from the form.
    QCoro::Task<> submit();

protected:
    void retranslate() override;
    void busyChanged(bool busy) override;

private:
    void _relayout(bool wide);
    void _openLegal(LegalDocKind kind);
    void _close();
    void _syncCreate();

    QWidget* m_form;
    Label* m_title;
    Label* m_subtitle;
    AccountOAuthBlock* m_oauth;
    AccountField* m_name;
    AccountField* m_email;
    AccountField* m_password;
    Label* m_hint;
    AccountField* m_confirmation;
    Checkbox* m_terms;
    AccountLinkText* m_termsText;
    AccountErrorText* m_errorText;
    AccountPrimaryButton* m_create;
    QPointer<AccountPromptLink> m_signIn;

    QWidget* m_confirmView;
    Label* m_confirmTitle;
    Label* m_confirmText;
    AccountPrimaryButton* m_back;
    bool m_sent = false;
    QString m_sentEmail;
};
