/*
 * Adapts TextField to the account screens: a pinned label, no border and the layout's corner
 * radius. Return either focuses the chosen next widget or emits done(). The key action and the
 * next target are read only when submitted fires, so they may be set in any order.
 */
#include "account/account_field.h"

#include "account/account_shell.h"

#include <QLineEdit>

AccountField::AccountField(const QString& label, QWidget* parent) : TextField(label, parent) {
    setLabelPinned(true);
    setBorderVisible(false);
    setRadius(accountRadius(false));
    // With the "next" action but no next field set, or one already destroyed (the QPointer then
    // reads null), Return does nothing.
    connect(this, &TextField::submitted, this, [this] {
        if (m_action == AccountKeyAction::done) {
            Q_EMIT done();
        } else if (m_next) {
            m_next->setFocus(Qt::TabFocusReason);
        }
    });
}

void AccountField::setEmailKeyboard() {
    lineEdit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase |
                                    Qt::ImhNoPredictiveText);
}

void AccountField::setKeyAction(AccountKeyAction action) {
    m_action = action;
}

void AccountField::setNextField(QWidget* next) {
    m_next = next;
}

void AccountField::setSecret(bool secret) {
    setObscured(secret);
    // Turning secrecy off resets every input hint, so an e-mail keyboard set earlier is lost and
    // must be set again afterwards.
    lineEdit()->setInputMethodHints(secret ? Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                                 Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase
                                           : Qt::ImhNone);
}

void AccountField::setWide(bool wide) {
    setRadius(accountRadius(wide));
}
