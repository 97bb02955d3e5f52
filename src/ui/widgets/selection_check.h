#pragma once

#include <QWidget>

// The round check over an item (a cover, a card) in selection mode: filled `accent` with a check
// when selected, a ring over a pale disc otherwise. It does not take clicks (the cover does).
class SelectionCheck : public QWidget {
    Q_OBJECT

public:
    explicit SelectionCheck(bool selected, QWidget* parent = nullptr);

    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    [[nodiscard]] QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected;
};
