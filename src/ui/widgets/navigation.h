#pragma once

#include "widgets/icon.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QAbstractButton;
class QBoxLayout;

// One destination of the navigation: its icon, the icon shown while selected (the same when
// null) and its label.
struct NavigationItem {
    Icon icon;
    Icon selectedIcon = {};
    QString label;
    QString objectName = {};
};

// The destinations of the navigation as a row or a column of buttons: an indicator pill (`accent`
// at 15 %) behind the selected one's icon, icons and labels (12 px) in `accentInk` and bold when
// selected, `inkMuted` otherwise. The destinations are one stop of the Tab chain, on the selected
// one; the arrow keys (Home, End) select the neighbour and the focus follows the selection.
class NavigationDestinations : public QWidget {
    Q_OBJECT

public:
    NavigationDestinations(Qt::Orientation orientation, QWidget* parent = nullptr);

    void setItems(const QList<NavigationItem>& items);
    [[nodiscard]] int count() const;
    [[nodiscard]] int currentIndex() const { return m_current; }
    // Selects without emitting destinationSelected (the owner already knows).
    void setCurrentIndex(int index);
    [[nodiscard]] QAbstractButton* button(int index) const;

Q_SIGNALS:
    // A destination was chosen by the user (also the one already selected).
    void destinationSelected(int index);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Qt::Orientation m_orientation;
    QBoxLayout* m_layout;
    QList<QAbstractButton*> m_buttons;
    int m_current = -1;
};

// The navigation rail of wide windows: a column of destinations on `surface`, every label shown.
class NavigationRail : public QWidget {
    Q_OBJECT

public:
    explicit NavigationRail(QWidget* parent = nullptr);

    void setItems(const QList<NavigationItem>& items);
    [[nodiscard]] int currentIndex() const;
    void setCurrentIndex(int index);
    // A widget above the destinations (a button or the brand).
    void setLeading(QWidget* widget);
    [[nodiscard]] NavigationDestinations* destinations() const { return m_destinations; }

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    void destinationSelected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NavigationDestinations* m_destinations;
    QPointer<QWidget> m_leading;
};

// The floating navigation bar of narrow windows: a pill of `surfaceGlass` over the content, with
// a 1 px `outline` border, a soft shadow and a blur of what lies behind it. It places itself at
// the bottom of its parent, at least 16 px from the sides and 12 px from the bottom.
class FloatingNavigationBar : public QWidget {
    Q_OBJECT

public:
    explicit FloatingNavigationBar(QWidget* parent);

    void setItems(const QList<NavigationItem>& items);
    [[nodiscard]] int currentIndex() const;
    void setCurrentIndex(int index);
    [[nodiscard]] NavigationDestinations* destinations() const { return m_destinations; }
    // The height it takes from the bottom of its parent, margins included (for content and
    // snack bars to stay clear of it).
    [[nodiscard]] int occupiedHeight() const;
    // Whether what lies behind is blurred (on by default).
    void setBlurBehind(bool blur);

Q_SIGNALS:
    void destinationSelected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();
    [[nodiscard]] QImage _behind(qreal dpr) const;

    NavigationDestinations* m_destinations;
    bool m_blur = true;
};
