/*
 * A floating bar of three painted buttons (highlight, reference, copy), each an icon above a small
 * label, calling the matching callback from Actions when clicked. The bar starts hidden. showAt
 * works out its rectangle from the parent window's size and the selection points through
 * placement, then shows and raises it. An event filter on every button handles Escape (hide, then
 * the dismiss callback) and lets Left and Right move focus around the buttons. The bar paints only
 * its rounded inverse-surface background, with a floating shadow attached at construction.
 */
#include "reader/selection_bar.h"

#include "reader/reader_metrics.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/floating_shadow.h"
#include "widgets/paint.h"
#include "widgets/painted_button.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace rm = reader_metrics;

namespace {

// One action of the bar: an icon above a small label, both in `onInverseSurface`.
class SelectionButton : public PaintedButton {
public:
    SelectionButton(const Icon& icon, const QString& label, QWidget* parent)
        : PaintedButton(parent), m_icon(icon) {
        setText(label);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
    }

    // Width is the wider of the icon and the label text. Height stacks icon, gap and one text
    // line. Both get padding on each side.
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF metrics(_font());
        const qreal width =
            std::max<qreal>(rm::selectionButtonIcon, metrics.horizontalAdvance(text()));
        const qreal height = rm::selectionButtonIcon + rm::selectionButtonGap + metrics.height();
        return QSize(qCeil(width) + 2 * rm::selectionButtonPaddingH,
                     qCeil(height) + 2 * rm::selectionButtonPaddingV);
    }

protected:
    // Draws the hover/press/focus state layer first, then centres the icon-and-label stack
    // vertically: top is the box centre minus half the stack height. The icon is centred
    // horizontally, and the label sits one gap below it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& p = SorvelPalette::of(this);
        const QColor content = p.onInverseSurface;
        const QRectF box = rect();
        painter.fillPath(paint::rounded(box, rm::selectionButtonRadius),
                         paint::stateLayer(content, isHovered(), isDown(), hasVisibleFocus()));
        const QFontMetricsF metrics(_font());
        const qreal height = rm::selectionButtonIcon + rm::selectionButtonGap + metrics.height();
        const qreal top = box.center().y() - height / 2;
        m_icon.paint(painter,
                     QRectF(box.center().x() - rm::selectionButtonIcon / 2.0, top,
                            rm::selectionButtonIcon, rm::selectionButtonIcon),
                     content);
        painter.setFont(_font());
        painter.setPen(content);
        painter.drawText(QRectF(box.left(), top + rm::selectionButtonIcon + rm::selectionButtonGap,
                                box.width(), metrics.height()),
                         Qt::AlignHCenter | Qt::AlignTop, text());
    }

private:
    // Used both for measuring in sizeHint and for drawing, so the hint matches what is painted.
    [[nodiscard]] static QFont _font() { return sorvelFont(TextStyle::labelSmall); }
    Icon m_icon;
};

} // namespace

SelectionBar::SelectionBar(QWidget* window, QString highlightText, QString referenceText,
                           QString copyText, Actions actions)
    : QWidget(window), m_dismiss(std::move(actions.dismiss)) {
    setObjectName(QStringLiteral("selectionBar"));
    // Mouse events on the bar are not passed on to the parent window.
    setAttribute(Qt::WA_NoMousePropagation);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(rm::selectionBarPadding, 0, rm::selectionBarPadding, 0);
    row->setSpacing(0);
    // items and calls are parallel arrays: entry i pairs an icon and label with its callback, and
    // the loop's count of 3 matches both.
    const std::pair<Icon, QString> items[] = {{Icon("border_color"), highlightText},
                                              {Icon("format_quote"), referenceText},
                                              {Icon("content_copy"), copyText}};
    const std::function<void()> calls[] = {actions.highlight, actions.reference, actions.copy};
    for (int i = 0; i < 3; ++i) {
        auto* button = new SelectionButton(items[i].first, items[i].second, this);
        // The callback is copied into the lambda, and an empty function is simply skipped on
        // click.
        const std::function<void()> call = calls[i];
        connect(button, &QAbstractButton::clicked, this, [call] {
            if (call)
                call();
        });
        // Key presses on a focused button reach eventFilter through this filter.
        button->installEventFilter(this);
        row->addWidget(button);
        m_buttons.append(button);
    }
    hide();
    FloatingShadow::attach(this, rm::selectionBarRadius);
}

