#pragma once

#include "widgets/icon.h"
#include "widgets/painted_button.h"

#include <QFont>
#include <QList>
#include <QWidget>

#include <optional>

class IconButton;
class QButtonGroup;

enum class ChipStyle {
    filter, // toggles on and off; a check mark shows while selected (unless turned off)
    choice, // one of a group; selecting one unselects the others of the same parent
    input,  // a value the user entered or chose, with a remove button
    action, // a one-off action, never selected
};

// A compact pill: `surface` with an `outline` border and `ink` label; selected, `accent` with an
// `onAccent` label and check mark.
class Chip : public PaintedButton {
    Q_OBJECT

public:
    Chip(ChipStyle style, const QString& label, QWidget* parent = nullptr);

    [[nodiscard]] ChipStyle style() const { return m_style; }
    void setLeadingIcon(const Icon& icon);
    // A small filled circle before the label (reading states, collection colours).
    void setLeadingDot(const std::optional<QColor>& color);
    // Whether a selected filter chip shows its check mark (on by default).
    void setShowCheckmark(bool show);
    // A drop-down arrow after the label, for chips that open a menu or a sheet.
    void setDropdown(bool dropdown);
    // The remove button of an input chip and its tooltip (also its accessible name).
    void setRemovable(bool removable, const QString& tooltip = {});
    [[nodiscard]] IconButton* removeButton() const { return m_remove; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The remove button was pressed (or Delete / Backspace on the focused chip).
    void removeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void checkStateSet() override;

private:
    [[nodiscard]] bool _showsCheck() const;
    [[nodiscard]] qreal _leadingWidth() const;
    [[nodiscard]] qreal _trailingWidth() const;

    ChipStyle m_style;
    Icon m_icon;
    std::optional<QColor> m_dot;
    bool m_showCheckmark = true;
    bool m_dropdown = false;
    IconButton* m_remove = nullptr;
};

// A row of two to five joined segments, exactly one selected: `surface` with `ink` text, the
// selected one `accent` with `onAccent`, all inside one `outline` border. Arrow keys move the
// selection.
class SegmentedButton : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedButton(QWidget* parent = nullptr);

    // Adds a segment and returns its index. The first segment added is selected.
    int addSegment(const QString& label, const Icon& icon = {});
    [[nodiscard]] int count() const;
    [[nodiscard]] int currentIndex() const;
    void setCurrentIndex(int index);
    [[nodiscard]] QAbstractButton* segment(int index) const;
    // Writes a segment's label in `font` (its size and family; the weight follows the state).
    void setSegmentFont(int index, const QFont& font);

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // A segment was selected by the user or by setCurrentIndex.
    void currentIndexChanged(int index);

private:
    QButtonGroup* m_group;
    QList<QAbstractButton*> m_segments;
};
