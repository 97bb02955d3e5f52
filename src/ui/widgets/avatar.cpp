/*
 * Paints a round avatar as a PaintedButton that is not clickable by default. The setters only
 * store state, drop the cached pixmap where the size or picture changes, and schedule a repaint.
 * Each paint then draws exactly one of four things: a busy arc, the picture cropped to a circle,
 * the initials on a colour hashed from a key, or a person icon. After that it adds the hover or
 * press layer and the focus ring. The scaled picture in `m_scaled` is built lazily during painting
 * and reused until the size in device pixels changes.
 */
#include "widgets/avatar.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/icon.h"
#include "widgets/paint.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// One of the palette's topic colours, always the same for the same key.
QColor _avatarColor(const SorvelPalette& palette, const QString& key) {
    // An empty topic list would make the modulo below divide by zero, so `tertiary` is used
    // instead.
    if (palette.topicColors.isEmpty())
        return palette.tertiary;
    // A wrapping unsigned hash of the key's UTF-16 units. For key "ab" the sum is 97, then 97 * 31
    // + 98 = 3105, and with 8 topic colours 3105 % 8 picks index 1. An empty key always gives
    // index 0.
    uint sum = 0;
    for (QChar c : key)
        sum = sum * 31 + c.unicode();
    return palette.topicColors[qsizetype(sum % uint(palette.topicColors.size()))].second;
}

} // namespace

Avatar::Avatar(int diameter, QWidget* parent) : PaintedButton(parent), m_diameter(diameter) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Turns off focus and the hand cursor, and makes `hitButton` reject every press until
    // `setClickable(true)`.
    setClickable(false);
}

void Avatar::setImage(const QImage& image) {
    m_image = image;
    // Clears the cached pixmap so the next paint scales the new image.
    m_scaled = QPixmap();
    update();
}

void Avatar::setInitials(const QString& initials, const QString& colorKey) {
    // Skips the repaint when neither the text nor the colour key changed.
    if (m_initials == initials && m_colorKey == colorKey)
        return;
    m_initials = initials;
    m_colorKey = colorKey;
    update();
}

void Avatar::setDiameter(int diameter) {
    m_diameter = diameter;
    // The cache depends on the diameter, and `updateGeometry` is needed because `sizeHint` reports
    // the diameter.
    m_scaled = QPixmap();
    updateGeometry();
    update();
}

void Avatar::setClickable(bool clickable) {
    m_clickable = clickable;
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool Avatar::hitButton(const QPoint& pos) const {
    // While not clickable, no point counts as a hit, so presses never become clicks.
    return m_clickable && PaintedButton::hitButton(pos);
}

QSize Avatar::sizeHint() const {
    return {m_diameter, m_diameter};
}

void Avatar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    // Uses the smallest of the diameter and both widget sides, so the circle still fits when a
    // layout gives less room than the hint.
    const qreal d = std::min<qreal>({qreal(m_diameter), qreal(width()), qreal(height())});
    const QRectF circle(rect().center().x() + 0.5 - d / 2, rect().center().y() + 0.5 - d / 2, d, d);
    QPainterPath shape;
    shape.addEllipse(circle);
    painter.fillPath(shape, p.surfaceMuted);
    // While busy, the arc is half the diameter with a cap of 24 (d = 40 gives 20, d = 64 gives
    // 24). The early return also skips the state layer and the focus ring.
    if (isBusy()) {
        const qreal s = std::min<qreal>(d * 0.5, 24);
        paint::progressArc(painter, QRectF(circle.center() - QPointF(s / 2, s / 2), QSizeF(s, s)),
                           tokens::size::busyStroke, p.accent, busyFraction(), busyPhase());
        return;
    }
    if (!m_image.isNull()) {
        const qreal dpr = devicePixelRatioF();
        // The cache is kept in device pixels: d = 40 at a ratio of 2 needs an 80×80 pixmap, and it
        // is rebuilt only when that size differs.
        const QSize pixels = (QSizeF(d, d) * dpr).toSize();
        if (m_scaled.isNull() || m_scaled.size() != pixels) {
            // Cover the circle: scale to fill, crop the middle.
            const QImage scaled =
                m_image.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            // Crops the middle of the expanded image. A 200×100 image scaled to cover 80×80
            // becomes 160×80, so the copy starts at x = (160 − 80) / 2 = 40.
            m_scaled = QPixmap::fromImage(scaled.copy((scaled.width() - pixels.width()) / 2,
                                                      (scaled.height() - pixels.height()) / 2,
                                                      pixels.width(), pixels.height()));
            // Setting the ratio makes the pixmap draw at d logical pixels instead of its pixel
            // size.
            m_scaled.setDevicePixelRatio(dpr);
        }
        painter.save();
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.drawPixmap(circle.topLeft(), m_scaled);
        painter.restore();
    } else if (!m_initials.isEmpty()) {
        const QColor background = _avatarColor(p, m_colorKey);
        painter.fillPath(shape, background);
        QFont font = sorvelFont(TextStyle::titleMedium);
        font.setWeight(QFont::DemiBold);
        // The text is 38 % of the diameter with a floor of 10: d = 40 gives 15, and d = 20 gives
        // 7, which is raised to 10.
        font.setPixelSize(std::max(10, int(d * 0.38)));
        painter.setFont(font);
        painter.setPen(onColorFor(background));
        painter.drawText(circle, Qt::AlignCenter, m_initials);
    } else {
        const qreal s = d * 0.62;
        Icon("person").paint(painter, QRectF(circle.center() - QPointF(s / 2, s / 2), QSizeF(s, s)),
                             p.inkMuted);
    }
    // The hover and press layer is drawn only when the avatar can actually be pressed.
    if (m_clickable && isEnabled())
        painter.fillPath(shape, paint::stateLayer(p.ink, isHovered(), isDown(), hasVisibleFocus()));
    if (hasVisibleFocus())
        paint::focusRing(painter, circle, d / 2, p.accent);
}
