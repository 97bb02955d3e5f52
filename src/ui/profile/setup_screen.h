#pragma once

#include "shell/screen_context.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class AppSettings;
class Button;
class ClampedText;
class Label;
class LocaleController;
class TextField;

// Which server the program talks to and, optionally, the access token it uses, set by hand. The
// entries are stored only after the library server answered the article list with them (or, with
// no token and no session, answered at all).
class SetupForm : public QWidget {
    Q_OBJECT

public:
    // `done` runs once the entries are stored (it closes what holds the form).
    SetupForm(AppSettings* settings, LocaleController* locale, std::function<void()> done,
              QWidget* parent = nullptr);

    [[nodiscard]] TextField* addressField() const { return m_address; }
    [[nodiscard]] TextField* tokenField() const { return m_token; }
    [[nodiscard]] Button* connectButton() const { return m_connect; }
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] bool isBusy() const { return m_busy; }

    // Checks and stores the entries, then runs the done action ("Connect" or Enter).
    QCoro::Task<> connectToServer();

private:
    static QCoro::Task<> _connect(QPointer<SetupForm> self);
    void _retranslate();
    void _setBusy(bool busy);
    void _setError(const QString& error);

    AppSettings* m_settings;
    LocaleController* m_locale;
    std::function<void()> m_done;
    TextField* m_address;
    TextField* m_token;
    ClampedText* m_tokenNote;
    Label* m_error;
    Button* m_connect;
    Label* m_version;
    bool m_busy = false;
};

// The server form on a page of its own (narrow windows): an app bar "Connect to Sorvel" and the
// form, centred and at most 480 pixels wide. Going back or completing the form closes the page
// through the navigator.
class SetupScreen : public QWidget {
    Q_OBJECT

public:
    explicit SetupScreen(ScreenContext context, QWidget* parent = nullptr);

    [[nodiscard]] SetupForm* form() const { return m_form; }

private:
    SetupForm* m_form;
};
