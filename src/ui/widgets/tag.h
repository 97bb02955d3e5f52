#pragma once

#include "theme/palette.h"

#include <QWidget>

#include <optional>

// A small non-interactive pill of text: a venue or "Open PDF" tag, a badge such as "Development
// only", a reading-state tag. Colours by palette role (following theme changes) or fixed.
class Tag : public QWidget {
    Q_OBJECT

public:
    Tag(const QString& text, ColorRole background, ColorRole foreground, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] const QString& text() const { return m_text; }
    void setRoles(ColorRole background, ColorRole foreground);
    // Fixed colours instead of roles (reading-state colours, collection colours).
    void setColors(const QColor& background, const QColor& foreground);
    // Fully rounded by default; a radius makes a rounded rectangle instead.
    void setRadius(std::optional<qreal> radius);
    void setPadding(int horizontal, int vertical);
    void setTextFont(const QFont& font);
    // Text wider than this is cut with an ellipsis.
    void setMaximumTextWidth(int width);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    std::optional<ColorRole> m_backgroundRole;
    std::optional<ColorRole> m_foregroundRole;
    QColor m_background;
    QColor m_foreground;
    std::optional<qreal> m_radius;
    int m_hPadding = 8;
    int m_vPadding = 3;
    int m_maxTextWidth = 260;
    QFont m_font;
};
