/*
 * Implements three painted push buttons on top of PaintedButton: Button, IconButton and
 * FloatingActionButton. Their setters store a field, call `updateGeometry` only when the size hint
 * depends on that field, and then repaint. Button works its colours out in `_colors` from the
 * style, the destructive flag, the overrides and the enabled state. Its `sizeHint` and
 * `paintEvent` measure with the same font from `_font`. Each `paintEvent` follows the same order:
 * container, border, state layer, focus ring, and finally either a busy arc or the icon and label.
 */
#include "widgets/button.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/paint.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

namespace {

// The space between the leading icon and the label; a trailing icon uses half of it.
constexpr int _buttonIconGap = 8;

// Padding on each side of the content: 12 for the text style, 24 for every other style.
int _buttonHorizontalPadding(ButtonStyle style) {
    return style == ButtonStyle::text ? 12 : 24;
}

} // namespace

// Button

Button::Button(ButtonStyle style, const QString& text, QWidget* parent)
    : PaintedButton(parent), m_style(style), m_radius(tokens::radius::button),
      m_iconSize(tokens::size::iconSmall) {
    setText(text);
    // The height is fixed by the size hint, while the width follows the label.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void Button::setStyle(ButtonStyle style) {
    m_style = style;
    updateGeometry();
    update();
}

void Button::setLeadingIcon(const Icon& icon) {
    m_icon = icon;
    updateGeometry();
    update();
}

void Button::setTrailingIcon(const Icon& icon) {
    m_trailingIcon = icon;
    updateGeometry();
    update();
}

void Button::setDestructive(bool destructive) {
    m_destructive = destructive;
    // Only colours change here, so no geometry update is needed; the same holds for radius and
    // shrinking.
    update();
}

void Button::setContentColor(const std::optional<QColor>& color) {
    m_contentColor = color;
    update();
}

void Button::setContentRole(const std::optional<ColorRole>& role) {
    m_contentRole = role;
    update();
}

void Button::setRadius(qreal radius) {
    m_radius = radius;
    update();
}

void Button::setIconSize(int size) {
    m_iconSize = size;
    updateGeometry();
    update();
}

void Button::setShrinkToFit(bool shrink) {
    m_shrink = shrink;
    update();
}

QFont Button::_font() const {
    // The filled style uses a heavier weight than the others, and `sizeHint` measures with that
    // same font.
    return interFont(14, m_style == ButtonStyle::filled ? QFont::DemiBold : QFont::Medium);
}

QSize Button::sizeHint() const {
    const QFontMetricsF metrics(_font());
    // For a 60-pixel label on an outlined button with an 18-pixel leading icon: 60 + 48 + 18 + 8 −
    // 8 = 126. The leading icon takes back 8 of the padding on every style except text.
    qreal width = metrics.horizontalAdvance(text()) + 2 * _buttonHorizontalPadding(m_style);
    if (!m_icon.isNull())
        width += m_iconSize + _buttonIconGap - (m_style == ButtonStyle::text ? 0 : 8);
    if (!m_trailingIcon.isNull())
        width += m_iconSize + _buttonIconGap / 2;
    // A minimum height set on the widget raises the hinted height above the token.
    const int height = std::max(tokens::size::buttonHeight, minimumHeight());
    return {std::max(tokens::size::buttonMinWidth, qCeil(width)), height};
}

QSize Button::minimumSizeHint() const {
    return {tokens::size::buttonMinWidth, tokens::size::buttonHeight};
}

Button::Colors Button::_colors() const {
    const SorvelPalette& p = SorvelPalette::of(this);
    const QColor error = p.error();
    Colors c;
    switch (m_style) {
    case ButtonStyle::filled:
        c.container = m_destructive ? error : p.accent;
        c.content = m_destructive ? onColorFor(error) : p.onAccent;
        // A disabled filled button dims only its container; its content keeps `onAccent`.
        if (!isEnabled())
            c.container = withOpacity(c.container, tokens::opacity::disabledFilled);
        break;
    case ButtonStyle::tonal:
        c.container = withOpacity(m_destructive ? error : p.accent, tokens::opacity::indicator);
        c.content = m_destructive ? error : p.accentInk;
        break;
    case ButtonStyle::outlined:
        c.content = m_destructive ? error : p.ink;
        c.border = p.outline;
        break;
    case ButtonStyle::text:
        c.content = m_destructive ? error : p.accentInk;
        break;
    }
    // Overrides apply to every style except filled, and the role is checked first, so a role wins
    // over a colour.
    if (m_style != ButtonStyle::filled) {
        if (m_contentRole)
            c.content = p.color(*m_contentRole);
        else if (m_contentColor)
            c.content = *m_contentColor;
    }
    // A disabled non-filled button dims both content and container; the outlined border keeps its
    // colour.
    if (!isEnabled() && m_style != ButtonStyle::filled) {
        c.content = withOpacity(c.content, tokens::opacity::disabledContent);
        c.container = withOpacity(c.container, tokens::opacity::disabledContent);
    }
    return c;
}

