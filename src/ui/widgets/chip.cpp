/*
 * Implements pill-shaped chips and a segmented button. The chip's style decides whether it is
 * checkable, whether it is auto-exclusive, and whether it starts with a remove button.
 * `_leadingWidth` and `_trailingWidth` are shared by `sizeHint`, `minimumSizeHint` and
 * `paintEvent`, so measuring and painting reserve the same room for a check, icon or dot on the
 * left and a remove button, arrow or padding on the right. The remove button is a child IconButton
 * placed in `resizeEvent`. SegmentedButton lays ChipSegments out side by side without spacing and
 * keeps them in an exclusive QButtonGroup whose ids equal their indexes. Each segment draws its
 * own part of the shared pill.
 */
#include "widgets/chip.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/button.h"
#include "widgets/paint.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {

constexpr qreal _chipPad = 12;
constexpr qreal _chipPadBeside = 8; // next to an icon, dot or remove button
constexpr qreal _chipGap = 6;
constexpr qreal _chipIcon = 18;
constexpr qreal _chipDot = 10;
// The side of the remove button, which is also the trailing room it takes.
constexpr int _chipRemoveSize = 24;

QFont _chipFont() {
    return interFont(14, QFont::Medium);
}

} // namespace

Chip::Chip(ChipStyle style, const QString& label, QWidget* parent)
    : PaintedButton(parent), m_style(style) {
    setText(label);
    // Filter and choice chips toggle. Only choice chips are auto-exclusive, so checking one
    // unchecks its checkable sibling chips.
    setCheckable(style == ChipStyle::filter || style == ChipStyle::choice);
    setAutoExclusive(style == ChipStyle::choice);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (style == ChipStyle::input)
        setRemovable(true);
}

void Chip::setLeadingIcon(const Icon& icon) {
    m_icon = icon;
    updateGeometry();
    update();
}

void Chip::setLeadingDot(const std::optional<QColor>& color) {
    m_dot = color;
    updateGeometry();
    update();
}

void Chip::setShowCheckmark(bool show) {
    m_showCheckmark = show;
    updateGeometry();
    update();
}

void Chip::setDropdown(bool dropdown) {
    m_dropdown = dropdown;
    updateGeometry();
    update();
}

void Chip::setRemovable(bool removable, const QString& tooltip) {
    // The button is created only once, and passing false deletes it. An empty tooltip leaves
    // whatever tooltip the button already has.
    if (removable && !m_remove) {
        m_remove = new IconButton(Icon("close"), tooltip, this);
        m_remove->setDiameter(_chipRemoveSize);
        m_remove->setGlyphSize(16);
        connect(m_remove, &QAbstractButton::clicked, this, &Chip::removeRequested);
    } else if (!removable && m_remove) {
        delete m_remove;
        m_remove = nullptr;
    }
    if (m_remove && !tooltip.isEmpty()) {
        m_remove->setToolTip(tooltip);
        m_remove->setAccessibleName(tooltip);
    }
    // Gives a newly created remove button the content role that matches the current check state.
    checkStateSet();
    updateGeometry();
    // Places the remove button right away. The null event tells `resizeEvent` not to forward to
    // the base class.
    resizeEvent(nullptr);
}

bool Chip::_showsCheck() const {
    return m_style == ChipStyle::filter && isChecked() && m_showCheckmark;
}

// Leading room is 8 + 18 + 6 = 32 with a check or icon, 12 + 10 + 6 + 2 = 30 with a dot, and 16
// otherwise.
qreal Chip::_leadingWidth() const {
    if (_showsCheck() || !m_icon.isNull())
        return _chipPadBeside + _chipIcon + _chipGap;
    if (m_dot)
        return _chipPad + _chipDot + _chipGap + 2;
    return _chipPad + 4;
}

