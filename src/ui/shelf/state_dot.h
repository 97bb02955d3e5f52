#pragma once

#include "data/models.h"
#include "widgets/painted_button.h"

#include <optional>

class AppLocalizations;
class QVariantAnimation;

// A reading-state choice of the shelf filters: a coloured dot with its label beside it that, once
// selected, widens into its coloured label. The animation (450 ms) first blends the body from
// `neutral` to the state's colour (the first 200 ms) and then widens it over the label beside it
// while the label inside fades in; deselecting runs it backwards from wherever it stands. The dot
// takes the same room either way, so that the dots beside it never move. No state stands for
// "All".
class StateDot : public PaintedButton {
    Q_OBJECT

public:
    StateDot(std::optional<ReadingState> state, bool selected, const AppLocalizations* l10n,
             QWidget* parent = nullptr);

    [[nodiscard]] std::optional<ReadingState> state() const { return m_state; }
    [[nodiscard]] bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The animation's value: 0 not selected, 1 selected.
    [[nodiscard]] qreal progress() const { return m_t; }
    // Whether the label shows (past the colour stage).
    [[nodiscard]] bool showsLabel() const;
    [[nodiscard]] QString label() const { return m_label; }
    // The body's width at the current animation value.
    [[nodiscard]] qreal bodyWidth() const;
    // The small dot drawn on the unselected body: the state's colour, moved towards the ink
    // where the theme would put it too close to the body (at least 3:1 against it).
    [[nodiscard]] QColor dotColor() const;

    static constexpr int durationMs = 450;
    static constexpr qreal breakpoint = 200.0 / 450.0;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QColor _color() const;
    [[nodiscard]] qreal _labelWidth() const;
    // The widest the body and the label beside it get.
    [[nodiscard]] qreal _slotWidth() const;

    std::optional<ReadingState> m_state;
    bool m_selected;
    QString m_label;
    qreal m_t;
    QVariantAnimation* m_animation;
};