void Button::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const Colors c = _colors();
    const QRectF box = rect();
    const QPainterPath shape = paint::rounded(box, m_radius);

    // Text and outlined styles keep the transparent default container, so nothing is filled for
    // them.
    if (c.container.alpha() > 0)
        painter.fillPath(shape, c.container);
    if (c.border.isValid()) {
        painter.setPen(QPen(c.border, tokens::stroke::hairline));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(
            paint::rounded(paint::strokeRect(box, tokens::stroke::hairline), m_radius));
    }
    // The state layer is tinted with the content colour and is left out while disabled or busy.
    if (isEnabled() && !isBusy())
        painter.fillPath(shape,
                         paint::stateLayer(c.content, isHovered(), isDown(), hasVisibleFocus()));
    if (hasVisibleFocus())
        paint::focusRing(painter, box, m_radius, p.accent);

    // While busy, the label and icons are not drawn at all; the arc uses the content colour.
    if (isBusy()) {
        const qreal s = tokens::size::busyIndicator;
        paint::progressArc(painter, QRectF(box.center() - QPointF(s / 2, s / 2), QSizeF(s, s)),
                           tokens::size::busyStroke, c.content, busyFraction(), busyPhase());
        return;
    }

    painter.setFont(_font());
    qreal iconSize = m_iconSize;
    // The lambda reads the painter's current font and `iconSize`, so it can measure again after
    // they are shrunk.
    const auto measure = [&] {
        qreal width = QFontMetricsF(painter.font()).horizontalAdvance(text());
        if (!m_icon.isNull())
            width += iconSize + _buttonIconGap;
        if (!m_trailingIcon.isNull())
            width += iconSize + _buttonIconGap / 2;
        return width;
    };
    qreal contentWidth = measure();
    // Keeps 8 pixels free on each side for the content.
    const qreal available = box.width() - 2 * 8;
    // When shrinking is on and the content is too wide, both are scaled by available / content.
    // For example, 84 available and 120 needed give a scale of 0.7, so an 18-pixel icon becomes
    // 12.6. The font's pixel size is scaled by the same ratio, truncated and kept at least 1.
    if (m_shrink && contentWidth > available && contentWidth > 0) {
        // Scale font and icons together so that the whole content fits.
        const qreal scale = available / contentWidth;
        QFont font = painter.font();
        font.setPixelSize(std::max(1, int(font.pixelSize() * scale)));
        painter.setFont(font);
        iconSize = std::max<qreal>(1, iconSize * scale);
        contentWidth = measure();
    }
    const QFontMetricsF metrics(painter.font());
    // Centres the content, with the width capped at `available` so the left edge never goes past
    // the 8-pixel margin. A 100-wide box with 60 pixels of content starts at x = 20.
    qreal x = box.center().x() - std::min(contentWidth, available) / 2;
    if (!m_icon.isNull()) {
        m_icon.paint(painter, QRectF(x, box.center().y() - iconSize / 2, iconSize, iconSize),
                     c.content);
        x += iconSize + _buttonIconGap;
    }
    // The label may use what is left up to the right margin, minus the trailing icon and its gap,
    // and never less than 0.
    const qreal textRoom = std::max<qreal>(
        0, box.right() - 8 - x - (m_trailingIcon.isNull() ? 0 : iconSize + _buttonIconGap / 2));
    // A label longer than `textRoom` is elided.
    const QString label = paint::elided(painter, text(), textRoom);
    painter.setPen(c.content);
    painter.drawText(QRectF(x, box.top(), textRoom, box.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label);
    if (!m_trailingIcon.isNull()) {
        // The trailing icon follows the label's actual, possibly elided, width rather than the end
        // of `textRoom`.
        x += metrics.horizontalAdvance(label) + _buttonIconGap / 2;
        m_trailingIcon.paint(
            painter, QRectF(x, box.center().y() - iconSize / 2, iconSize, iconSize), c.content);
    }
}

// IconButton

