/*
 * Shows one collection's page. The constructor builds a fixed layout inside a scroll area: a
 * header with the description, the read line, the progress bar and the add button, then a filters
 * holder, the grid and two empty-state messages. `_refresh` fills these from the annotations
 * controller whenever the collection data, the language or the query changes. The app bar is
 * rebuilt only when the title changes. When the collection can no longer be found,
 * `_closeWhenGone` marks the page gone and closes it on the next event-loop turn. The menu
 * commands are coroutines: each public one passes `this` to a static one holding a `QPointer`,
 * which is rechecked after every await, because the page can be destroyed while a dialog is open.
 */
#include "collections/collection_screen.h"

#include "annotations/reference_export.h"
#include "collections/collection_metrics.h"
#include "collections/collection_parts.h"
#include "collections/collection_sheets.h"
#include "l10n/app_localizations.h"
#include "l10n/collection_texts.h"
#include "l10n/locale_controller.h"
#include "l10n/reference_texts.h"
#include "platform/detached_task.h"
#include "shelf/shelf_filters.h"
#include "shelf/shelf_grid.h"
#include "shell/typed_text_guard.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/popup_menu.h"
#include "widgets/text_field.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

namespace collectionScreenMetrics = collection_metrics::screen;

// The rename dialog: one field holding the name. Save (and Enter) answer the text, and do
// nothing while it is blank.
class RenameDialog : public Dialog {
public:
    // Cancel keeps the dialog's own handling and answers an invalid `QVariant`. Save has its
    // connections to the dialog removed and is routed to `_submit`, so it can never finish the
    // dialog with a blank name.
    RenameDialog(QWidget* context, const QString& name, const AppLocalizations& l10n)
        : Dialog(context) {
        setObjectName(QStringLiteral("rename-collection"));
        setTitle(l10n.collectionTexts().renameCollection());
        m_field = new TextField(l10n.nameLabel());
        m_field->setObjectName(QStringLiteral("rename-name"));
        m_field->setMinimumWidth(360);
        m_field->setText(name);
        setContent(m_field);
        guardTypedText(discardPromptOf(l10n));
        addAction(ButtonStyle::text, l10n.cancel(), QVariant());
        m_save = addAction(ButtonStyle::filled, l10n.save(), QVariant());
        m_save->setObjectName(QStringLiteral("rename-save"));
        // `disconnect(this)` drops every connection from the save button to this dialog, including
        // the one `addAction` made, before the custom handler is attached.
        m_save->disconnect(this);
        connect(m_save, &QAbstractButton::clicked, this, [this] { _submit(); });
        connect(m_field->lineEdit(), &QLineEdit::returnPressed, this, [this] { _submit(); });
        connect(m_field, &TextField::textChanged, this, [this] { _update(); });
        // This sets the initial enabled state of Save from the name passed in: a blank name starts
        // with Save disabled.
        _update();
        // Focus is given on the next event-loop turn, after `open()` has shown the dialog.
        QTimer::singleShot(0, m_field->lineEdit(),
                           [edit = m_field->lineEdit()] { edit->setFocus(); });
    }

    // This gives `std::nullopt` for no answer or for Cancel's invalid `QVariant`. Otherwise it
    // gives the field's raw text: "  Work " comes back with its spaces, because only the blank
    // check trims.
    static QCoro::Task<std::optional<QString>> show(QWidget* context, QString name,
                                                    const AppLocalizations* l10n) {
        auto* dialog = new RenameDialog(context, name, *l10n);
        dialog->open();
        const std::optional<QVariant> answer = co_await dialog->result();
        if (!answer || !answer->isValid())
            co_return std::nullopt;
        co_return answer->toString();
    }

private:
    // Text made only of whitespace counts as blank.
    [[nodiscard]] bool _blank() const { return m_field->text().trimmed().isEmpty(); }
    void _update() { m_save->setEnabled(!_blank()); }
    // The `isFinished` check stops a second `finish` call, for example Enter followed by a click
    // before the dialog closes.
    void _submit() {
        if (!isFinished() && !_blank())
            finish(m_field->text());
    }

