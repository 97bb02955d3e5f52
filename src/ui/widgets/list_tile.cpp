/*
 * Paints a list row as one button: only the optional leading and trailing widgets are real child
 * widgets, while icons, dot, texts, chevron and check are drawn in paintEvent. _leadingWidth and
 * _trailingWidth feed both the size hints and the paint pass, so the title gets whatever width
 * lies between them. _layoutChildren places the two child widgets on each resize and each change
 * of padding or child. paintEvent then reads the trailing widget's geometry to learn where the
 * trailing text must end. Setters store their state and repaint, and those that change the row's
 * height also call updateGeometry.
 */
#include "widgets/list_tile.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/paint.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>

namespace {

// Space after the leading element, and between a trailing widget and what stands left of it.
constexpr int _listTileGap = 16;
// Side of the chevron or check icon; another 8 pixels separate it from what stands to its left.
constexpr int _listTileTrailingIcon = 20;

QFont _listTileTitleFont() {
    return interFont(15, QFont::Medium);
}

QFont _listTileSubtitleFont() {
    return interFont(13);
}

} // namespace

ListTile::ListTile(const QString& title, const QString& subtitle, const Icon& leading,
                   QWidget* parent)
    : PaintedButton(parent), m_subtitle(subtitle), m_leadingIcon(leading) {
    setText(title);
    // Takes the width it is given and keeps the height from sizeHint, that is, from _height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ListTile::setTitle(const QString& title) {
    setText(title);
    update();
}

void ListTile::setSubtitle(const QString& subtitle) {
    m_subtitle = subtitle;
    updateGeometry();
    update();
}

void ListTile::setSubtitleLines(int lines) {
    // Values below 1 become 1, so 0 or -2 both give one subtitle line.
    m_subtitleLines = std::max(1, lines);
    updateGeometry();
    update();
}

void ListTile::setLeadingIcon(const Icon& icon) {
    m_leadingIcon = icon;
    update();
}

void ListTile::setLeadingIconColor(const std::optional<QColor>& color) {
    m_leadingIconColor = color;
    update();
}

void ListTile::setLeadingDot(const std::optional<QColor>& color, int diameter) {
    m_dot = color;
    m_dotDiameter = diameter;
    update();
}

void ListTile::setLeadingWidget(QWidget* widget) {
    // The old widget is deleted only when another one replaces it. Passing the same widget again
    // just lays it out anew, and passing null removes the old one.
    if (m_leadingWidget && m_leadingWidget != widget)
        m_leadingWidget->deleteLater();
    m_leadingWidget = widget;
    if (widget) {
        // Reparenting makes the tile delete the widget with itself. show() is needed because a
        // widget reparented onto a visible parent stays hidden.
        widget->setParent(this);
        widget->show();
    }
    _layoutChildren();
    updateGeometry();
    update();
}

void ListTile::setTrailingText(const QString& text) {
    m_trailingText = text;
    update();
}

void ListTile::setChevron(bool chevron) {
    m_chevron = chevron;
    update();
}

void ListTile::setTrailingCheck(bool check) {
    // A checked button is announced as selected; the owner decides what a press changes.
    m_check = check;
    setCheckable(true);
    setChecked(check);
    update();
}

void ListTile::setTrailingWidget(QWidget* widget) {
    if (m_trailingWidget && m_trailingWidget != widget)
        m_trailingWidget->deleteLater();
    m_trailingWidget = widget;
    if (widget) {
        widget->setParent(this);
        widget->show();
    }
    _layoutChildren();
    updateGeometry();
    update();
}

void ListTile::setDestructive(bool destructive) {
    m_destructive = destructive;
    update();
}

void ListTile::setTitleColor(const std::optional<QColor>& color) {
    m_titleColor = color;
    update();
}

