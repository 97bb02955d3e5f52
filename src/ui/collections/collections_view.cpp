/*
 * Shows every collection as a card in a lazily built grid under a header with a title, a summary
 * and a new-collection button, or an empty state when there are none. _refresh reads the
 * collections and each one's articles from AnnotationsController, builds grid entries, sets the
 * summary and visibility, and hands the entries to CollectionGrid. It runs on every annotations
 * change and at the end of _retranslate, which first rebuilds the localized buttons and empty
 * state. Cards open a CollectionScreen through the navigator. Enter opens a card, and Delete asks
 * before deleting.
 */
#include "collections/collections_view.h"

#include "collections/collection_metrics.h"
#include "collections/collection_parts.h"
#include "collections/collection_screen.h"
#include "collections/collection_sheets.h"
#include "l10n/app_localizations.h"
#include "l10n/collection_texts.h"
#include "l10n/locale_controller.h"
#include "platform/detached_task.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/empty_state.h"
#include "widgets/label.h"
#include "widgets/lazy_item_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

namespace collectionsGrid = collection_metrics::grid;
namespace collectionsViewMetrics = collection_metrics::view;

} // namespace

namespace collections_detail {

// The cards, built lazily: only those in or near view exist.
class CollectionGrid : public LazyItemView {
public:
    // A grid entry pairs a collection with its member articles, as passed to each card.
    struct Entry {
        Collection collection;
        std::vector<LocalArticlePtr> articles;
    };

    explicit CollectionGrid(CollectionsView* view) : LazyItemView(view), m_view(view) {
        setObjectName(QStringLiteral("collections-grid"));
    }

    // The localization and store pointers are kept for makeItem and itemState. Before the first
    // call the grid has no entries, so no card is ever made with a null m_l10n.
    void setEntries(std::vector<Entry> entries, const AppLocalizations* l10n, LocalStore* store) {
        m_entries = std::move(entries);
        m_l10n = l10n;
        m_store = store;
        rebuild();
    }
    [[nodiscard]] const std::vector<Entry>& entries() const { return m_entries; }
    [[nodiscard]] int itemCount() const override { return int(m_entries.size()); }
    // Columns follow the view's width, not the grid's own width.
    [[nodiscard]] int columns() const { return CollectionsView::columnsFor(m_view->width()); }

protected:
    // Card width is the inner width minus gaps divided by the column count, never below 1. Edges
    // are rounded from fractional positions so rounding never accumulates. With, say, width 1000,
    // margin 24, spacing 16 and 4 columns: inner is 952 and card is 226, and column 1 spans 266 to
    // 492. The height adds textRoom below the square card.
    int layoutItems(int width, QList<QRect>& rects) const override {
        const int side = collectionsGrid::sideMargin;
        const int spacing = collectionsGrid::spacing;
        const int top = collectionsGrid::topMargin;
        const int bottom = collectionsGrid::bottomMargin;
        const int inner = std::max(0, width - 2 * side);
        const int columns = this->columns();
        const qreal card = std::max<qreal>(1, qreal(inner - (columns - 1) * spacing) / columns);
        const int cardHeight = int(std::lround(card)) + collectionsGrid::textRoom;
        const int count = itemCount();
        rects.reserve(count);
        for (int i = 0; i < count; ++i) {
            const int row = i / columns;
            const int column = i % columns;
            const int left = side + int(std::lround(column * (card + spacing)));
            const int right = side + int(std::lround(column * (card + spacing) + card));
            rects.append(QRect(left, top + row * (cardHeight + spacing), right - left, cardHeight));
        }
        // Rows round up: 5 cards in 4 columns make 2 rows. With no cards, only the top and bottom
        // margins remain.
        const int rows = (count + columns - 1) / columns;
        if (rows == 0)
            return top + bottom;
        return top + rows * cardHeight + (rows - 1) * spacing + bottom;
    }

    // The view is held through QPointer so a click after the view is destroyed does nothing; the
    // connection lives as long as the card.
    QWidget* makeItem(int index) override {
        const Entry& entry = m_entries[std::size_t(index)];
        auto* card = new CollectionCard(entry.collection, entry.articles, m_store, *m_l10n, this);
        QPointer<CollectionsView> view(m_view);
        connect(card, &QAbstractButton::clicked, card, [view, id = entry.collection.id] {
            if (view)
                view->_open(id);
        });
        return card;
    }

