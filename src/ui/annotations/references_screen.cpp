/*
 * Shows the user's works and rebuilds the whole body in _refresh. A rebuild happens when
 * annotations or locale change, when the width crosses the wide breakpoint, and when the selection
 * changes. On a wide window a fixed-width list sits beside the selected work's WorkView or a
 * prompt to choose one. On a narrow window a tap pushes a WorkView page through the navigator. Old
 * bodies are discarded later, the list's scroll position is carried over, and a WorkView still
 * showing the selected work is detached and reused.
 */
#include "annotations/references_screen.h"

#include "annotations/annotation_parts.h"
#include "annotations/new_work_dialog.h"
#include "annotations/work_view.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_controller.h"
#include "l10n/reference_texts.h"
#include "platform/detached_task.h"
#include "state/annotations_controller.h"
#include "state/settings.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/brand_app_bar.h"
#include "widgets/button.h"
#include "widgets/discard.h"
#include "widgets/label.h"
#include "widgets/surfaces.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace {

// Pixel width of the list column on a wide window; the work view takes the remaining width.
constexpr int kReferencesListWidth = 320;

} // namespace

ReferencesScreen::ReferencesScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("references-screen"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(m_context.annotations, &AnnotationsController::changed, this,
            &ReferencesScreen::_refresh);
    connect(m_context.locale, &LocaleController::changed, this, &ReferencesScreen::_refresh);
    _refresh();
}

bool ReferencesScreen::isWide() const {
    // A width exactly at the breakpoint counts as wide.
    return width() >= tokens::wideBreakpoint;
}

void ReferencesScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses the breakpoint, not on every resize; m_builtWide holds
    // the layout last built.
    if (isWide() != m_builtWide)
        _refresh();
}

void ReferencesScreen::openWork(const QString& workId) {
    // Ids of works that don't exist are ignored in both layouts.
    if (!m_context.annotations->work(workId))
        return;
    if (isWide()) {
        m_selected = workId;
        _refresh();
        return;
    }
    // navigator.push may be unset, and then a narrow tap does nothing.
    if (m_context.navigator.push)
        m_context.navigator.push(new WorkView(m_context, workId, true, {}));
}

QCoro::Task<> ReferencesScreen::newWork() {
    // Passes a QPointer to itself so the coroutine can tell, after the dialog, whether the screen
    // still exists.
    return _newWork(this);
}

QCoro::Task<> ReferencesScreen::_newWork(QPointer<ReferencesScreen> self) {
    if (!self)
        co_return;
    auto shown = NewWorkDialog::show(
        self, self->m_context.annotations,
        self->m_context.settings->defaultCitationStyle(self->m_context.locale->languageCode()),
        &self->m_context.locale->l10n());
    const std::optional<Work> work = co_await shown;
    // On a narrow window the new work is neither selected nor opened.
    if (self && work && self->isWide()) {
        self->m_selected = work->id;
        self->_refresh();
    }
}

void ReferencesScreen::_refresh() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const ReferenceTexts texts = l10n.referenceTexts();
    const bool wide = isWide();
    m_builtWide = wide;
    // A selected work deleted elsewhere clears the selection, so the wide layout shows the choose
    // prompt again.
    if (m_selected && !m_context.annotations->work(*m_selected))
        m_selected.reset();
    // The view of the selected work is kept while it shows the same work (its choices stay).
    QPointer<WorkView> keptView = m_view;
    // The view is kept only when the window is wide, a work is selected and the view shows that
    // same work. Switching from work A to B discards A's view, and a new one is built below.
    if (keptView && (!wide || !m_selected || keptView->workId() != *m_selected))
        keptView = nullptr;
    if (keptView)
        keptView->setParent(nullptr);
    QScrollArea* previous =
        m_body ? m_body->findChild<QScrollArea*>(QStringLiteral("references-list")) : nullptr;
    discardLater(m_body);
    if (m_view && m_view != keptView) {
        discardLater(m_view);
    }
    m_view = keptView;

    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto openSection = m_context.navigator.openSection;
    column->addWidget(brandAppBar(
        m_body,
        [openSection] {
            if (openSection)
                openSection(section::profile);
        },
        &l10n));

    auto* list = new QWidget;
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 4, 8, 0);
    auto* title = new Label(texts.myReferences(), TextStyle::headlineMedium, ColorRole::ink, list);
    title->setObjectName(QStringLiteral("references-title"));
    header->addWidget(title, 1);
    auto* add = new IconButton(Icon("add"), l10n.newProject(), list);
    add->setObjectName(QStringLiteral("references-new"));
    connect(add, &QAbstractButton::clicked, this,
            [this] { runDetached(newWork(), "references: new project"); });
    header->addWidget(add);
    listColumn->addLayout(header);

    auto* scroll = new QScrollArea(list);
    scroll->setObjectName(QStringLiteral("references-list"));
    carryScroll(previous, scroll);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* tiles = new QWidget;
    auto* tileColumn = new QVBoxLayout(tiles);
    tileColumn->setContentsMargins(0, 8, 0, 8);
    tileColumn->setSpacing(0);
    const QList<Work> works = m_context.annotations->works();
    if (works.isEmpty()) {
        auto* none = new Label(texts.noProjectsYet(), TextStyle::bodyMedium, ColorRole::inkMuted);
        none->setObjectName(QStringLiteral("references-empty"));
        none->setContentsMargins(24, 24, 24, 24);
        tileColumn->addWidget(none);
    }
    for (const Work& work : works) {
        // For example, 5 excerpts drawn from 2 distinct articles give workSubtitle(5, 2), because
        // the QSet collapses repeated article ids.
        const QList<Excerpt> excerpts = m_context.annotations->excerptsOf(work.id);
        QSet<QString> articles;
        for (const Excerpt& excerpt : excerpts)
            articles.insert(excerpt.articleId);
        auto* tile = new WorkTile(work, texts.workSubtitle(excerpts.size(), articles.size()),
                                  wide && m_selected == work.id);
        connect(tile, &QAbstractButton::clicked, this, [this, id = work.id] { openWork(id); });
        tileColumn->addWidget(tile);
    }
    tileColumn->addStretch(1);
    scroll->setWidget(tiles);
    listColumn->addWidget(scroll, 1);

    if (!wide) {
        column->addWidget(list, 1);
    } else {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        list->setFixedWidth(kReferencesListWidth);
        row->addWidget(list);
        row->addWidget(new Divider(Qt::Vertical, m_body));
        if (m_selected) {
            // m_view is set here only when it was kept above for the same work; otherwise a fresh
            // view is built.
            if (!m_view) {
                QPointer<ReferencesScreen> self(this);
                // The callback clears the selection through a QPointer, since the view may call it
                // after the screen is gone.
                m_view = new WorkView(m_context, *m_selected, false, [self] {
                    if (self) {
                        self->m_selected.reset();
                        self->_refresh();
                    }
                });
            }
            row->addWidget(m_view, 1);
            // Needed for a kept view, which became hidden when it was detached above.
            m_view->show();
        } else {
            auto* choose =
                new Label(texts.chooseProject(), TextStyle::bodyLarge, ColorRole::inkMuted, m_body);
            choose->setObjectName(QStringLiteral("references-choose"));
            choose->setAlignment(Qt::AlignCenter);
            row->addWidget(choose, 1);
        }
        column->addLayout(row, 1);
    }
    m_layout->addWidget(m_body);
    m_body->show();
}