    TextField* m_field;
    Button* m_save;
};

} // namespace

CollectionScreen::CollectionScreen(ScreenContext context, QString collectionId,
                                   ArticleActions actions, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_id(std::move(collectionId)),
      m_actions(std::move(actions)), m_layout(new QVBoxLayout(this)) {
    // The page's route name and argument.
    setObjectName(QStringLiteral("collection"));
    setProperty("argument", m_id);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // The select action is cleared before the actions reach the grid, so the grid gets no
    // selection action.
    m_actions.select = nullptr;
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("collection-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, and horizontal scrolling is turned off below.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page can always be scrolled, however short its content.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_body = new QWidget;
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(m_body);
    header->setObjectName(QStringLiteral("collection-header"));
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(
        collectionScreenMetrics::headerPaddingH, collectionScreenMetrics::headerPaddingV,
        collectionScreenMetrics::headerPaddingH, collectionScreenMetrics::headerPaddingV);
    headerColumn->setSpacing(0);
    m_description = new Label(QString(), TextStyle::bodyMedium, ColorRole::inkMuted, header);
    m_description->setObjectName(QStringLiteral("collection-description-text"));
    headerColumn->addWidget(m_description);
    // The gap is a separate widget, so `_refresh` can hide it together with the description and
    // leave no empty space.
    m_descriptionGap = new QWidget(header);
    m_descriptionGap->setFixedHeight(collectionScreenMetrics::descriptionGap);
    headerColumn->addWidget(m_descriptionGap);
    m_read = new Label(QString(), TextStyle::labelLarge, ColorRole::ink, header);
    m_read->setObjectName(QStringLiteral("collection-read"));
    headerColumn->addWidget(m_read);
    headerColumn->addSpacing(collectionScreenMetrics::progressGap);
    m_progress = new CollectionProgress(header);
    headerColumn->addWidget(m_progress);
    headerColumn->addSpacing(collectionScreenMetrics::buttonGap);
    m_add = new Button(ButtonStyle::outlined, QString(), header);
    m_add->setObjectName(QStringLiteral("collection-add-articles"));
    connect(m_add, &QAbstractButton::clicked, this,
            [this] { runDetached(addArticles(), "collection: add articles"); });
    headerColumn->addWidget(m_add, 0, Qt::AlignLeft);
    column->addWidget(header);

    // The filters are created later, in `_refresh`, the first time the collection has articles,
    // and they are added to this holder's layout.
    m_filtersHolder = new QWidget(m_body);
    auto* filtersLayout = new QVBoxLayout(m_filtersHolder);
    filtersLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_filtersHolder);
    m_grid = new ShelfGrid(&m_context.locale->l10n(), &m_context.library->store(), m_body);
    m_grid->setActions(m_actions);
    column->addWidget(m_grid);
    // This builds one centred, padded message label. Its text is set in `_refresh` so that it
    // follows the language.
    const auto message = [this](const QString& name) {
        auto* label = new Label(QString(), TextStyle::bodyMedium, ColorRole::inkMuted, m_body);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        const int padding = collectionScreenMetrics::messagePadding;
        label->setPadding(QMargins(padding, padding, padding, padding));
        return label;
    };
    m_noneFound = message(QStringLiteral("collection-none-found"));
    column->addWidget(m_noneFound);
    m_noArticles = message(QStringLiteral("collection-empty"));
    column->addWidget(m_noArticles);
    auto* bottom = new QWidget(m_body);
    bottom->setFixedHeight(collectionScreenMetrics::bottomRoom);
    column->addWidget(bottom);
    // The stretch keeps the content at the top when the body is taller than what it holds.
    column->addStretch(1);
    m_scroll->setWidget(m_body);
    m_layout->addWidget(m_scroll, 1);

    connect(m_context.annotations, &AnnotationsController::changed, this,
            &CollectionScreen::_refresh);
    // `m_appBar` is a `QPointer`, so deleting the bar nulls it. That makes `_rebuildAppBar` build
    // a new bar in the new language even though the name and colour are unchanged. `m_filters` is
    // a raw pointer and must be reset by hand.
    connect(m_context.locale, &LocaleController::changed, this, [this] {
        // The filters hold texts: they are made again in the new language.
        delete m_filters;
        m_filters = nullptr;
        delete m_appBar;
        _refresh();
    });
    _refresh();
}

// The filters' callback calls this, so each query change re-filters the grid through `_refresh`.
void CollectionScreen::setQuery(const ShelfQuery& query) {
    m_query = query;
    _refresh();
}

QString CollectionScreen::readLine() const {
    return m_read->text();
}

// This does nothing once the page is gone or the controller is disposed. The texts are fetched on
// every call so that a language change applies. For example, 1 of 3 read gives a progress of
// 0.333, and an empty collection gives 0 rather than dividing by zero. The filters are created on
// the first non-empty pass and afterwards only given the new articles and query. Once the list is
// empty they are hidden but kept.
void CollectionScreen::_refresh() {
    if (m_gone || m_context.annotations->isDisposed())
        return;
    const AppLocalizations& l10n = m_context.locale->l10n();
    const CollectionTexts texts = l10n.collectionTexts();
    const std::optional<Collection> collection = collectionNamed(*m_context.annotations, m_id);
    // A missing collection means it was deleted here, elsewhere or by a sync, so the page closes
    // itself.
    if (!collection) {
        _closeWhenGone();
        return;
    }
    _rebuildAppBar(collection->name, collection->color);
    const std::vector<LocalArticlePtr> articles = m_context.annotations->articlesIn(m_id);
    const int read = readCount(articles);
    const auto total = qint64(articles.size());

    m_description->setText(collection->description.value_or(QString()));
    m_description->setVisible(collection->description.has_value());
    m_descriptionGap->setVisible(collection->description.has_value());
    m_read->setText(texts.readOfTotal(read, total));
    m_progress->setValue(total == 0 ? 0 : qreal(read) / qreal(total), collection->color);
    m_add->setText(texts.addArticlesPlus());

    if (!articles.empty()) {
        if (!m_filters) {
            // The callback holds a `QPointer`, so a call that arrives after the page is destroyed
            // does nothing.
            QPointer<CollectionScreen> self(this);
            m_filters = new ShelfFilters(
                articles, m_query, &l10n,
                [self](const ShelfQuery& query) {
                    if (self)
                        self->setQuery(query);
                },
                m_filtersHolder);
            m_filtersHolder->layout()->addWidget(m_filters);
        } else {
            m_filters->setQuery(articles, m_query);
        }
    }
    m_filtersHolder->setVisible(!articles.empty());
    const std::vector<LocalArticlePtr> shown = applyShelf(articles, m_query);
    // The offline state is set before the shelf, so the grid's cards are built knowing it.
    m_grid->setOffline(m_context.library->isOffline());
    m_grid->setShelf(shown, std::nullopt);
    m_grid->setVisible(!shown.empty());
    m_noneFound->setText(l10n.noArticlesFound());
    // Exactly one state shows: no articles shows `m_noArticles` only; articles that the query
    // filters out entirely show `m_noneFound`; otherwise the grid shows.
    m_noneFound->setVisible(!articles.empty() && shown.empty());
    m_noArticles->setText(texts.noArticlesInCollection());
    m_noArticles->setVisible(articles.empty());
}

// The bar is skipped when it exists and already shows this name and colour. Otherwise the old bar
// is deleted and a new one is put at the top of the page, above the scroll area. A missing colour,
// as `_closeWhenGone` passes, gives only the back button, with no title and no options menu.
void CollectionScreen::_rebuildAppBar(const QString& name, std::optional<CollectionColor> color) {
    const std::pair<QString, std::optional<CollectionColor>> shows{name, color};
    if (m_appBar && m_appBarShows == shows)
        return;
    m_appBarShows = shows;
    const AppLocalizations& l10n = m_context.locale->l10n();
    delete m_appBar;
    auto* bar = new AppBar(this);
    bar->setObjectName(QStringLiteral("collection-app-bar"));
    auto* back = new IconButton(Icon("arrow_back"), l10n.close(), bar);
    back->setObjectName(QStringLiteral("page-back"));
    // The back button closes this page through the navigator, if a close handler is set.
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (m_context.navigator.close)
            m_context.navigator.close(this);
    });
    bar->setLeading(back);
    if (color) {
        auto* title = new QWidget;
        auto* row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(collectionScreenMetrics::dotGap);
        row->addWidget(new CollectionDot(*color, collectionScreenMetrics::dotSize));
        auto* label = new Label(QString(), TextStyle::titleLarge, ColorRole::ink);
        label->setObjectName(QStringLiteral("collection-title"));
        label->setWordWrap(false);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setMinimumWidth(0);
        label->setText(name);
        label->setToolTip(name);
        row->addWidget(label, 1);
        bar->setTitleWidget(title);
        auto* options =
            new IconButton(Icon("more_vert"), l10n.collectionTexts().collectionOptions(), bar);
        options->setObjectName(QStringLiteral("collection-options"));
        // `_menu` receives `options` as a `QPointer`, so a bar rebuilt while the menu is pending
        // is detected.
        connect(options, &QAbstractButton::clicked, this,
                [this, options] { runDetached(_menu(this, options), "collection: options"); });
        bar->addAction(options);
    }
    m_appBar = bar;
    m_layout->insertWidget(0, bar);
    bar->show();
}