    [[nodiscard]] QString itemKey(int index) const override {
        return m_entries[std::size_t(index)].collection.id;
    }

    [[nodiscard]] QString itemState(int index) const override {
        const Entry& entry = m_entries[std::size_t(index)];
        return CollectionCard::stateOf(entry.collection, entry.articles, *m_l10n);
    }

    // Left and right move by one card, and up and down by a whole row. With 4 columns, Up from
    // index 5 gives 1. Other keys give -1.
    [[nodiscard]] int neighbour(int index, int key) const override {
        switch (key) {
        case Qt::Key_Left:
            return index - 1;
        case Qt::Key_Right:
            return index + 1;
        case Qt::Key_Up:
            return index - columns();
        case Qt::Key_Down:
            return index + columns();
        default:
            return -1;
        }
    }

    // Returning true marks Enter, Return and Delete as handled; any other key returns false and is
    // left to the base view.
    bool itemKeyPressed(int index, QKeyEvent* event) override {
        const QString id = m_entries[std::size_t(index)].collection.id;
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_view->_open(id);
            return true;
        }
        if (event->key() == Qt::Key_Delete) {
            runDetached(m_view->confirmDelete(id), "collections: delete");
            return true;
        }
        return false;
    }

private:
    CollectionsView* m_view;
    std::vector<Entry> m_entries;
    const AppLocalizations* m_l10n = nullptr;
    LocalStore* m_store = nullptr;
};

} // namespace collections_detail

using collections_detail::CollectionGrid;

// Clearing select here means every CollectionScreen opened from this view gets actions without
// selection. _retranslate builds the buttons and the empty state and then calls _refresh, so the
// view is filled before the constructor returns.
CollectionsView::CollectionsView(ScreenContext context, ArticleActions actions, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("collections"));
    // A collection's page offers no selection.
    m_actions.select = nullptr;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("collections-view"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new QWidget(content);
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(
        collectionsViewMetrics::headerLeft, collectionsViewMetrics::headerTop,
        collectionsViewMetrics::headerRight, collectionsViewMetrics::headerBottom);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_title = new Label(QString(), TextStyle::titleLarge, ColorRole::ink, m_header);
    m_summary = new Label(QString(), TextStyle::bodyMedium, ColorRole::inkMuted, m_header);
    m_summary->setObjectName(QStringLiteral("collections-summary"));
    texts->addWidget(m_title);
    texts->addWidget(m_summary);
    headerRow->addLayout(texts, 1);
    column->addWidget(m_header);

    m_grid = new CollectionGrid(this);
    column->addWidget(m_grid);
    auto* bottom = new QWidget(content);
    bottom->setFixedHeight(collectionsViewMetrics::bottomRoom);
    column->addWidget(bottom);
    // The stretch keeps a short grid at the top of the scrolled content.
    column->addStretch(1);
    m_scroll->setWidget(content);
    layout->addWidget(m_scroll);

    connect(m_context.annotations, &AnnotationsController::changed, this,
            &CollectionsView::_refresh);
    connect(m_context.locale, &LocaleController::changed, this, &CollectionsView::_retranslate);
    _retranslate();
}

// Below the wide breakpoint the count is fixed at narrowColumns. Otherwise it starts at
// wideMinColumns and gains one for each column breakpoint the inner width reaches; with
// breakpoints 800 and 1100, an inner width of 900 gives one extra column.
int CollectionsView::columnsFor(int viewWidth) {
    if (viewWidth < tokens::wideBreakpoint)
        return collectionsGrid::narrowColumns;
    const int inner = viewWidth - 2 * collectionsGrid::sideMargin;
    int columns = collectionsGrid::wideMinColumns;
    for (const int breakpoint : collectionsGrid::columnBreakpoints) {
        if (inner >= breakpoint)
            ++columns;
    }
    return columns;
}

int CollectionsView::columns() const {
    return columnsFor(width());
}

QWidget* CollectionsView::grid() const {
    return m_grid;
}

