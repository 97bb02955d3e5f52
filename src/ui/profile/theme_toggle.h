#pragma once

#include "state/settings.h"

#include <QWidget>

#include <array>

class PaintedButton;
class QVariantAnimation;

// The light/dark choice of the profile: two equal halves in a `surfaceMuted` box. The selected
// half sits on `surface` with a faint shadow, its icon in `accent` and its label in `ink`; the
// selection slides over in 150 ms. "system" selects neither half, and the control offers no way
// back to it. Each half is a button that announces whether it is selected.
class ThemeToggle : public QWidget {
    Q_OBJECT

public:
    explicit ThemeToggle(QWidget* parent = nullptr);

    void setLabels(const QString& light, const QString& dark);
    // Shows a theme as selected (animated when it moves from one half to the other).
    void setTheme(AppTheme theme);
    [[nodiscard]] AppTheme theme() const { return m_theme; }
    [[nodiscard]] PaintedButton* half(AppTheme theme) const;

    [[nodiscard]] QSize sizeHint() const override;

Q_SIGNALS:
    // A half was tapped: light or dark.
    void themeChosen(AppTheme theme);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] QRectF _halfRect(qreal position) const;

    AppTheme m_theme = AppTheme::system;
    std::array<PaintedButton*, 2> m_halves{};
    QVariantAnimation* m_animation;
    // 0 on the light half, 1 on the dark one; the pill's place while it slides.
    qreal m_position = 0;
    // How visible the selection pill is (0 while "system").
    qreal m_opacity = 0;
};
