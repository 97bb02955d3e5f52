#pragma once

#include "theme/palette.h"

#include <QWidget>

#include <optional>

class Ticker;

// A thin horizontal bar: `accent` on an `outline` track. With no value it is indeterminate (a
// segment runs along it while it is shown).
class LinearProgress : public QWidget {
    Q_OBJECT

public:
    explicit LinearProgress(QWidget* parent = nullptr);

    // A fraction from 0 to 1, or none for an indeterminate bar.
    void setValue(std::optional<qreal> value);
    [[nodiscard]] std::optional<qreal> value() const { return m_value; }
    void setThickness(int thickness);
    // Whether the track is drawn (on by default; the app bar's line shows only the bar).
    void setTrackVisible(bool visible);
    void setColor(const std::optional<QColor>& color);
    void setColorRole(const std::optional<ColorRole>& role);
    [[nodiscard]] bool isAnimating() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ticker* m_ticker;
    std::optional<ColorRole> m_role;
    std::optional<qreal> m_value;
    int m_thickness;
    bool m_track = true;
    std::optional<QColor> m_color;
};

// A round progress indicator in `accent` (or a given colour): spinning while indeterminate,
// otherwise an arc of the given fraction.
class CircularProgress : public QWidget {
    Q_OBJECT

public:
    explicit CircularProgress(QWidget* parent = nullptr);

    void setValue(std::optional<qreal> value);
    [[nodiscard]] std::optional<qreal> value() const { return m_value; }
    void setDiameter(int diameter);
    void setStrokeWidth(qreal width);
    void setColor(const std::optional<QColor>& color);
    void setColorRole(const std::optional<ColorRole>& role);
    [[nodiscard]] bool isAnimating() const;

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ticker* m_ticker;
    std::optional<ColorRole> m_role;
    std::optional<qreal> m_value;
    int m_diameter;
    qreal m_stroke;
    std::optional<QColor> m_color;
};
