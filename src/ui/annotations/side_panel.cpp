/*
 * Shows a fixed-width panel listing the current work's excerpts, newest first; the current work is
 * the last one used, else the first. _refresh rebuilds the whole body. Change signals from
 * annotations, settings and locale go through _refreshWhenShown, which marks the panel stale and
 * rebuilds only when it is visible and its signature differs; a hidden panel catches up in
 * showEvent. Cards are created in batches of cardsPerStep as the list nears its end. Picking
 * another work from the popup only writes the last work id into settings.
 */
#include "annotations/side_panel.h"

#include "annotations/annotation_parts.h"
#include "l10n/app_localizations.h"
#include "l10n/locale_controller.h"
#include "l10n/reference_texts.h"
#include "platform/detached_task.h"
#include "reading/citation.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/discard.h"
#include "widgets/label.h"
#include "widgets/popup_menu.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <vector>

SidePanel::SidePanel(ScreenContext context, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_onClose(std::move(onClose)),
      m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("side-panel"));
    setFixedWidth(panelWidth);
    // The 1-pixel left margin keeps the body off the outline that paintEvent draws at x = 0.
    m_layout->setContentsMargins(1, 0, 0, 0);
    m_layout->setSpacing(0);
    connect(m_context.annotations, &AnnotationsController::changed, this, &SidePanel::_refreshWhenShown);
    connect(m_context.settings, &AppSettings::changed, this, &SidePanel::_refreshWhenShown);
    connect(m_context.locale, &LocaleController::changed, this, &SidePanel::_refreshWhenShown);
    _refresh();
}

void SidePanel::_refreshWhenShown() {
    // Stale stays set while the panel is hidden, so showEvent knows it must compare signatures.
    m_stale = true;
    if (isVisible() && _signature() != m_shownSignature)
        _refresh();
}

void SidePanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // When m_stale is false, nothing changed since the last build, and no signature is computed.
    if (m_stale && _signature() != m_shownSignature)
        _refresh();
}

// What the panel shows, in short: the language, the work, its excerpts and the emphasised one.
// A highlight or another work's excerpt changes nothing here.
QString SidePanel::_signature() const {
    QString signature = m_context.locale->languageCode();
    const std::optional<Work> work = currentWork(m_context.annotations, m_context.settings);
    if (!work)
        return signature;
    // The string shape is language|id|name|style number|emphasised id, followed by
    // |excerptId:updatedAt per excerpt; it is empty after the bar when nothing is emphasised.
    signature += QLatin1Char('|') + work->id + QLatin1Char('|') + work->name + QLatin1Char('|') +
                 QString::number(int(work->style)) + QLatin1Char('|') +
                 m_emphasised.value_or(QString());
    for (const Excerpt& excerpt : m_context.annotations->excerptsOf(work->id))
        signature +=
            QLatin1Char('|') + excerpt.id + QLatin1Char(':') + QString::number(excerpt.updatedAt);
    return signature;
}

int SidePanel::builtCards() const {
    return m_built;
}

std::optional<Work> SidePanel::currentWork(const AnnotationsController* annotations,
                                           const AppSettings* settings) {
    // When the remembered id names no existing work, the first work is used, or none if there are
    // no works.
    if (std::optional<Work> last = annotations->work(settings->lastWorkId().value_or(QString())))
        return last;
    const QList<Work> works = annotations->works();
    if (works.isEmpty())
        return std::nullopt;
    return works.first();
}

void SidePanel::setEmphasised(const std::optional<QString>& excerptId) {
    // Setting the same emphasis again is a no-op. Otherwise the emphasis is part of the signature,
    // so a visible panel rebuilds.
    if (m_emphasised == excerptId)
        return;
    m_emphasised = excerptId;
    _refreshWhenShown();
}