void ListTile::setInteractive(bool interactive) {
    m_interactive = interactive;
    // A non-interactive tile leaves the Tab chain and, through hitButton, takes no presses.
    setFocusPolicy(interactive ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(interactive ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void ListTile::setContentPadding(int horizontal) {
    m_padding = horizontal;
    _layoutChildren();
    update();
}

// Left empty so that a click on a checkable tile keeps its checked state; setTrailingCheck is the
// only thing that changes it.
void ListTile::nextCheckState() {}

void ListTile::setDense(bool dense) {
    m_dense = dense;
    updateGeometry();
    update();
}

bool ListTile::hitButton(const QPoint& pos) const {
    // Refusing every hit on a non-interactive tile makes the button ignore presses, so it never
    // goes down or emits clicked.
    return m_interactive && PaintedButton::hitButton(pos);
}

// Width of the leading column, the gap to the title included. A widget wins over an icon and an
// icon over a dot, the same order paintEvent uses. A 12-pixel dot takes 12 + 16 - 4 = 24.
int ListTile::_leadingWidth() const {
    if (m_leadingWidget)
        return m_leadingWidget->sizeHint().width() + _listTileGap;
    if (!m_leadingIcon.isNull())
        return tokens::size::icon + _listTileGap;
    if (m_dot)
        return m_dotDiameter + _listTileGap - 4;
    return 0;
}

// Width of everything right of the title, in the order paintEvent uses it up. A widget adds its
// width plus the gap, the text is capped at 180 plus 8, and a chevron or check adds 28. For
// example, a 250-pixel text with a chevron gives 180 + 8 + 28 = 216.
int ListTile::_trailingWidth() const {
    int width = 0;
    if (m_trailingWidget)
        width += m_trailingWidget->sizeHint().width() + _listTileGap;
    if (!m_trailingText.isEmpty()) {
        const QFontMetricsF metrics(_listTileSubtitleFont());
        width += std::min(qCeil(metrics.horizontalAdvance(m_trailingText)), 180) + 8;
    }
    if (m_chevron || m_check)
        width += _listTileTrailingIcon + 8;
    return width;
}

int ListTile::_height() const {
    // Subtitle lines count only when there is a subtitle; an empty one gives the one-line height
    // whatever setSubtitleLines said.
    const int lines = m_subtitle.isEmpty() ? 0 : m_subtitleLines;
    int height =
        lines == 0 ? (m_dense ? tokens::size::menuItem : tokens::size::listTileOneLine)
                   : (m_dense ? tokens::size::listTileOneLine + 4 : tokens::size::listTileTwoLines);
    // Each line beyond the first adds one subtitle line spacing, rounded up, so three lines add
    // two spacings.
    if (lines > 1)
        height += (lines - 1) * qCeil(QFontMetricsF(_listTileSubtitleFont()).lineSpacing());
    // Child widgets need 8 pixels above and below them, so a 40-pixel-high widget makes the tile
    // at least 56 high.
    if (m_leadingWidget)
        height = std::max(height, m_leadingWidget->sizeHint().height() + 16);
    if (m_trailingWidget)
        height = std::max(height, m_trailingWidget->sizeHint().height() + 16);
    return height;
}

QSize ListTile::sizeHint() const {
    const QFontMetricsF metrics(_listTileTitleFont());
    // The full title width with no elision; minimumSizeHint leaves the title only 48 pixels
    // instead.
    return {2 * m_padding + _leadingWidth() + qCeil(metrics.horizontalAdvance(text())) +
                _trailingWidth(),
            _height()};
}

QSize ListTile::minimumSizeHint() const {
    return {2 * m_padding + _leadingWidth() + _trailingWidth() + 48, _height()};
}

void ListTile::resizeEvent(QResizeEvent* event) {
    // Children are centred vertically and the trailing one hangs from the right edge, so every
    // resize has to place them again.
    PaintedButton::resizeEvent(event);
    _layoutChildren();
}

void ListTile::_layoutChildren() {
    if (m_leadingWidget) {
        const QSize size = m_leadingWidget->sizeHint();
        m_leadingWidget->setGeometry(m_padding, (height() - size.height()) / 2, size.width(),
                                     size.height());
    }
    if (m_trailingWidget) {
        const QSize size = m_trailingWidget->sizeHint();
        // The trailing widget stands left of the chevron or check column, which paintEvent draws
        // at the far right.
        int right = width() - m_padding;
        if (m_chevron || m_check)
            right -= _listTileTrailingIcon + 8;
        m_trailingWidget->setGeometry(right - size.width(), (height() - size.height()) / 2,
                                      size.width(), size.height());
    }
}

void ListTile::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    if (!isEnabled())
        painter.setOpacity(tokens::opacity::disabledFilled);
    const QRectF box = rect();
    // Hover, press and focus tints are drawn only on tiles that react to input.
    if (m_interactive && isEnabled())
        painter.fillRect(box, paint::stateLayer(p.ink, isHovered(), isDown(), hasVisibleFocus()));
    if (hasVisibleFocus()) {
        painter.setPen(QPen(p.accent, 2));
        painter.drawRect(paint::strokeRect(box, 2));
    }

    qreal x = m_padding;
    const qreal cy = box.center().y();
    // A leading widget is a real child, so when one is set, neither the icon nor the dot is
    // painted; x still moves past its width.
    if (!m_leadingWidget) {
        if (!m_leadingIcon.isNull()) {
            const qreal s = tokens::size::icon;
            m_leadingIcon.paint(painter, QRectF(x, cy - s / 2, s, s),
                                m_leadingIconColor.value_or(p.inkMuted));
        } else if (m_dot) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(*m_dot);
            painter.drawEllipse(QPointF(x + m_dotDiameter / 2.0, cy), m_dotDiameter / 2.0,
                                m_dotDiameter / 2.0);
        }
    }
    x += _leadingWidth();

    // rect().right() is width - 1, so adding 1 puts the edge at width - padding.
    qreal right = box.right() - m_padding + 1;
    if (m_chevron || m_check) {
        const qreal s = _listTileTrailingIcon;
        const QRectF iconBox(right - s, cy - s / 2, s, s);
        if (m_check)
            Icon("check").paint(painter, iconBox, p.accentInk);
        else
            Icon("chevron_right").paint(painter, iconBox, p.inkMuted);
        right -= s + 8;
    }
    // A trailing widget replaces the computed edge, and the text may use only the space left of it
    // minus the gap. Its geometry already leaves room for the chevron.
    if (m_trailingWidget)
        right = m_trailingWidget->geometry().left() - _listTileGap;
    if (!m_trailingText.isEmpty()) {
        painter.setFont(_listTileSubtitleFont());
        const QFontMetricsF metrics(painter.font());
        // Capped at 180 pixels and elided within that width, just as _trailingWidth reserved.
        const qreal w = std::min<qreal>(metrics.horizontalAdvance(m_trailingText), 180);
        painter.setPen(p.inkMuted);
        painter.drawText(QRectF(right - w, box.top(), w, box.height()),
                         Qt::AlignRight | Qt::AlignVCenter,
                         paint::elided(painter, m_trailingText, w));
        right -= w + 8;
    }

    // Clamped at zero so a crowded tile never gets a negative text rectangle.
    const qreal textWidth = std::max<qreal>(0, right - x);
    // An explicit title colour wins over the destructive error colour, which wins over the plain
    // ink.
    QColor titleColor = m_titleColor.value_or(m_destructive ? p.error() : p.ink);
    painter.setFont(_listTileTitleFont());
    const QFontMetricsF titleMetrics(painter.font());
    if (m_subtitle.isEmpty()) {
        painter.setPen(titleColor);
        painter.drawText(QRectF(x, box.top(), textWidth, box.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         paint::elided(painter, text(), textWidth));
        return;
    }
    const QFontMetricsF subMetrics(_listTileSubtitleFont());
    const qreal subHeight = m_subtitleLines * subMetrics.lineSpacing();
    // The title, a 2-pixel gap and every allowed subtitle line form one block centred on the
    // tile's middle, even when the subtitle needs fewer lines.
    const qreal blockHeight = titleMetrics.height() + 2 + subHeight;
    const qreal top = cy - blockHeight / 2;
    painter.setPen(titleColor);
    painter.drawText(QRectF(x, top, textWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, paint::elided(painter, text(), textWidth));
    painter.setFont(_listTileSubtitleFont());
    painter.setPen(p.inkMuted);
    const QRectF subRect(x, top + titleMetrics.height() + 2, textWidth, subHeight);
    if (m_subtitleLines == 1) {
        painter.drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                         paint::elided(painter, m_subtitle, textWidth));
    } else {
        painter.save();
        // Wrapped text beyond the allowed lines falls outside subRect and is cut off by this clip;
        // save and restore keep the clip away from later drawing.
        painter.setClipRect(subRect, Qt::IntersectClip);
        painter.drawText(subRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_subtitle);
        painter.restore();
    }
}