// Trailing room is 24 + 4 = 28 with a remove button, 18 + 8 = 26 with a dropdown arrow, and 16
// otherwise. A remove button takes priority over the arrow.
qreal Chip::_trailingWidth() const {
    if (m_remove)
        return _chipRemoveSize + 4;
    if (m_dropdown)
        return _chipIcon + _chipPadBeside;
    return _chipPad + 4;
}

QSize Chip::sizeHint() const {
    const QFontMetricsF metrics(_chipFont());
    // A plain chip with a 50-pixel label hints 16 + 50 + 16 = 82 wide.
    const qreal width = _leadingWidth() + metrics.horizontalAdvance(text()) + _trailingWidth();
    return {qCeil(width), tokens::size::chipHeight};
}

QSize Chip::minimumSizeHint() const {
    // The minimum leaves 24 pixels for an elided label.
    return {qCeil(_leadingWidth() + _trailingWidth() + 24), tokens::size::chipHeight};
}

void Chip::resizeEvent(QResizeEvent* event) {
    if (m_remove) {
        // Keeps the remove button 4 pixels from the right edge and centred vertically.
        m_remove->setGeometry(width() - _chipRemoveSize - 4, (height() - _chipRemoveSize) / 2,
                              _chipRemoveSize, _chipRemoveSize);
    }
    if (event)
        PaintedButton::resizeEvent(event);
}

void Chip::keyPressEvent(QKeyEvent* event) {
    // Delete and Backspace ask for removal only when there is a remove button; otherwise the base
    // class handles the key.
    if (m_remove && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        Q_EMIT removeRequested();
        event->accept();
        return;
    }
    PaintedButton::keyPressEvent(event);
}

void Chip::checkStateSet() {
    PaintedButton::checkStateSet();
    if (m_remove)
        m_remove->setContentRole(isChecked() ? ColorRole::onAccent : ColorRole::inkMuted);
    // The width can change, because the checkmark's leading room depends on `isChecked`.
    updateGeometry();
}

void Chip::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const bool selected = isChecked();
    const QRectF box = rect();
    // A radius of half the height makes fully round ends.
    const qreal radius = box.height() / 2;
    const QPainterPath shape = paint::rounded(box, radius);
    QColor content = selected ? p.onAccent : p.ink;

    painter.save();
    // While disabled, the opacity dims everything up to `restore`, and the focus ring is drawn
    // after that.
    if (!isEnabled())
        painter.setOpacity(tokens::opacity::disabledContent);
    painter.fillPath(shape, selected ? p.accent : p.surface);
    // Only unselected chips get an outline; selected ones rely on the `accent` fill.
    if (!selected) {
        painter.setPen(QPen(p.outline, tokens::stroke::hairline));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(paint::rounded(paint::strokeRect(box, tokens::stroke::hairline), radius));
    }
    if (isEnabled())
        painter.fillPath(shape,
                         paint::stateLayer(content, isHovered(), isDown(), hasVisibleFocus()));

    qreal x = box.left();
    const qreal cy = box.center().y();
    if (_showsCheck() || !m_icon.isNull()) {
        // While the checkmark shows, it replaces the leading icon in the same place.
        const Icon icon = _showsCheck() ? Icon("check") : m_icon;
        icon.paint(painter, QRectF(x + _chipPadBeside, cy - _chipIcon / 2, _chipIcon, _chipIcon),
                   selected ? p.onAccent : p.inkMuted);
    } else if (m_dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*m_dot);
        // The dot's centre lies 12 + 5 = 17 pixels from the left edge.
        painter.drawEllipse(QPointF(x + _chipPad + _chipDot / 2, cy), _chipDot / 2, _chipDot / 2);
    }
    x += _leadingWidth();
    // The label fills the room between the same leading and trailing widths that `sizeHint` used.
    const qreal textWidth = box.right() - _trailingWidth() - x;
    painter.setFont(_chipFont());
    painter.setPen(content);
    painter.drawText(QRectF(x, box.top(), textWidth, box.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, paint::elided(painter, text(), textWidth));
    // As in `_trailingWidth`, the arrow is left out when a remove button takes the trailing room.
    if (m_dropdown && !m_remove) {
        Icon("arrow_drop_down")
            .paint(painter,
                   QRectF(box.right() - _chipPadBeside - _chipIcon, cy - _chipIcon / 2, _chipIcon,
                          _chipIcon),
                   selected ? p.onAccent : p.inkMuted);
    }
    painter.restore();
    if (hasVisibleFocus())
        paint::focusRing(painter, box, radius, p.accent);
}