IconButton::IconButton(const Icon& icon, const QString& tooltip, QWidget* parent)
    : PaintedButton(parent), m_icon(icon), m_glyphSize(tokens::size::icon),
      m_diameter(tokens::size::iconButton) {
    // The tooltip also serves as the accessible name.
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconButton::setStyle(IconButtonStyle style) {
    m_style = style;
    update();
}

void IconButton::setGlyph(const Icon& icon) {
    m_icon = icon;
    update();
}

void IconButton::setSelectedGlyph(const Icon& icon) {
    m_selectedIcon = icon;
    update();
}

void IconButton::setGlyphSize(int size) {
    m_glyphSize = size;
    update();
}

void IconButton::setContentColor(const std::optional<QColor>& color) {
    m_contentColor = color;
    update();
}

void IconButton::setContentRole(const std::optional<ColorRole>& role) {
    m_contentRole = role;
    update();
}

void IconButton::setDiameter(int diameter) {
    m_diameter = diameter;
    updateGeometry();
    update();
}

QSize IconButton::sizeHint() const {
    return {m_diameter, m_diameter};
}

void IconButton::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);

    // Defaults are a transparent container, `ink` content, and an invalid border, which means none
    // is drawn.
    QColor container = Qt::transparent;
    QColor content = p.ink;
    QColor border;
    switch (m_style) {
    case IconButtonStyle::standard:
        break;
    case IconButtonStyle::filled:
        container = p.accent;
        content = p.onAccent;
        break;
    case IconButtonStyle::tonal:
        container = withOpacity(p.accent, tokens::opacity::indicator);
        content = p.accentInk;
        break;
    case IconButtonStyle::outlined:
        border = p.outline;
        break;
    }
    // Unlike Button, the overrides apply to every style, including filled; a role still wins over
    // a colour.
    if (m_contentRole)
        content = p.color(*m_contentRole);
    else if (m_contentColor)
        content = *m_contentColor;
    // A checked standard button shows its content colour at 12 % as a soft container.
    if (isCheckable() && isChecked() && m_style == IconButtonStyle::standard)
        container = withOpacity(content, 0.12);
    if (!isEnabled()) {
        content = withOpacity(content, tokens::opacity::disabledContent);
        container = withOpacity(container, tokens::opacity::disabledContent);
    }

    // The circle shrinks to fit when the widget is smaller than the diameter.
    const qreal d = std::min<qreal>(m_diameter, std::min(width(), height()));
    const QRectF circle(rect().center().x() + 0.5 - d / 2, rect().center().y() + 0.5 - d / 2, d, d);
    QPainterPath shape;
    shape.addEllipse(circle);
    if (container.alpha() > 0)
        painter.fillPath(shape, container);
    if (border.isValid()) {
        painter.setPen(QPen(border, tokens::stroke::hairline));
        painter.drawEllipse(paint::strokeRect(circle, tokens::stroke::hairline));
    }
    if (isEnabled() && !isBusy())
        painter.fillPath(shape,
                         paint::stateLayer(content, isHovered(), isDown(), hasVisibleFocus()));
    if (hasVisibleFocus())
        paint::focusRing(painter, circle, d / 2, p.accent);

    if (isBusy()) {
        const qreal s = tokens::size::busyIndicator;
        paint::progressArc(painter, QRectF(circle.center() - QPointF(s / 2, s / 2), QSizeF(s, s)),
                           tokens::size::busyStroke, content, busyFraction(), busyPhase());
        return;
    }
    // The selected glyph is used only while checkable, checked and set; otherwise the normal glyph
    // is shown.
    const Icon& icon =
        (isCheckable() && isChecked() && !m_selectedIcon.isNull()) ? m_selectedIcon : m_icon;
    const qreal g = m_glyphSize;
    icon.paint(painter, QRectF(circle.center() - QPointF(g / 2, g / 2), QSizeF(g, g)), content);
}

// FloatingActionButton

FloatingActionButton::FloatingActionButton(const Icon& icon, const QString& tooltip,
                                           QWidget* parent)
    : PaintedButton(parent), m_icon(icon) {
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FloatingActionButton::setLabel(const QString& label) {
    setText(label);
    updateGeometry();
    update();
}

QSize FloatingActionButton::sizeHint() const {
    // Without a label the button is a square of the FAB size.
    if (text().isEmpty())
        return {tokens::size::fab, tokens::size::fab};
    const QFontMetricsF metrics(interFont(14, QFont::DemiBold));
    // The extended width is 16 on the left, the icon, a 12 gap, the label and 20 on the right. An
    // 80-pixel label therefore needs the icon size plus 128.
    return {qCeil(16 + tokens::size::icon + 12 + metrics.horizontalAdvance(text()) + 20),
            tokens::size::fab};
}

void FloatingActionButton::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const QRectF box = rect();
    const QPainterPath shape = paint::rounded(box, tokens::radius::fab);
    QColor container = p.accent;
    QColor content = p.onAccent;
    // As with Button's filled style, being disabled dims only the container.
    if (!isEnabled())
        container = withOpacity(container, tokens::opacity::disabledFilled);
    painter.fillPath(shape, container);
    if (isEnabled() && !isBusy())
        painter.fillPath(shape,
                         paint::stateLayer(content, isHovered(), isDown(), hasVisibleFocus()));
    if (hasVisibleFocus())
        paint::focusRing(painter, box, tokens::radius::fab, p.accent);
    const qreal g = tokens::size::icon;
    // The busy arc takes the icon's size and place.
    if (isBusy()) {
        paint::progressArc(painter, QRectF(box.center() - QPointF(g / 2, g / 2), QSizeF(g, g)),
                           tokens::size::busyStroke, content, busyFraction(), busyPhase());
        return;
    }
    if (text().isEmpty()) {
        m_icon.paint(painter, QRectF(box.center() - QPointF(g / 2, g / 2), QSizeF(g, g)), content);
        return;
    }
    // The icon sits 16 from the left edge, and the label starts after the 12-pixel gap. The text
    // rectangle keeps 16 free on the right, while `sizeHint` reserves 20 there.
    m_icon.paint(painter, QRectF(16, box.center().y() - g / 2, g, g), content);
    painter.setFont(interFont(14, QFont::DemiBold));
    painter.setPen(content);
    const QRectF textRect(16 + g + 12, 0, box.width() - (16 + g + 12) - 16, box.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     paint::elided(painter, text(), textRect.width()));
}
