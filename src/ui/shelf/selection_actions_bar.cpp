/*
 * Builds the floating bar of actions on a selection, and the sheet that picks a reading state for
 * it. The constructor makes one SelectionBarAction per action, each with equal stretch in a single
 * row, and each forwards its click to the matching callback. The add-to-collection button is made
 * only when that callback is set. The bar watches its parent's resize events, centres itself at
 * the parent's bottom each time and raises itself above its siblings; occupiedHeight reports the
 * space it takes while it is visible. pickReadingState turns the shelf's state order into coloured
 * sheet options and awaits the user's choice.
 */
#include "shelf/selection_actions_bar.h"

#include "l10n/app_localizations.h"
#include "l10n/library_texts.h"
#include "l10n/reading_state_l10n.h"
#include "shelf/shelf_metrics.h"
#include "shelf/shelf_parts.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/dialog.h"
#include "widgets/icon.h"
#include "widgets/paint.h"
#include "widgets/painted_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

namespace {

namespace barMetrics = shelf_metrics::selectionBar;

// One action of the bar: an icon over a short label, in one colour.
class SelectionBarAction : public PaintedButton {
public:
    SelectionBarAction(Icon icon, const QString& label, bool destructive, QWidget* parent)
        : PaintedButton(parent), m_icon(std::move(icon)), m_destructive(destructive) {
        setText(label);
        setAccessibleName(label);
        // The label is cut on narrow windows: the whole of it shows on hover.
        setToolTip(label);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The height stacks the icon, the gap, one label line and padding above and below. The width
    // is only a preference: the Expanding policy lets the layout share the bar's width evenly
    // among the actions.
    [[nodiscard]] QSize sizeHint() const override {
        return {barMetrics::actionWidth, barMetrics::actionIconSize + barMetrics::actionLabelGap +
                                             barMetrics::actionLabelHeight +
                                             2 * barMetrics::actionPaddingV};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        // A destructive action (delete) uses the abandoned state's colour for its icon, label and
        // hover layer; the others use ink.
        const QColor color =
            m_destructive ? palette.stateColor(ReadingState::abandoned) : palette.ink;
        const QRectF box = rect();
        // A resting action paints no background; the state layer appears only while it is hovered
        // or pressed.
        if (isHovered() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(paint::stateLayer(color, isHovered(), isDown(), false));
            painter.drawPath(paint::rounded(box, barMetrics::actionRadius));
        }
        if (hasFocus())
            paint::focusRing(painter, box, barMetrics::actionRadius, palette.accent);
        const int icon = barMetrics::actionIconSize;
        const int top = barMetrics::actionPaddingV;
        // The icon is centred horizontally below the top padding; for example, a 24 px icon on an
        // 80 px wide action starts at x = 28.
        m_icon.paint(painter, QRectF(box.center().x() - icon / 2.0, top, icon, icon), color);
        painter.setFont(sorvelFont(TextStyle::bodySmall));
        painter.setPen(color);
        const int inset = barMetrics::actionLabelInset;
        // The label goes below the icon and gap, inset on both sides and elided to that inner
        // width, so a long translation ends in an ellipsis instead of running into its neighbours.
        painter.drawText(QRectF(box.left() + inset, top + icon + barMetrics::actionLabelGap,
                                box.width() - 2 * inset, barMetrics::actionLabelHeight),
                         Qt::AlignCenter, paint::elided(painter, text(), box.width() - 2 * inset));
    }

private:
    Icon m_icon;
    bool m_destructive;
};

} // namespace

SelectionActionsBar::SelectionActionsBar(Actions actions, const AppLocalizations* l10n,
                                         QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("selection-actions"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(tokens::space::s, barMetrics::paddingV, tokens::space::s,
                               barMetrics::paddingV);
    layout->setSpacing(0);
    const auto add = [&](const char* icon, const QString& label, bool destructive,
                         std::function<void()> action, const char* name) {
        auto* button = new SelectionBarAction(Icon(icon), label, destructive, this);
        button->setObjectName(QLatin1String(name));
        // The lambda holds its own copy of the callback, so the Actions value may go away after
        // construction; an empty callback is skipped.
        connect(button, &QAbstractButton::clicked, this, [action] {
            if (action)
                action();
        });
        layout->addWidget(button, 1);
    };
    add("bookmark_border", l10n->changeStatus(), false, actions.changeState, "selection-state");
    if (actions.addToCollection)
        add("create_new_folder", l10n->addToCollection(), false, actions.addToCollection,
            "selection-collection");
    add("refresh", l10n->reconvert(), false, actions.reconvert, "selection-reconvert");
    add("file_download", l10n->libraryTexts().download(), false, actions.download,
        "selection-download");
    add("delete_outline", l10n->deleteLabel(), true, actions.deleteSelected, "selection-delete");
    // The constructor dereferences parent here, so the bar needs one. The filter lets the bar
    // follow each resize of its parent.
    parent->installEventFilter(this);
    _place();
}

// Zero while hidden, so the screen keeps no bottom space for a bar that is not shown.
int SelectionActionsBar::occupiedHeight() const {
    return isVisible() ? sizeHint().height() + barMetrics::bottomMargin : 0;
}

void SelectionActionsBar::_place() {
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    const int height = sizeHint().height();
    // The bar is the parent's width less a side margin on each side, capped at maxWidth. For
    // example, with a 600 px parent, 16 px margins and a 480 px cap, the width is 480 and x is 60.
    // The width passed to setGeometry is clamped at zero.
    const int width = std::min(parent->width() - 2 * barMetrics::sideMargin, barMetrics::maxWidth);
    setGeometry((parent->width() - width) / 2, parent->height() - barMetrics::bottomMargin - height,
                std::max(0, width), height);
    // raise keeps the bar above the content that shares its parent.
    raise();
}

bool SelectionActionsBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    // Returning false lets the parent still handle its own resize.
    return false;
}

void SelectionActionsBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint::prepare(painter);
    const SorvelPalette& palette = SorvelPalette::of(this);
    // The half-pixel inset puts the hairline on pixel centres so it is not clipped at the edges;
    // half the height as the radius gives rounded pill ends.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    painter.setPen(QPen(palette.outline, tokens::stroke::hairline));
    painter.setBrush(palette.surface);
    painter.drawPath(paint::rounded(box, radius));
}

QCoro::Task<std::optional<ReadingState>> pickReadingState(QWidget* context,
                                                          const AppLocalizations* l10n) {
    const SorvelPalette& palette = SorvelPalette::of(context);
    // names is read in step with shelfStateOrder(), one entry per state. That order must not hold
    // more than these five states, and each name becomes the option's object name.
    static const char* const names[] = {"notStarted", "want", "reading", "read", "abandoned"};
    QList<SheetOption> options;
    int index = 0;
    for (ReadingState state : shelfStateOrder()) {
        // The option's value is the state as an int; it is cast back to ReadingState after the
        // pick.
        SheetOption option{ReadingStateL10n::label(state, *l10n), int(state)};
        option.dot = palette.stateColor(state);
        option.objectName = QStringLiteral("selection-state-") + QLatin1String(names[index++]);
        options.append(option);
    }
    const std::optional<QVariant> chosen =
        co_await BottomSheet::pick(context, l10n->changeStatus(), options, true);
    // A dismissed sheet yields an empty optional, which is passed on as "no state".
    if (!chosen)
        co_return std::optional<ReadingState>();
    co_return std::optional<ReadingState>(static_cast<ReadingState>(chosen->toInt()));
}
