#pragma once

#include "widgets/avatar.h"

#include <QPointer>

#include <optional>

class AppSettings;

// The account card's avatar: the server's picture of the signed-in account, else the account
// name's initials on a colour. The picture is asked for once per server and account and decoded
// off the user-interface thread; later avatars of the same account come from a cache. While the
// profile is still loading and no name is known it shows a small progress indicator.
class ProfileAvatar : public Avatar {
    Q_OBJECT

public:
    ProfileAvatar(AppSettings* settings, int diameter, QWidget* parent = nullptr);

    // Set while the profile loads and no name is known yet.
    void setWaiting(bool waiting);
    // Re-reads the settings: a new account or session drops the picture and asks again.
    void refresh();
    [[nodiscard]] bool isLoadEnded() const { return m_loadEnded; }

    // Forgets every picture held (tests).
    static void clearCache();

private:
    static QCoro::Task<> _load(QPointer<ProfileAvatar> self, quint64 generation);
    void _updateBusy();

    AppSettings* m_settings;
    std::optional<QString> m_accountId;
    std::optional<QString> m_token;
    bool m_started = false;
    bool m_waiting = false;
    bool m_loadEnded = false;
    quint64 m_generation = 0;
};