// Width adds up the buttons' hints plus padding on both sides. Height is the tallest button, but
// never below the minimum bar height.
QSize SelectionBar::sizeHint() const {
    int width = 2 * rm::selectionBarPadding;
    int height = rm::selectionBarMinHeight;
    for (PaintedButton* button : m_buttons) {
        width += button->sizeHint().width();
        height = std::max(height, button->sizeHint().height());
    }
    return {width, height};
}

// The usable area is the window inset by the margin on every side and by topInset at the top.
// Width shrinks to the area's width but stays at least 1.
QRect SelectionBar::placement(QSize windowSize, int topInset, QSize barSize, QPoint primary,
                              std::optional<QPoint> secondary) {
    const QRect area(rm::selectionBarMargin, rm::selectionBarMargin + topInset,
                     windowSize.width() - 2 * rm::selectionBarMargin,
                     windowSize.height() - 2 * rm::selectionBarMargin - topInset);
    // Shrunk to fit a narrow window.
    const QSize size(std::min(barSize.width(), std::max(1, area.width())), barSize.height());
    // Centres the bar on primary, kept inside the area. With an area spanning x 10..389 and a bar
    // 200 wide, primary x 50 gives −50, clamped to 10. The max keeps the upper bound at or above
    // the lower one when the area is narrower than the bar, as std::clamp requires.
    const int x = std::clamp(primary.x() - size.width() / 2, area.left(),
                             std::max(area.left(), area.right() + 1 - size.width()));
    int y = 0;
    // The bar goes above primary when there is enough room there, otherwise below secondary, or
    // below primary when there is no secondary point.
    if (primary.y() - area.top() >= rm::selectionBarRoomAbove) {
        y = primary.y() - rm::selectionBarGapAbove - size.height();
    } else {
        const QPoint below = secondary.value_or(primary);
        y = below.y() + rm::selectionBarGapBelow;
    }
    // The max again keeps the clamp range valid. When the area is shorter than the bar, the bar is
    // pinned to the area's top.
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    return QRect(QPoint(x, y), size);
}

void SelectionBar::showAt(QPoint primary, std::optional<QPoint> secondary) {
    QWidget* window = parentWidget();
    if (!window)
        return;
    setGeometry(placement(window->size(), 0, sizeHint(), primary, secondary));
    show();
    raise();
}

// Does nothing when there are no buttons.
void SelectionBar::focusFirst() {
    if (!m_buttons.isEmpty())
        m_buttons.first()->setFocus(Qt::TabFocusReason);
}

// index is -1 for a watched object that isn't a button. Escape is handled either way, but the
// arrows only for buttons. With three buttons, Left on index 0 gives (0 − 1 + 3) % 3 = 2, wrapping
// to the last one.
bool SelectionBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const qsizetype index = m_buttons.indexOf(static_cast<PaintedButton*>(watched));
    if (key->key() == Qt::Key_Escape) {
        hide();
        if (m_dismiss)
            m_dismiss();
        return true;
    }
    if (index >= 0 && (key->key() == Qt::Key_Left || key->key() == Qt::Key_Right)) {
        const qsizetype step = key->key() == Qt::Key_Right ? 1 : -1;
        const qsizetype count = m_buttons.size();
        m_buttons[(index + step + count) % count]->setFocus(Qt::TabFocusReason);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Only the background is painted here, and the buttons paint themselves over it.
void SelectionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& p = SorvelPalette::of(this);
    const QRectF box = rect();
    painter.fillPath(paint::rounded(box, rm::selectionBarRadius), p.inverseSurface);
}
