/*
 * Builds the app's navigation from checkable painted buttons managed by NavigationDestinations,
 * which owns the selection. Clicks and arrow keys both go through setCurrentIndex and then emit
 * destinationSelected. NavigationRail stacks the destinations vertically under an optional leading
 * widget. FloatingNavigationBar lays them out horizontally in a pill that places itself at the
 * bottom centre of its parent on every parent resize. With blur on, the bar paints a blurred
 * low-resolution capture of the sibling widgets beneath it, then a glass tint and a hairline
 * outline.
 */
#include "widgets/navigation.h"

#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/floating_shadow.h"
#include "widgets/paint.h"
#include "widgets/painted_button.h"

#include <QBoxLayout>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <optional>

namespace {

constexpr int _navigationSideMargin = 16;
constexpr int _navigationBottomMargin = 12;
constexpr int _navigationBarMaxWidth = 640;
constexpr int _navigationCaptureScale = 4; // the blur is computed at a quarter of the resolution

// One destination: the indicator pill with the icon, the label under it.
class NavigationDestination : public PaintedButton {
public:
    NavigationDestination(const NavigationItem& item, bool rail, QWidget* parent)
        : PaintedButton(parent), m_item(item), m_rail(rail) {
        setText(item.label);
        setCheckable(true);
        if (!item.objectName.isEmpty())
            setObjectName(item.objectName);
        // A rail's destinations keep their width, while a bar's share the width between them.
        setSizePolicy(rail ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override {
        // On a rail a destination is the rail's width by 64 high; on a bar it is 64 wide by 56
        // high.
        return {m_rail ? tokens::size::navigationRailWidth : 64, m_rail ? 64 : 56};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        paint::prepare(painter);
        painter.setClipRegion(event->region());
        const SorvelPalette& p = SorvelPalette::of(this);
        const bool selected = isChecked();
        const QColor content = selected ? p.accentInk : p.inkMuted;
        const qreal iw = tokens::size::navigationIndicatorWidth;
        const qreal ih = tokens::size::navigationIndicatorHeight;
        const QFont font = interFont(12, selected ? QFont::Bold : QFont::Medium);
        const qreal labelHeight = QFontMetricsF(font).height();
        // The pill, a 4-pixel gap and the label form one block centred vertically in the button.
        const qreal blockHeight = ih + 4 + labelHeight;
        const qreal top = (height() - blockHeight) / 2;
        const QRectF pill(width() / 2.0 - iw / 2, top, iw, ih);
        const QPainterPath pillPath = paint::rounded(pill, ih / 2);
        if (selected)
            painter.fillPath(pillPath, withOpacity(p.accent, tokens::opacity::indicator));
        // The keyboard focus is only ever on the selected destination (the arrow keys select);
        // a ring elsewhere would show two destinations as chosen.
        const bool ring = selected && hasVisibleFocus();
        if (isEnabled())
            painter.fillPath(pillPath, paint::stateLayer(content, isHovered(), isDown(), ring));
        if (ring)
            paint::focusRing(painter, pill, ih / 2, p.accent);
        // The selected icon is used only when one was given; otherwise the plain icon is drawn in
        // the selected colour.
        const Icon& icon =
            selected && !m_item.selectedIcon.isNull() ? m_item.selectedIcon : m_item.icon;
        const qreal s = tokens::size::icon;
        icon.paint(painter, QRectF(pill.center() - QPointF(s / 2, s / 2), QSizeF(s, s)), content);
        painter.setFont(font);
        painter.setPen(content);
        // The 2-pixel side inset keeps elided labels off the button's edges.
        const QRectF labelRect(2, pill.bottom() + 4, width() - 4, labelHeight);
        painter.drawText(labelRect, Qt::AlignHCenter | Qt::AlignVCenter,
                         paint::elided(painter, text(), labelRect.width()));
    }

    void keyPressEvent(QKeyEvent* event) override {
        // The destinations move with the arrow keys (a button alone would move the focus along
        // the Tab chain).
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Home:
        case Qt::Key_End:
            // Ignored keys travel up to the parent NavigationDestinations, whose keyPressEvent
            // moves the selection.
            event->ignore();
            return;
        default:
            PaintedButton::keyPressEvent(event);
        }
    }

    // Without this override a click would uncheck the selected destination; the check changes only
    // through setCurrentIndex.
    void nextCheckState() override {
        // Selection is decided by the owner through destinationSelected.
    }

private:
    NavigationItem m_item;
    bool m_rail;
};

} // namespace

// NavigationDestinations

NavigationDestinations::NavigationDestinations(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), m_orientation(orientation),
      m_layout(new QBoxLayout(
          orientation == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, this)) {
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(orientation == Qt::Vertical ? 4 : 0);
}

void NavigationDestinations::setItems(const QList<NavigationItem>& items) {
    // Old buttons are deleted at once, together with their clicked connections, whose captured
    // indices no longer apply.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    // What is left is the rail's closing stretch: a new one comes with the new items.
    while (QLayoutItem* item = m_layout->takeAt(0))
        delete item;
    const bool rail = m_orientation == Qt::Vertical;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new NavigationDestination(items[i], rail, this);
        m_layout->addWidget(button);
        m_buttons.append(button);
        // The lambda captures the loop position, so each button reports its index in this list.
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            setCurrentIndex(i);
            Q_EMIT destinationSelected(i);
        });
    }
    if (rail)
        m_layout->addStretch(1);
    // Keeps the previous selection while it still exists, else takes the nearest valid index. For
    // example, current 3 with two new items selects 1, and no items gives -1, which checks
    // nothing.
    setCurrentIndex(std::min(std::max(m_current, 0), int(m_buttons.size()) - 1));
}

