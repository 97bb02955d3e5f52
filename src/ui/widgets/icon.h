#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>

class QPainter;

// An icon of the interface: a glyph of the embedded Material Icons font named by its ligature
// name ("search", "delete_outline", …), or a painted drawing. A few outline shapes the font lacks
// ("home_outline", "account_circle_outline", "view_sidebar_outline") are painted under those
// names. Icons are drawn in one colour, the one the component gives.
class Icon {
public:
    using Painter = std::function<void(QPainter&, const QRectF&, const QColor&)>;

    Icon() = default;
    Icon(const char* name); // NOLINT(google-explicit-constructor): icons are named inline
    Icon(QString name);     // NOLINT(google-explicit-constructor)
    // A drawing made by `painter` inside the square it is given.
    [[nodiscard]] static Icon painted(Painter painter);

    [[nodiscard]] bool isNull() const { return m_name.isEmpty() && !m_painter; }
    [[nodiscard]] const QString& name() const { return m_name; }

    // Draws the icon centred in `rect`, as large as the smaller side of `rect`.
    void paint(QPainter& painter, const QRectF& rect, const QColor& color) const;
    // The icon as a pixmap of `size` logical pixels at the ratio `dpr`.
    [[nodiscard]] QPixmap pixmap(int size, const QColor& color, qreal dpr = 1.0) const;

    // Whether a name is known (a glyph of the font or one of the painted shapes).
    [[nodiscard]] static bool exists(const QString& name);
    // The font's family name as registered.
    [[nodiscard]] static QString fontFamily();

    bool operator==(const Icon& other) const {
        return m_name == other.m_name && m_painter == other.m_painter;
    }

private:
    QString m_name;
    std::shared_ptr<Painter> m_painter;
};
