#pragma once

#include "data/auth_api.h"
#include "shell/screen_context.h"
#include "state/account_controller.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppLocalizations;
class Button;
class Card;
class IconButton;
class Label;
class ListTile;
class ModalOverlay;
class ProfileAvatar;
class QuotaBar;
class QBoxLayout;
class QScrollArea;
class QVBoxLayout;
class ThemeToggle;

// The plan card's amounts: bytes as "B", "MB" or "GB" and characters as plain, "k" or "M", with
// halves rounded away from zero and the language's decimal separator ("1.5 GB", "1,5 GB"); a
// bar's fill as used / quota kept between 0 and 1.
[[nodiscard]] QString fmtStorage(qint64 bytes, const AppLocalizations& l10n);
[[nodiscard]] QString fmtChars(qint64 chars, const AppLocalizations& l10n);
[[nodiscard]] qreal quotaFraction(qint64 used, qint64 quota);

// The Profile section: who is signed in (avatar, name, email and "Edit"), the plan's storage and
// monthly translation quotas, light or dark, the preferences (app language, translation target,
// reference format, article sources) and the account actions (terms and privacy, sign-out,
// account deletion); its header opens the server settings. It shows an AccountController, which
// asks the server for the profile once when the section is built; until then, and when that
// fails, the settings' stored copy is shown. Everything that depends on the settings follows them
// at once.
class ProfileScreen : public QWidget {
    Q_OBJECT

public:
    explicit ProfileScreen(ScreenContext context, QWidget* parent = nullptr);

    // The two-column layout: the screen's own width is 1000 pixels or more.
    [[nodiscard]] bool isWide() const;
    [[nodiscard]] AccountController* account() const { return m_account; }
    [[nodiscard]] bool isLoading() const { return m_account->isLoading(); }
    [[nodiscard]] const std::optional<MeProfile>& profile() const { return m_account->profile(); }
    [[nodiscard]] ProfileAvatar* avatar() const { return m_avatar; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static QCoro::Task<> _editProfile(QPointer<ProfileScreen> self);
    static QCoro::Task<> _pickAppLanguage(QPointer<ProfileScreen> self);
    static QCoro::Task<> _pickReferenceFormat(QPointer<ProfileScreen> self);
    static QCoro::Task<> _setAppLocale(QPointer<ProfileScreen> self,
                                       std::optional<QString> preference);
    static QCoro::Task<> _signOut(QPointer<ProfileScreen> self);
    static QCoro::Task<> _deleteAccount(QPointer<ProfileScreen> self);
    static QCoro::Task<std::optional<QString>> _askPassword(QPointer<ProfileScreen> self);
    static QCoro::Task<bool> _confirm(QPointer<ProfileScreen> self, QString title, QString message,
                                      QString confirmLabel);
    static QCoro::Task<> _openServer(QPointer<ProfileScreen> self);
    void _openLegalIndex();
    void _openSources();
    // A progress indicator and `text` over the whole window, until it is closed.
    [[nodiscard]] ModalOverlay* _working(const QString& text);

    [[nodiscard]] QString _appLanguageLabel() const;
    [[nodiscard]] QString _referenceFormatLabel() const;
    void _showMessage(const QString& message);
    // Why the name or the language could not be saved, in words.
    [[nodiscard]] QString _saveFailure(const AccountFailure& failure) const;
    void _refresh();
    void _account();
    void _plan();
    void _relayout();

    ScreenContext m_context;
    AccountController* m_account;
    std::optional<bool> m_builtWide;

    QScrollArea* m_scroll;
    QVBoxLayout* m_page;
    Label* m_title;
    IconButton* m_serverButton;
    QBoxLayout* m_columns;
    QWidget* m_left;
    QWidget* m_right;
    QWidget* m_bottomRoom;

    // The account card.
    ProfileAvatar* m_avatar;
    Label* m_name;
    Label* m_email;
    Button* m_edit;
    // The plan card.
    Card* m_planCard;
    QWidget* m_storageRow;
    Label* m_storageLabel;
    Label* m_storageValue;
    QuotaBar* m_storageBar;
    QWidget* m_translationRow;
    Label* m_translationLabel;
    Label* m_translationValue;
    QuotaBar* m_translationBar;
    // Appearance and preferences.
    Label* m_appearanceTitle;
    ThemeToggle* m_themeToggle;
    Label* m_preferencesTitle;
    ListTile* m_languageRow;
    ListTile* m_translateRow;
    ListTile* m_formatRow;
    ListTile* m_sourcesRow;
    // The account group and the version.
    Label* m_accountTitle;
    ListTile* m_legalRow;
    ListTile* m_signOutRow;
    ListTile* m_deleteRow;
    Label* m_aboutTitle;
    Card* m_aboutCard;
    Label* m_aboutVersion;
    Label* m_narrowVersion;
};
