#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

// Makes a row of controls (state dots, filter chips) one stop of the keyboard's Tab chain, the
// way a toolbar is: Tab enters the group at its current member and the next Tab leaves it; the
// arrow keys, Home and End move between the members. The current member is the one focused
// last, or the one the owner names (a selected choice); the others still take the focus from a
// click.
class FocusGroup : public QObject {
    Q_OBJECT

public:
    explicit FocusGroup(QObject* parent = nullptr);

    // The members in their order (they replace the ones before). Hidden and disabled members
    // are passed over.
    void setMembers(const QList<QWidget*>& members);
    [[nodiscard]] QList<QWidget*> members() const;
    // The member Tab lands on; the first usable one when none is given or it cannot be used.
    void setCurrent(QWidget* member);
    [[nodiscard]] QWidget* current() const;
    // Whether the keyboard focus is on a member.
    [[nodiscard]] bool hasFocus() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _apply();
    // The usable member `step` places from `from` (clamped to the ends), or the first or last.
    [[nodiscard]] QWidget* _neighbour(QWidget* from, int key) const;
    [[nodiscard]] static bool _usable(const QWidget* member);

    QList<QPointer<QWidget>> m_members;
    QPointer<QWidget> m_current;
};
