#pragma once

#include "widgets/button.h"
#include "widgets/icon.h"
#include "widgets/overlay.h"

#include <QList>

class IconButton;
class ListTile;
class QHBoxLayout;
class Label;
class QScrollArea;

// A dialog inside the window: `surface`, corner radius 20, over a dimmed scrim; an optional title
// (with an optional close button), message, content and a row of actions at the end. Each action
// answers the dialog with its value.
class Dialog : public ModalOverlay {
    Q_OBJECT

public:
    explicit Dialog(QWidget* context);

    void setTitle(const QString& title);
    void setMessage(const QString& message);
    // A widget between the message and the actions (owned by the dialog).
    void setContent(QWidget* content);
    // An action button at the end of the actions row; pressing it answers `value`.
    Button* addAction(ButtonStyle style, const QString& text, const QVariant& value);
    // A close button in the header that dismisses the dialog.
    IconButton* setCloseButton(const QString& tooltip);
    void setMaximumPanelWidth(int width);
    void setPadding(int padding);

    // The confirmation of a destructive action: `cancelText` and a filled `confirmText`. True only
    // when the confirming button was pressed; dismissing means no.
    static QCoro::Task<bool> confirm(QWidget* context, QString title, QString message,
                                     QString cancelText, QString confirmText);

protected:
    [[nodiscard]] QRect panelGeometry() const override;

private:
    QWidget* m_header;
    Label* m_title;
    IconButton* m_close = nullptr;
    Label* m_message;
    QWidget* m_content = nullptr;
    QWidget* m_actions;
    QHBoxLayout* m_actionsLayout;
    int m_maxWidth;
};

// A choice offered by a sheet or a menu.
struct SheetOption {
    QString text;
    QVariant value;
    Icon icon = {};
    std::optional<QColor> dot = std::nullopt;
    bool checked = false;
    bool destructive = false;
    QString objectName = {};
};

namespace dialog_detail {
class DragHandle;
} // namespace dialog_detail

// A modal sheet that slides up from the bottom edge: `surface`, top corners rounded 24, a drag
// handle in `outline` (dragging it down far enough dismisses). On wide windows it can show as a
// dialog instead.
class BottomSheet : public ModalOverlay {
    Q_OBJECT

public:
    explicit BottomSheet(QWidget* context);

    void setTitle(const QString& title);
    // The sheet's body (owned by the sheet); it scrolls when taller than the window allows.
    void setContent(QWidget* content);
    // A part under the body that never scrolls away (the sheet's final buttons), owned by the
    // sheet.
    void setFooter(QWidget* footer);
    // A row that answers the sheet with its value.
    ListTile* addOption(const SheetOption& option);
    // A section heading between rows (small capitals in `inkMuted`).
    Label* addHeader(const QString& text);
    // Shows as a centred dialog when the window is at least as wide as the wide breakpoint.
    void setDialogWhenWide(bool dialogWhenWide);
    [[nodiscard]] bool isShownAsDialog() const;

    // A sheet with a title and one row per option; the value of the row tapped, none when
    // dismissed.
    static QCoro::Task<std::optional<QVariant>>
    pick(QWidget* context, QString title, QList<SheetOption> options, bool dialogWhenWide = false);

protected:
    [[nodiscard]] QRect panelGeometry() const override;
    [[nodiscard]] bool panelShadow() const override { return isShownAsDialog(); }

private:
    friend class dialog_detail::DragHandle;
    void _drag(qreal offset);
    void _release(qreal offset);
    void _ensureOptions();

    QWidget* m_handle;
    Label* m_title;
    QScrollArea* m_scroll;
    QWidget* m_content = nullptr;
    QWidget* m_footer = nullptr;
    QWidget* m_options = nullptr;
    bool m_dialogWhenWide = false;
};
