/*
 * Treats a list of member widgets as one Tab stop. _apply gives the current member StrongFocus and
 * every other member ClickFocus, so the Tab chain sees only one of them. Each member carries this
 * object's event filter: a member gaining focus becomes current, and unmodified arrow, Home and
 * End presses are consumed and sent to the member that _neighbour picks among the visible, enabled
 * ones. Members are held through QPointer, so deleted ones read as null and are skipped.
 */
#include "widgets/focus_group.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScrollArea>

#include <algorithm>

FocusGroup::FocusGroup(QObject* parent) : QObject(parent) {}

bool FocusGroup::_usable(const QWidget* member) {
    // isHidden rather than isVisible: a member hidden only because its window is not shown still
    // counts as usable.
    return member && !member->isHidden() && member->isEnabled();
}

void FocusGroup::setMembers(const QList<QWidget*>& members) {
    for (const QPointer<QWidget>& member : std::as_const(m_members)) {
        if (member)
            member->removeEventFilter(this);
    }
    m_members.clear();
    for (QWidget* member : members) {
        m_members.append(member);
        member->installEventFilter(this);
    }
    _apply();
}

QList<QWidget*> FocusGroup::members() const {
    QList<QWidget*> out;
    for (const QPointer<QWidget>& member : m_members) {
        if (member)
            out.append(member);
    }
    return out;
}

void FocusGroup::setCurrent(QWidget* member) {
    m_current = member;
    _apply();
}

QWidget* FocusGroup::current() const {
    return m_current;
}

bool FocusGroup::hasFocus() const {
    QWidget* focus = QApplication::focusWidget();
    return focus && m_members.contains(focus);
}

void FocusGroup::_apply() {
    // When the named member is unusable or not a member, the first usable one takes its place;
    // with none usable, current stays null and every member gets ClickFocus.
    if (!_usable(m_current) || !m_members.contains(m_current)) {
        m_current = nullptr;
        for (const QPointer<QWidget>& member : std::as_const(m_members)) {
            if (_usable(member)) {
                m_current = member;
                break;
            }
        }
    }
    // Only the current member is in the Tab chain; a click still focuses any of them.
    for (const QPointer<QWidget>& member : std::as_const(m_members)) {
        if (member)
            member->setFocusPolicy(member == m_current ? Qt::StrongFocus : Qt::ClickFocus);
    }
}

QWidget* FocusGroup::_neighbour(QWidget* from, int key) const {
    QList<QWidget*> usable;
    for (const QPointer<QWidget>& member : m_members) {
        if (_usable(member))
            usable.append(member);
    }
    if (usable.isEmpty())
        return nullptr;
    switch (key) {
    case Qt::Key_Home:
        return usable.first();
    case Qt::Key_End:
        return usable.last();
    default:
        break;
    }
    // A `from` that is not usable gives -1, so both Right and Left land on index 0. At either end
    // the clamp returns `from` itself: Right on the last of 3 gives clamp(3, 0, 2) = 2.
    const qsizetype at = usable.indexOf(from);
    const int step = key == Qt::Key_Left || key == Qt::Key_Up ? -1 : 1;
    return usable[std::clamp<qsizetype>(at + step, 0, usable.size() - 1)];
}

bool FocusGroup::eventFilter(QObject* watched, QEvent* event) {
    auto* member = qobject_cast<QWidget*>(watched);
    if (!member || !m_members.contains(member))
        return false;
    if (event->type() == QEvent::FocusIn) {
        if (m_current != member)
            setCurrent(member);
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Any modifier other than the keypad one, such as Shift or Control, lets the key through
    // untouched.
    if (key->modifiers() & ~(Qt::KeypadModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        break;
    default:
        return false;
    }
    QWidget* next = _neighbour(member, key->key());
    if (next && next != member) {
        setCurrent(next);
        // A member scrolled out of view (the state line scrolls sideways) comes into it.
        for (QWidget* parent = next->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(parent)) {
                area->ensureWidgetVisible(next, 0, 0);
                break;
            }
        }
        next->setFocus(Qt::TabFocusReason);
    }
    // The key is consumed even when it stays on the same member at an end of the row, so the focus
    // does not move elsewhere.
    return true;
}