void NavigationDestinations::keyPressEvent(QKeyEvent* event) {
    // -1 when the focus is not on one of the buttons; such keys then get QWidget's default
    // handling.
    const qsizetype focused = m_buttons.indexOf(qobject_cast<QAbstractButton*>(focusWidget()));
    std::optional<qsizetype> next;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Left:
        next = focused - 1;
        break;
    case Qt::Key_Down:
    case Qt::Key_Right:
        next = focused + 1;
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = m_buttons.size() - 1;
        break;
    default:
        break;
    }
    // Any modifier other than the keypad flag, for example Ctrl+Right, leaves the key unhandled.
    if (!next || focused < 0 || event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    // The arrow keys select, as on a tab bar: the focus follows the selection.
    const int index = int(std::clamp<qsizetype>(*next, 0, m_buttons.size() - 1));
    if (index == m_current)
        return;
    setCurrentIndex(index);
    Q_EMIT destinationSelected(index);
}

int NavigationDestinations::count() const {
    return int(m_buttons.size());
}

void NavigationDestinations::setCurrentIndex(int index) {
    m_current = index;
    // One Tab stop, the selected destination; a focus left on another moves to it.
    auto* focused = qobject_cast<PaintedButton*>(window()->focusWidget());
    // A focus outside the destinations is left alone, so a selection made from code never takes
    // the focus away from elsewhere.
    const bool moveFocus =
        focused && m_buttons.contains(focused) && m_buttons.indexOf(focused) != index;
    // The new button takes the focus with a reason that matches whether the old focus was shown,
    // so a keyboard user keeps a visible ring.
    const bool visible = moveFocus && focused->hasVisibleFocus();
    for (int i = 0; i < m_buttons.size(); ++i) {
        m_buttons[i]->setChecked(i == index);
        // Only the selected button accepts Tab focus; the others take focus by click only, which
        // makes the group a single Tab stop.
        m_buttons[i]->setFocusPolicy(i == index ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // index can be -1 after setItems with no items; the bounds check then skips the focus move.
    if (moveFocus && index >= 0 && index < m_buttons.size())
        m_buttons[index]->setFocus(visible ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

QAbstractButton* NavigationDestinations::button(int index) const {
    // QList::value answers null for an index out of range.
    return m_buttons.value(index);
}

// NavigationRail

NavigationRail::NavigationRail(QWidget* parent)
    : QWidget(parent), m_destinations(new NavigationDestinations(Qt::Vertical, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(12);
    layout->addWidget(m_destinations, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    connect(m_destinations, &NavigationDestinations::destinationSelected, this,
            &NavigationRail::destinationSelected);
}

void NavigationRail::setItems(const QList<NavigationItem>& items) {
    m_destinations->setItems(items);
}

int NavigationRail::currentIndex() const {
    return m_destinations->currentIndex();
}

void NavigationRail::setCurrentIndex(int index) {
    m_destinations->setCurrentIndex(index);
}

void NavigationRail::setLeading(QWidget* widget) {
    // The old leading widget is deleted later, and the new one goes to the top of the layout,
    // centred, above the destinations.
    if (m_leading)
        m_leading->deleteLater();
    m_leading = widget;
    if (widget)
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, widget, 0, Qt::AlignHCenter);
}

QSize NavigationRail::sizeHint() const {
    return {tokens::size::navigationRailWidth, 400};
}

void NavigationRail::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), SorvelPalette::of(this).surface);
}

// FloatingNavigationBar

FloatingNavigationBar::FloatingNavigationBar(QWidget* parent)
    : QWidget(parent), m_destinations(new NavigationDestinations(Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("floating-nav"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(m_destinations);
    connect(m_destinations, &NavigationDestinations::destinationSelected, this,
            &FloatingNavigationBar::destinationSelected);
    // Watching the parent's resizes keeps the bar in place, so the constructor needs a non-null
    // parent.
    parent->installEventFilter(this);
    FloatingShadow::attach(this, tokens::size::navigationBarHeight / 2.0);
    _place();
    // raise puts the bar above the siblings created before it, and that stacking order also
    // decides what _behind captures beneath it.
    raise();
}

void FloatingNavigationBar::setItems(const QList<NavigationItem>& items) {
    m_destinations->setItems(items);
}

int FloatingNavigationBar::currentIndex() const {
    return m_destinations->currentIndex();
}

void FloatingNavigationBar::setCurrentIndex(int index) {
    m_destinations->setCurrentIndex(index);
}

void FloatingNavigationBar::setBlurBehind(bool blur) {
    m_blur = blur;
    update();
}

// The height the bar covers at the parent's bottom, margin included, for content that must not sit
// under it.
int FloatingNavigationBar::occupiedHeight() const {
    return tokens::size::navigationBarHeight + _navigationBottomMargin;
}

void FloatingNavigationBar::_place() {
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    const int h = tokens::size::navigationBarHeight;
    // Uses the parent's width minus 16 on each side, capped at 640, and centres it. A 400-wide
    // parent gives 368 at x 16, and a 1000-wide one gives 640 at x 180. The bar's bottom sits 12
    // above the parent's bottom, and a width below zero becomes zero.
    const int w = std::min(_navigationBarMaxWidth, parent->width() - 2 * _navigationSideMargin);
    setGeometry((parent->width() - w) / 2, parent->height() - _navigationBottomMargin - h,
                std::max(0, w), h);
}

bool FloatingNavigationBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

QImage FloatingNavigationBar::_behind(qreal dpr) const {
    QWidget* parent = parentWidget();
    // The blur spreads each pixel about two sigmas, so content that far outside the bar is
    // captured too and can bleed into its edges.
    const int reach = qCeil(tokens::blur::glassSigma * 2);
    const QRect area =
        geometry().adjusted(-reach, -reach, reach, reach).intersected(parent->rect());
    // At a device pixel ratio of 2 the scale is 0.5 image pixels per logical pixel, a quarter of
    // the device resolution on each side.
    const qreal scale = dpr / _navigationCaptureScale;
    QImage image(qMax(1, qCeil(area.width() * scale)), qMax(1, qCeil(area.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    // The background colour shows wherever no sibling covers the area.
    image.fill(SorvelPalette::of(this).background);
    QPainter painter(&image);
    painter.scale(scale, scale);
    painter.translate(-area.topLeft());
    // What lies behind: the siblings under the bar (not its own shadow), in stacking order.
    for (QObject* child : parent->children()) {
        if (child == this)
            break;
        auto* sibling = qobject_cast<QWidget*>(child);
        if (!sibling || !sibling->isVisible() || qobject_cast<FloatingShadow*>(sibling) ||
            sibling->isWindow() || !sibling->geometry().intersects(area))
            continue;
        // The area in the sibling's own coordinates, clipped to the sibling, so only the
        // overlapping part is rendered.
        const QRect source = area.translated(-sibling->pos()).intersected(sibling->rect());
        painter.save();
        painter.translate(sibling->pos());
        sibling->render(&painter, source.topLeft(), QRegion(source),
                        QWidget::DrawWindowBackground | QWidget::DrawChildren);
        painter.restore();
    }
    painter.end();
    // Sigma is scaled with the image so the blur keeps the same size in logical pixels.
    paint::blur(image, tokens::blur::glassSigma * scale);
    image.setDevicePixelRatio(scale);
    // Keep only the part under the bar.
    return image.copy(QRect(QPointF((geometry().topLeft() - area.topLeft()) * scale).toPoint(),
                            (QSizeF(size()) * scale).toSize()));
}

void FloatingNavigationBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint::prepare(painter);
    painter.setClipRegion(event->region());
    const SorvelPalette& p = SorvelPalette::of(this);
    const QRectF box = rect();
    const qreal radius = box.height() / 2;
    const QPainterPath shape = paint::rounded(box, radius);
    painter.save();
    painter.setClipPath(shape, Qt::IntersectClip);
    // With no parent there is nothing behind to capture, and only the tint is drawn.
    if (m_blur && parentWidget()) {
        const qreal dpr = devicePixelRatioF();
        QImage behind = _behind(dpr);
        // drawImage stretches the low-resolution capture over the whole bar.
        painter.drawImage(box, behind);
    }
    // The glass tint is filled over the capture inside the same clip, so both stay within the
    // pill.
    painter.fillPath(shape, p.surfaceGlass);
    painter.restore();
    painter.setPen(QPen(p.outline, tokens::stroke::hairline));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(paint::rounded(paint::strokeRect(box, tokens::stroke::hairline), radius));
}