// SegmentedButton

namespace {

// One segment of a SegmentedButton; `first` and `last` are set by `addSegment` and decide which
// ends are rounded.
class ChipSegment : public PaintedButton {
public:
    ChipSegment(const QString& label, const Icon& icon, QWidget* parent)
        : PaintedButton(parent), m_icon(icon) {
        setText(label);
        setCheckable(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    bool first = false;
    bool last = false;
    std::optional<QFont> face; // the label's own face instead of the interface font

    // A custom face keeps its own family and size, and only the weight is overridden.
    QFont labelFont(QFont::Weight weight) const {
        if (!face)
            return interFont(14, weight);
        QFont font = *face;
        font.setWeight(weight);
        return font;
    }

    // Hints the label plus 16 on each side, plus 18 + 8 with an icon.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(labelFont(QFont::Medium));
        qreal width = metrics.horizontalAdvance(text()) + 2 * 16;
        if (!m_icon.isNull())
            width += _chipIcon + 8;
        return {qCeil(width), tokens::size::segmentHeight};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        paint::prepare(painter);
        painter.setClipRegion(event->region());
        const SorvelPalette& p = SorvelPalette::of(this);
        const QRectF box = rect();
        const qreal radius = box.height() / 2;
        // Each segment draws its part of the pill: round ends on the first and last.
        QPainterPath shape;
        shape.addRect(box);
        // The pill is extended by twice the radius past every inner edge. Its rounded corners on
        // that side then fall outside the box, and the intersection stays square there. A single
        // segment is both first and last, so it rounds both ends.
        if (first || last) {
            QPainterPath pill = paint::rounded(
                box.adjusted(first ? 0 : -radius * 2, 0, last ? 0 : radius * 2, 0), radius);
            shape = shape.intersected(pill);
        }
        const bool selected = isChecked();
        const QColor content = selected ? p.onAccent : p.ink;
        painter.save();
        if (!isEnabled())
            painter.setOpacity(tokens::opacity::disabledContent);
        painter.fillPath(shape, selected ? p.accent : p.surface);
        if (isEnabled())
            painter.fillPath(shape,
                             paint::stateLayer(content, isHovered(), isDown(), hasVisibleFocus()));
        painter.setFont(labelFont(selected ? QFont::DemiBold : QFont::Medium));
        const QFontMetricsF metrics(painter.font());
        qreal contentWidth = metrics.horizontalAdvance(text());
        if (!m_icon.isNull())
            contentWidth += _chipIcon + 8;
        // The content is capped at the box width minus 16, so it stays centred with at least 8 on
        // each side.
        contentWidth = std::min(contentWidth, box.width() - 16);
        qreal x = box.center().x() - contentWidth / 2;
        if (!m_icon.isNull()) {
            m_icon.paint(painter, QRectF(x, box.center().y() - _chipIcon / 2, _chipIcon, _chipIcon),
                         content);
            x += _chipIcon + 8;
        }
        painter.setPen(content);
        const qreal textWidth = box.left() + box.width() - 8 - x;
        painter.drawText(QRectF(x, box.top(), textWidth, box.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         paint::elided(painter, text(), textWidth));
        // The outline of the whole pill and the dividers between segments.
        painter.setPen(QPen(p.outline, tokens::stroke::hairline));
        painter.setBrush(Qt::NoBrush);
        // Clipping to this segment's shape lets it draw just its own stretch of the shared
        // outline.
        painter.setClipPath(shape, Qt::IntersectClip);
        const QRectF outer = paint::strokeRect(box, tokens::stroke::hairline);
        // Each segment strokes the same extended pill as its fill, so the pieces join into one
        // outline.
        painter.drawPath(paint::rounded(
            outer.adjusted(first ? 0 : -radius * 2, 0, last ? 0 : radius * 2, 0), radius));
        // Every segment except the last draws the divider on its right edge.
        if (!last)
            painter.drawLine(QPointF(outer.right(), outer.top()),
                             QPointF(outer.right(), outer.bottom()));
        painter.restore();
        if (hasVisibleFocus()) {
            painter.setPen(QPen(p.accent, 2));
            // Clipping is turned off so the focus ring is not cut to the segment's shape.
            painter.setClipping(false);
            painter.drawPath(paint::rounded(paint::strokeRect(box.adjusted(1, 1, -1, -1), 2),
                                            first || last ? radius : 2));
        }
    }

    void keyPressEvent(QKeyEvent* event) override {
        auto* group = qobject_cast<SegmentedButton*>(parentWidget());
        if (group && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
            // In right-to-left layouts Left means forward: for Left in RTL, (false) != (true)
            // gives true.
            const bool forward =
                (event->key() == Qt::Key_Right) != (layoutDirection() == Qt::RightToLeft);
            const int next = group->currentIndex() + (forward ? 1 : -1);
            // At either end nothing moves, but the key is still accepted so focus does not leave
            // the group.
            if (next >= 0 && next < group->count()) {
                group->setCurrentIndex(next);
                group->segment(next)->setFocus(Qt::TabFocusReason);
            }
            event->accept();
            return;
        }
        PaintedButton::keyPressEvent(event);
    }

private:
    Icon m_icon;
};

} // namespace

SegmentedButton::SegmentedButton(QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)) {
    // Only one segment can be checked at a time.
    m_group->setExclusive(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // `idToggled` fires both for the segment that is unchecked and for the one that is checked.
    // Only the checked one is passed on, and its id is its index.
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            Q_EMIT currentIndexChanged(id);
    });
}

