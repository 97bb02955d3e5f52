#pragma once

#include "account/account_screen.h"
#include "data/auth_api.h"
#include "legal/legal_docs.h"

class AccountErrorText;
class AccountLinkText;
class AccountPrimaryButton;
class AccountTextButton;
class Card;
class Checkbox;
class Label;
class LegalDocRow;

// Put in front of the library while the account must accept the current terms of use and
// privacy policy: the first acceptance after sign-up, or a new version. The acceptance is
// recorded on the server and the updated profile handed on through accepted(); the screen has no
// way back other than signing out.
class TermsAcceptScreen : public AccountScreen {
    Q_OBJECT

public:
    TermsAcceptScreen(AppSettings* settings, LocaleController* language, MeProfile profile,
                      QWidget* parent = nullptr);
    ~TermsAcceptScreen() override;

    // Whether the account never accepted any version.
    [[nodiscard]] bool isFirstAcceptance() const;
    // The version to accept: the profile's current one, else the default.
    [[nodiscard]] QString version() const;

    [[nodiscard]] Label* title() const { return m_title; }
    [[nodiscard]] Label* explanation() const { return m_explanation; }
    [[nodiscard]] QWidget* identityBoxes() const { return m_identity; }
    [[nodiscard]] QWidget* changesBox() const { return m_changes; }
    [[nodiscard]] LegalDocRow* documentRow(LegalDocKind kind) const;
    [[nodiscard]] Checkbox* checkbox() const { return m_checkbox; }
    [[nodiscard]] AccountLinkText* sentence() const { return m_sentence; }
    [[nodiscard]] AccountPrimaryButton* acceptButton() const { return m_accept; }
    [[nodiscard]] AccountTextButton* signOutButton() const { return m_signOut; }

    // Records the acceptance of the version shown.
    QCoro::Task<> accept();

Q_SIGNALS:
    // The acceptance is recorded; the settings hold the updated profile.
    void accepted(const MeProfile& profile);
    void signOutRequested();

protected:
    void retranslate() override;
    void busyChanged(bool busy) override;

private:
    void _open(LegalDocKind kind);
    void _syncAccept();
    void _relayout(bool wide);

    MeProfile m_profile;
    Label* m_title;
    Label* m_explanation;
    QWidget* m_identity = nullptr;
    QList<Card*> m_infoBoxes;
    QList<Label*> m_infoLabels;
    QWidget* m_changes = nullptr;
    Label* m_changesHeading = nullptr;
    QList<Label*> m_changeLines;
    LegalDocRow* m_termsRow;
    LegalDocRow* m_privacyRow;
    Checkbox* m_checkbox;
    AccountLinkText* m_sentence;
    AccountErrorText* m_errorText;
    AccountPrimaryButton* m_accept;
    AccountTextButton* m_signOut;
};