// The summary label keeps its text even when empty, so an empty grid reports an empty summary.
QString CollectionsView::summary() const {
    return m_grid->itemCount() == 0 ? QString() : m_summary->text();
}

// The old button and empty state are deleted and rebuilt with texts in the new language. The empty
// state goes in at index 0 of the content column, above the header. The closing _refresh sets the
// new empty state's visibility.
void CollectionsView::_retranslate() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    m_title->setText(l10n.collections());
    // The texts of the buttons and of the empty state are made again in the new language.
    delete m_newButton;
    auto* add = new Button(ButtonStyle::text, l10n.collectionTexts().newCollectionPlus(), m_header);
    add->setObjectName(QStringLiteral("collections-new"));
    connect(add, &QAbstractButton::clicked, this,
            [this] { runDetached(newCollection(), "collections: new"); });
    m_header->layout()->addWidget(add);
    m_newButton = add;
    delete m_empty;
    m_empty = new EmptyState(Icon("folder"), l10n.collectionTexts().noCollectionsYet(),
                             l10n.collectionTexts().collectionsEmptyHint());
    m_empty->setObjectName(QStringLiteral("collections-empty"));
    auto* create = m_empty->addAction(
        new Button(ButtonStyle::filled, l10n.collectionTexts().newCollectionPlus()));
    create->setObjectName(QStringLiteral("collections-empty-new"));
    connect(create, &QAbstractButton::clicked, this,
            [this] { runDetached(newCollection(), "collections: new"); });
    static_cast<QVBoxLayout*>(m_scroll->widget()->layout())->insertWidget(0, m_empty);
    _refresh();
}

// Skipped once the controller is disposed. take moves each collection's articles out of the hash.
// held counts distinct articles, so collections A{a, b} and B{b, c} give "2 collections · 3
// articles".
void CollectionsView::_refresh() {
    if (m_context.annotations->isDisposed())
        return;
    const AppLocalizations& l10n = m_context.locale->l10n();
    const CollectionTexts texts = l10n.collectionTexts();
    const QList<Collection> collections = m_context.annotations->collections();
    QHash<QString, std::vector<LocalArticlePtr>> articles = m_context.annotations->articlesInEach();
    std::vector<CollectionGrid::Entry> entries;
    entries.reserve(std::size_t(collections.size()));
    QSet<QString> held;
    for (const Collection& collection : collections) {
        std::vector<LocalArticlePtr> members = articles.take(collection.id);
        for (const LocalArticlePtr& article : members)
            held.insert(article->meta.id);
        entries.push_back({collection, std::move(members)});
    }
    m_summary->setText(texts.collectionCount(collections.size()) + l10n.dotSeparator() +
                       texts.articleCount(held.size()));
    // Only one of the empty state and the header with the grid is shown at a time.
    const bool empty = collections.isEmpty();
    m_empty->setVisible(empty);
    m_header->setVisible(!empty);
    m_grid->setVisible(!empty);
    m_grid->setEntries(std::move(entries), &l10n, &m_context.library->store());
}

// Without a push function, opening does nothing.
void CollectionsView::_open(const QString& collectionId) {
    if (!m_context.navigator.push)
        return;
    auto* page = new CollectionScreen(m_context, collectionId, m_actions);
    m_context.navigator.push(page);
}

// The result is ignored; a created collection reaches the grid through the annotations changed
// signal.
QCoro::Task<> CollectionsView::newCollection() {
    auto shown = NewCollectionSheet::show(this, m_context.annotations, m_context.library,
                                          &m_context.locale->l10n());
    co_await shown;
}

// The controller pointer is read before the await, and self is checked afterwards, because the
// view may be destroyed while the question is open. A collection already gone returns before
// asking.
QCoro::Task<> CollectionsView::confirmDelete(QString collectionId) {
    QPointer<CollectionsView> self(this);
    AnnotationsController* annotations = m_context.annotations;
    const std::optional<Collection> collection = collectionNamed(*annotations, collectionId);
    if (!collection)
        co_return;
    auto asked = confirmCollectionDelete(this, m_context.locale->l10n(), collection->name);
    const bool yes = co_await asked;
    if (self && yes)
        annotations->deleteCollection(collectionId);
}