int SegmentedButton::addSegment(const QString& label, const Icon& icon) {
    auto* segment = new ChipSegment(label, icon, this);
    const int index = int(m_segments.size());
    // The previous last segment loses its round right end once a new segment follows it.
    if (!m_segments.isEmpty())
        static_cast<ChipSegment*>(m_segments.last())->last = false;
    segment->first = index == 0;
    segment->last = true;
    m_segments.append(segment);
    m_group->addButton(segment, index);
    layout()->addWidget(segment);
    // The first segment added is checked, so the group has a current index as soon as it has any
    // segment.
    if (index == 0)
        segment->setChecked(true);
    return index;
}

void SegmentedButton::setSegmentFont(int index, const QFont& font) {
    // Out-of-range indexes are ignored.
    if (index < 0 || index >= m_segments.size())
        return;
    auto* segment = static_cast<ChipSegment*>(m_segments[index]);
    segment->face = font;
    segment->updateGeometry();
    segment->update();
}

int SegmentedButton::count() const {
    return int(m_segments.size());
}

int SegmentedButton::currentIndex() const {
    return m_group->checkedId();
}

void SegmentedButton::setCurrentIndex(int index) {
    if (index >= 0 && index < count())
        m_segments[index]->setChecked(true);
}

QAbstractButton* SegmentedButton::segment(int index) const {
    // `value` returns nullptr for an out-of-range index.
    return m_segments.value(index);
}

QSize SegmentedButton::sizeHint() const {
    int width = 0;
    for (QAbstractButton* s : m_segments)
        width = std::max(width, s->sizeHint().width());
    // The widest segment times the count, so at the hinted width every segment gets equal room.
    // Widths of 70, 90 and 80 give 90 × 3 = 270.
    return {width * int(m_segments.size()), tokens::size::segmentHeight};
}