// `m_gone` is set first, so `_refresh` and every command stop acting on the missing collection.
// The scroll area is hidden, leaving only the back-only bar.
void CollectionScreen::_closeWhenGone() {
    m_gone = true;
    _rebuildAppBar(QString(), std::nullopt);
    m_scroll->hide();
    // The empty page is drawn once, then the page leaves the stack (from under another page
    // too).
    QPointer<CollectionScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_context.navigator.close)
            self->m_context.navigator.close(self);
    });
}

// The menu lists rename, export and delete, and the choice is matched by its value string. `self`
// is checked again after each await, because the page may have closed while the menu or a
// follow-up dialog was open.
QCoro::Task<> CollectionScreen::_menu(QPointer<CollectionScreen> self, QPointer<QWidget> anchor) {
    if (!self || !anchor)
        co_return;
    const AppLocalizations& l10n = self->m_context.locale->l10n();
    SheetOption rename{l10n.rename(), QStringLiteral("rename"), Icon("edit")};
    rename.objectName = QStringLiteral("collection-rename");
    SheetOption remove{l10n.collectionTexts().deleteCollection(), QStringLiteral("delete"),
                       Icon("delete_outline")};
    remove.objectName = QStringLiteral("collection-delete");
    remove.destructive = true;
    SheetOption references{l10n.referenceTexts().exportReferences(), QStringLiteral("export"),
                           Icon("format_list_bulleted")};
    references.objectName = QStringLiteral("collection-export-references");
    auto chosen = PopupMenu::choose(anchor, {rename, references, remove});
    const std::optional<QVariant> value = co_await chosen;
    if (!self || !value)
        co_return;
    if (value->toString() == QLatin1String("rename")) {
        auto renaming = _rename(self);
        co_await renaming;
    } else if (value->toString() == QLatin1String("export")) {
        auto picking = pickReferenceFormat(anchor, self->m_context);
        const std::optional<QString> format = co_await picking;
        if (self && format) {
            auto exporting = self->exportReferences(*format);
            co_await exporting;
        }
    } else if (value->toString() == QLatin1String("delete")) {
        auto deleting = _confirmDelete(self);
        co_await deleting;
    }
}

