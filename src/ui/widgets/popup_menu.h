#pragma once

#include "widgets/dialog.h"
#include "widgets/overlay.h"

#include <QList>

// A popup anchored to a rectangle of the window (usually a button): below it, or above when there
// is no room below, kept inside the window. `surface`, corner radius 12, 1 px `outline` border,
// no scrim; a press outside or Escape dismisses it.
class AnchoredPopup : public ModalOverlay {
    Q_OBJECT

public:
    // Anchored to `anchor`'s rectangle.
    explicit AnchoredPopup(QWidget* anchor);

    // Anchors to a rectangle in the window's coordinates instead.
    void setAnchorRect(const QRect& rect);
    void setContent(QWidget* content);
    // Aligns the popup's end edge to the anchor's end edge (menus of buttons at the end of a bar).
    void setAlignEnd(bool alignEnd);

protected:
    [[nodiscard]] QRect panelGeometry() const override;

private:
    QRect m_anchorRect;
    QWidget* m_content = nullptr;
    bool m_alignEnd = false;
};

// A menu of items 48 pixels high; choosing one answers its value. Up and Down move between items.
class PopupMenu : public AnchoredPopup {
    Q_OBJECT

public:
    PopupMenu(QWidget* anchor, const QList<SheetOption>& items);

    // The value of the item chosen, none when dismissed.
    static QCoro::Task<std::optional<QVariant>> choose(QWidget* anchor, QList<SheetOption> items);
    // The same, anchored to a rectangle in the window of `context`.
    static QCoro::Task<std::optional<QVariant>> chooseAt(QWidget* context, QRect anchorRect,
                                                         QList<SheetOption> items);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