void SidePanel::_refresh() {
    m_stale = false;
    // Recorded before building, so later comparisons are made against what this build shows.
    m_shownSignature = _signature();
    const AppLocalizations& l10n = m_context.locale->l10n();
    // It may hold the button whose press is being handled now: it goes once that is done.
    QScrollArea* previous =
        m_body ? m_body->findChild<QScrollArea*>(QStringLiteral("side-panel-list")) : nullptr;
    discardLater(m_body);
    // Cleared so _addCards and _chooseWork never reach into the discarded body.
    m_workChoice = nullptr;
    m_cards = nullptr;
    // A rebuild recreates as many cards as were built before, and at least one step. For example,
    // after scrolling to 30 cards a rebuild makes 30 again.
    const int built = std::max(m_built, cardsPerStep);
    m_built = 0;
    m_excerpts.clear();
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_layout->addWidget(m_body);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 12, 4, 4);
    auto* title = new Label(l10n.references(), TextStyle::titleMedium, ColorRole::ink, m_body);
    header->addWidget(title, 1);
    auto* close = new IconButton(Icon("close"), l10n.referenceTexts().closePanel(), m_body);
    close->setObjectName(QStringLiteral("side-panel-close"));
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    header->addWidget(close);
    column->addLayout(header);

    const std::optional<Work> work = currentWork(m_context.annotations, m_context.settings);
    m_work = work;
    if (!work) {
        auto* empty = new Label(l10n.referenceTexts().noProjectYetPanel(), TextStyle::bodyMedium,
                                ColorRole::inkMuted, m_body);
        empty->setObjectName(QStringLiteral("side-panel-empty"));
        empty->setPadding(QMargins(16, 16, 16, 16));
        column->addWidget(empty);
        column->addStretch(1);
        m_body->show();
        // With no work there is no choice button, so _chooseWork returns at once and _addCards
        // does nothing.
        return;
    }

    auto* choice = new Button(ButtonStyle::outlined, work->name, m_body);
    choice->setObjectName(QStringLiteral("side-panel-work"));
    choice->setTrailingIcon(Icon("arrow_drop_down"));
    connect(choice, &QAbstractButton::clicked, this,
            [this] { runDetached(chooseWork(), "side panel: choose work"); });
    m_workChoice = choice;
    auto* choiceRow = new QHBoxLayout;
    choiceRow->setContentsMargins(16, 4, 16, 8);
    choiceRow->addWidget(choice, 1);
    column->addLayout(choiceRow);

    // Newest first, sorted by position (moving the records themselves upsets GCC's warnings).
    const QList<Excerpt> excerpts = m_context.annotations->excerptsOf(work->id);
    // Indices are sorted instead of records, and stable_sort keeps the controller's order for
    // equal createdAt. For example, createdAt [5, 9, 7] gives the order [1, 2, 0].
    std::vector<qsizetype> newestFirst(std::size_t(excerpts.size()));
    std::iota(newestFirst.begin(), newestFirst.end(), qsizetype(0));
    std::stable_sort(newestFirst.begin(), newestFirst.end(), [&excerpts](qsizetype a, qsizetype b) {
        return excerpts[a].createdAt > excerpts[b].createdAt;
    });
    auto* tags = new QHBoxLayout;
    tags->setContentsMargins(16, 0, 16, 8);
    tags->setSpacing(8);
    tags->addWidget(new FormatTag(work->style, m_body));
    // The count covers every excerpt, not only the cards built so far.
    auto* count = new Label(l10n.referenceTexts().excerptCount(excerpts.size()),
                            TextStyle::labelSmall, ColorRole::inkMuted, m_body);
    count->setObjectName(QStringLiteral("side-panel-count"));
    tags->addWidget(count);
    tags->addStretch(1);
    column->addLayout(tags);

    auto* scroll = new QScrollArea(m_body);
    scroll->setObjectName(QStringLiteral("side-panel-list"));
    carryScroll(previous, scroll);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    m_cards = new QVBoxLayout(list);
    m_cards->setContentsMargins(12, 0, 12, 12);
    m_cards->setSpacing(8);
    // The stretch goes in first; cards are inserted before it, so it stays last.
    m_cards->addStretch(1);
    for (const qsizetype index : newestFirst)
        m_excerpts.append(excerpts[index]);
    _addCards(built);
    scroll->setWidget(list);
    // More cards as the end of the list comes near.
    connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this, scroll](int value) {
                // Loads the next batch within one viewport height of the end. For example, with
                // maximum 2000 and viewport 400, this happens at values from 1600; it stops once
                // every excerpt has a card.
                if (m_built < m_excerpts.size() &&
                    value >= scroll->verticalScrollBar()->maximum() - scroll->viewport()->height())
                    _addCards(cardsPerStep);
            });
    column->addWidget(scroll, 1);

    auto* footer = new Label(l10n.referenceTexts().panelFooter(), TextStyle::labelSmall,
                             ColorRole::inkMuted, m_body);
    footer->setObjectName(QStringLiteral("side-panel-hint"));
    footer->setContentsMargins(16, 8, 16, 12);
    column->addWidget(footer);
    m_body->show();
}

void SidePanel::_addCards(int count) {
    if (!m_cards || !m_work)
        return;
    LibraryController* library = m_context.annotations->library();
    // Clamped to the list. For example, 25 excerpts, 20 built and count 10 give end = 25.
    const int end = std::min(int(m_excerpts.size()), m_built + count);
    for (; m_built < end; ++m_built) {
        const Excerpt& excerpt = m_excerpts[m_built];
        std::optional<QJsonObject> csl;
        // The library article's CSL is preferred, then the CSL stored in the excerpt's source,
        // else none.
        if (const LocalArticlePtr article = library ? library->byId(excerpt.articleId) : nullptr;
            article && article->meta.csl) {
            csl = article->meta.csl->object();
        } else if (const QJsonValue stored = excerpt.source.value(QStringLiteral("csl"));
                   stored.isObject()) {
            csl = stored.toObject();
        }
        // The title comes only from the source; any non-string value gives none.
        const QJsonValue sourceTitle = excerpt.source.value(QStringLiteral("title"));
        const std::optional<QString> title =
            sourceTitle.isString() ? std::optional<QString>(sourceTitle.toString()) : std::nullopt;
        ExcerptCard::Options options;
        options.compact = true;
        options.emphasised = m_emphasised == excerpt.id;
        // Before the stretch that closes the list.
        m_cards->insertWidget(
            m_cards->count() - 1,
            new ExcerptCard(excerpt, shortCitation(csl, m_work->style, title), options));
    }
}

QCoro::Task<> SidePanel::chooseWork() {
    return _chooseWork(this);
}

QCoro::Task<> SidePanel::_chooseWork(QPointer<SidePanel> self) {
    if (!self || !self->m_workChoice)
        co_return;
    const std::optional<Work> current =
        currentWork(self->m_context.annotations, self->m_context.settings);
    QList<SheetOption> options;
    for (const Work& work : self->m_context.annotations->works()) {
        SheetOption option;
        option.text = work.name;
        option.value = work.id;
        option.checked = current && current->id == work.id;
        option.objectName = QStringLiteral("side-panel-choose-") + work.id;
        options.append(option);
    }
    // Options follow the controller's order, and the current work is checked.
    auto chosen = PopupMenu::choose(self->m_workChoice, options);
    const std::optional<QVariant> answer = co_await chosen;
    if (self && answer)
        self->m_context.settings->setLastWorkId(answer->toString());
}

void SidePanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const SorvelPalette& palette = SorvelPalette::of(this);
    painter.fillRect(rect(), palette.background);
    // One-pixel outline along the left edge.
    painter.fillRect(QRect(0, 0, 1, height()), palette.outline);
}
