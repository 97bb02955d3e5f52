#pragma once

#include "widgets/icon.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class PaintedButton;

// The menu of a text selection in the reader, in place of the platform's context menu: Highlight,
// Reference and Copy on an `inverseSurface` pill floating above the selection (below it when
// there is no room above). A child of the window, drawn over the page. From the keyboard (the menu
// key on a selection) its buttons take the focus: Left and Right move between them, Enter or Space
// presses, Escape closes the bar.
class SelectionBar : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> highlight;
        std::function<void()> reference;
        std::function<void()> copy;
        // The bar was closed from the keyboard (Escape): the focus goes back to the text.
        std::function<void()> dismiss;
    };
    SelectionBar(QWidget* window, QString highlightText, QString referenceText, QString copyText,
                 Actions actions);

    // Places the bar for the selection's anchor points (window coordinates) and shows it.
    void showAt(QPoint primary, std::optional<QPoint> secondary);
    // Where the bar goes for these points in a window of `windowSize`, with `topInset` reserved
    // at the top; `barSize` is the bar's size.
    [[nodiscard]] static QRect placement(QSize windowSize, int topInset, QSize barSize,
                                         QPoint primary, std::optional<QPoint> secondary);
    [[nodiscard]] PaintedButton* button(int index) const { return m_buttons.value(index); }
    // Gives the first action the keyboard focus.
    void focusFirst();

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<PaintedButton*> m_buttons;
    std::function<void()> m_dismiss;
};