// This forwards to the static coroutine with `this` wrapped in a `QPointer`.
QCoro::Task<> CollectionScreen::exportReferences(QString format) {
    return _exportReferences(this, std::move(format));
}

// `m_exporting` refuses a second export while one runs. The file is named after the collection,
// such as "Reading.bib" for format "bib". Any exception is held until the flag and the progress
// bar are reset, then rethrown, so a failed export does not leave the page stuck in its exporting
// state. The lambda copies `id` and `format`, so it never touches the page.
QCoro::Task<> CollectionScreen::_exportReferences(QPointer<CollectionScreen> self, QString format) {
    if (!self || self->m_gone || self->m_exporting)
        co_return;
    const std::optional<Collection> collection =
        collectionNamed(*self->m_context.annotations, self->m_id);
    if (!collection)
        co_return;
    // Presses while the server makes the file are ignored; the bar shows it at work.
    self->m_exporting = true;
    if (self->m_appBar)
        self->m_appBar->setProgressVisible(true);
    const QString id = self->m_id;
    std::exception_ptr error;
    try {
        auto exporting = exportAndSave(
            self.data(), self->m_context,
            [id, format](LibraryController& library) {
                return library.exportCollection(id, format);
            },
            collection->name + QLatin1Char('.') + format);
        co_await exporting;
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        self->m_exporting = false;
        if (self->m_appBar)
            self->m_appBar->setProgressVisible(false);
    }
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<> CollectionScreen::rename() {
    return _rename(this);
}

// The new name goes to the controller as typed, with no trimming. The page then updates through
// the controller's `changed` signal, not here.
QCoro::Task<> CollectionScreen::_rename(QPointer<CollectionScreen> self) {
    if (!self || self->m_gone)
        co_return;
    const std::optional<Collection> collection =
        collectionNamed(*self->m_context.annotations, self->m_id);
    if (!collection)
        co_return;
    auto asked = RenameDialog::show(self, collection->name, &self->m_context.locale->l10n());
    const std::optional<QString> name = co_await asked;
    if (self && name)
        self->m_context.annotations->renameCollection(self->m_id, *name);
}

QCoro::Task<> CollectionScreen::confirmDelete() {
    return _confirmDelete(this);
}

// If the controller's `changed` signal has already run `_refresh` during `deleteCollection`, the
// page is marked gone and its deferred close will remove it. Otherwise the page is closed
// directly, so it is never closed twice.
QCoro::Task<> CollectionScreen::_confirmDelete(QPointer<CollectionScreen> self) {
    if (!self || self->m_gone)
        co_return;
    const std::optional<Collection> collection =
        collectionNamed(*self->m_context.annotations, self->m_id);
    if (!collection)
        co_return;
    auto asked = confirmCollectionDelete(self, self->m_context.locale->l10n(), collection->name);
    const bool yes = co_await asked;
    if (!self || !yes)
        co_return;
    // The page closes itself as the collection leaves the controller's list.
    self->m_context.annotations->deleteCollection(self->m_id);
    if (self && !self->m_gone && self->m_context.navigator.close)
        self->m_context.navigator.close(self);
}

QCoro::Task<> CollectionScreen::addArticles() {
    return _addArticles(this);
}

// The sheet is opened with the current collection and its article ids. Any articles added reach
// this page through the controller's `changed` signal and `_refresh`.
QCoro::Task<> CollectionScreen::_addArticles(QPointer<CollectionScreen> self) {
    if (!self || self->m_gone)
        co_return;
    const std::optional<Collection> collection =
        collectionNamed(*self->m_context.annotations, self->m_id);
    if (!collection)
        co_return;
    auto shown = NewCollectionSheet::show(self, self->m_context.annotations,
                                          self->m_context.library, &self->m_context.locale->l10n(),
                                          collection, collection->articleIds);
    co_await shown;
}
