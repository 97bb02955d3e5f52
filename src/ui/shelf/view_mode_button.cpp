/*
 * Implements the library's view switch: an IconButton whose glyph follows the settings'
 * libraryView, and a popup of ViewModeOption buttons, one per offered view, built afresh on each
 * open. m_popup holds the open popup. toggleMenu, choose and the _run coroutine each clear it, so
 * isMenuOpen turns false whether the menu is dismissed, a view is chosen or the popup ends by some
 * other route. Choosing writes the setting, and the settings' changed signal then updates the
 * button's glyph through _refresh.
 */
#include "shelf/view_mode_button.h"

#include "l10n/app_localizations.h"
#include "l10n/library_texts.h"
#include "shelf/shelf_metrics.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/tokens.h"
#include "widgets/button.h"
#include "widgets/label.h"
#include "widgets/paint.h"
#include "widgets/popup_menu.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

namespace viewMetrics = shelf_metrics::viewMode;

// One view of the menu: its icon over its label, the current one tinted `accent`.
class ViewModeOption : public PaintedButton {
public:
    // m_current is fixed at construction; each opening builds new options, so it never needs
    // updating.
    ViewModeOption(ShelfView view, const QString& label, bool current, QWidget* parent)
        : PaintedButton(parent), m_view(view), m_current(current) {
        setText(label);
        setAccessibleName(label);
        setCheckable(true);
        setChecked(current);
        setFixedSize(viewMetrics::optionWidth, viewMetrics::optionHeight);
        setObjectName(QStringLiteral("view-mode-") + shelfViewName(view));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The paint order is current-view tint, then hover or press layer, then focus ring, then icon
    // and label on top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint::prepare(painter);
        const SorvelPalette& palette = SorvelPalette::of(this);
        const QRectF box = rect();
        // One content colour serves the icon, the label and the state layer, so the current
        // option's hover layer is also tinted with accent.
        const QColor content = m_current ? palette.accent : palette.ink;
        painter.setPen(Qt::NoPen);
        if (m_current) {
            painter.setBrush(withOpacity(palette.accent, tokens::opacity::indicator));
            painter.drawPath(paint::rounded(box, viewMetrics::optionRadius));
        }
        if (isHovered() || isDown()) {
            painter.setBrush(paint::stateLayer(content, isHovered(), isDown(), false));
            painter.drawPath(paint::rounded(box, viewMetrics::optionRadius));
        }
        if (hasFocus())
            paint::focusRing(painter, box, viewMetrics::optionRadius, palette.accent);
        const qreal icon = viewMetrics::iconSize;
        Icon(ViewModeButton::iconFor(m_view))
            .paint(painter, QRectF(box.center().x() - icon / 2, viewMetrics::iconTop, icon, icon),
                   content);
        painter.setFont(
            sorvelFont(m_current ? TextStyle::labelMediumEmphasized : TextStyle::bodySmall));
        painter.setPen(content);
        painter.drawText(QRectF(0, viewMetrics::labelTop, box.width(), viewMetrics::labelHeight),
                         Qt::AlignCenter, text());
    }

private:
    ShelfView m_view;
    bool m_current;
};

} // namespace

// settings is dereferenced in the initializer, so it must be non-null here. Later calls test
// m_settings because this QPointer becomes null if the settings object is deleted.
ViewModeButton::ViewModeButton(AppSettings* settings, const AppLocalizations* l10n,
                               QList<ShelfView> offered, QWidget* parent)
    : QWidget(parent), m_settings(settings), m_l10n(l10n), m_offered(std::move(offered)),
      m_button(new IconButton(Icon(iconFor(settings->libraryView())),
                              l10n->libraryTexts().viewMode(), this)) {
    m_button->setObjectName(QStringLiteral("view-mode"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button);
    connect(m_button, &QAbstractButton::clicked, this, &ViewModeButton::toggleMenu);
    connect(settings, &AppSettings::changed, this, &ViewModeButton::_refresh);
}

// The return after the switch covers values outside the three enumerators.
const char* ViewModeButton::iconFor(ShelfView view) {
    switch (view) {
    case ShelfView::grid:
        return "grid_view";
    case ShelfView::list:
        return "view_list";
    case ShelfView::collections:
        return "folder_open";
    }
    return "grid_view";
}

void ViewModeButton::_refresh() {
    if (m_settings)
        m_button->setGlyph(Icon(iconFor(m_settings->libraryView())));
}

void ViewModeButton::toggleMenu() {
    // A second press while the menu is open closes it and returns.
    if (m_popup) {
        m_popup->dismiss();
        m_popup = nullptr;
        return;
    }
    auto* popup = new AnchoredPopup(m_button);
    popup->setAlignEnd(true);
    // content has no parent until setContent; the options are parented to it, so they go with the
    // popup's content.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(tokens::space::m, tokens::space::xs, tokens::space::m,
                               tokens::space::xs);
    column->setSpacing(0);
    auto* caption = new Label(m_l10n->libraryTexts().showLibraryAs(), TextStyle::bodySmall,
                              ColorRole::inkMuted);
    caption->setWordWrap(false);
    column->addWidget(caption);
    column->addSpacing(viewMetrics::captionGap);
    auto* row = new QHBoxLayout;
    row->setSpacing(viewMetrics::optionSpacing);
    // The current view is read once, so the options do not follow a setting changed while the menu
    // is open.
    const ShelfView current = m_settings->libraryView();
    for (ShelfView view : m_offered) {
        QString label;
        // There is no default branch, so a value outside the three cases gets an empty label.
        switch (view) {
        case ShelfView::list:
            label = m_l10n->libraryTexts().viewList();
            break;
        case ShelfView::grid:
            label = m_l10n->libraryTexts().viewGrid();
            break;
        case ShelfView::collections:
            label = m_l10n->collections();
            break;
        }
        auto* option = new ViewModeOption(view, label, view == current, content);
        connect(option, &QAbstractButton::clicked, this, [this, view] { choose(view); });
        row->addWidget(option);
    }
    column->addLayout(row);
    popup->setContent(content);
    // m_popup is set before open and _run, so isMenuOpen is already true while the popup is
    // showing.
    m_popup = popup;
    popup->open();
    // The coroutine runs until its first co_await and then returns here; it resumes when the popup
    // ends and clears m_popup.
    _run(this, popup);
}

void ViewModeButton::choose(ShelfView view) {
    if (m_popup) {
        // The view is passed as an int result, and m_popup is cleared at once, so isMenuOpen is
        // false immediately rather than after _run resumes.
        m_popup->finish(QVariant(int(view)));
        m_popup = nullptr;
    }
    // The setting is written even when no menu is open, so choose also works when called directly.
    if (m_settings)
        m_settings->setLibraryView(view);
}

QCoro::Task<> ViewModeButton::_run(QPointer<ViewModeButton> self, QPointer<AnchoredPopup> popup) {
    co_await popup->result();
    // Both checks are needed: the button may be gone by the time the popup ends, and m_popup may
    // already point to a newer popup that must not be cleared.
    if (self && self->m_popup == popup)
        self->m_popup = nullptr;
}
