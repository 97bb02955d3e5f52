#pragma once

#include "widgets/text_field.h"

#include <QPointer>

// What the Return key does in an account field: move to the next field, or run the form's
// action.
enum class AccountKeyAction { next, done };

// The filled field of the account screens: a `surfaceMuted` box (at least 52 px high, corner
// radius of the account layout) with a small label always above a borderless input in `ink`.
// With the error flag the box gets a 1.5 px border and the label the error colour; otherwise
// there is no visible border. An obscured field shows "•" for every character; a password
// field can carry the "Show"/"Hide" text button.
class AccountField : public TextField {
    Q_OBJECT

public:
    explicit AccountField(const QString& label = {}, QWidget* parent = nullptr);

    // An e-mail address keyboard (no capitalisation, no prediction).
    void setEmailKeyboard();
    void setKeyAction(AccountKeyAction action);
    [[nodiscard]] AccountKeyAction keyAction() const { return m_action; }
    // The field that "next" moves to.
    void setNextField(QWidget* next);
    // Obscured input: hidden characters, no prediction.
    void setSecret(bool secret);
    void setWide(bool wide);

Q_SIGNALS:
    // Return was pressed in a field whose key action is "done".
    void done();

private:
    AccountKeyAction m_action = AccountKeyAction::next;
    QPointer<QWidget> m_next;
};
