/*
 * Shows the library: banners, pending uploads, filters, the shelf as a grid or a list, and an
 * empty-shelf placeholder; with annotations, the collections can take the place of all of it.
 * _refresh redraws everything from the library controller, the settings and the locale whenever
 * any of them signals a change, reusing the view, the filters and the app bar while their kind
 * still fits. A list of selected ids drives selection mode: _setSelection stores it, redraws, and
 * tells the navigator and listeners when the mode flips. Article and selection actions run as
 * detached coroutines that hold the screen through a QPointer and check it again after each await,
 * since the screen may be gone by then.
 */
#include "shelf/library_screen.h"

#include "annotations/biblio_dialog.h"
#include "annotations/reference_export.h"
#include "collections/collection_sheets.h"
#include "collections/collections_view.h"
#include "data/local_store.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/library_texts.h"
#include "l10n/locale_controller.h"
#include "l10n/reference_texts.h"
#include "platform/detached_task.h"
#include "shelf/selection_actions_bar.h"
#include "shelf/shelf_filters.h"
#include "shelf/shelf_grid.h"
#include "shelf/shelf_list.h"
#include "shelf/shelf_metrics.h"
#include "shelf/view_mode_button.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "theme/tokens.h"
#include "widgets/app_bar.h"
#include "widgets/brand_app_bar.h"
#include "widgets/button.h"
#include "widgets/dialog.h"
#include "widgets/discard.h"
#include "widgets/label.h"
#include "widgets/list_tile.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"

#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

namespace screenMetrics = shelf_metrics::screen;

// The flowing row of the empty shelf's two buttons.
QWidget* libraryEmptyShelf(const AppLocalizations& l10n, std::function<void()> onImport,
                           std::function<void()> onSearch) {
    // The box is returned without a parent; _rebuildEmpty adds it to the holder's layout, which
    // parents it.
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("shelf-empty"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(tokens::space::xxl, screenMetrics::emptyTop, tokens::space::xxl,
                               tokens::space::xxl);
    column->setSpacing(0);
    auto* icon = new QLabel;
    // The icon uses the light palette's muted ink whatever the current theme is.
    icon->setPixmap(
        Icon("menu_book").pixmap(screenMetrics::emptyIconSize, SorvelPalette::light().inkMuted));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(tokens::space::l);
    auto* title = new Label(l10n.libraryTexts().libraryEmpty(), TextStyle::titleLarge);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    column->addSpacing(tokens::space::s);
    auto* hint = new Label(l10n.libraryTexts().libraryEmptyHint(), TextStyle::bodyMedium,
                           ColorRole::inkMuted);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    column->addSpacing(tokens::space::xl);
    auto* row = new QHBoxLayout;
    row->setSpacing(tokens::space::m);
    // Stretches on both sides centre the two buttons in the row.
    row->addStretch(1);
    auto* import = new Button(ButtonStyle::filled, l10n.libraryTexts().importPdf());
    import->setObjectName(QStringLiteral("empty-import"));
    QObject::connect(import, &QAbstractButton::clicked, box, [onImport] { onImport(); });
    auto* search = new Button(ButtonStyle::outlined, l10n.searchArticles());
    search->setObjectName(QStringLiteral("empty-search"));
    // The search callback may be empty, and the button then does nothing.
    QObject::connect(search, &QAbstractButton::clicked, box, [onSearch] {
        if (onSearch)
            onSearch();
    });
    row->addWidget(import);
    row->addWidget(search);
    row->addStretch(1);
    column->addLayout(row);
    // The closing stretch keeps the content at the top of the box.
    column->addStretch(1);
    return box;
}

} // namespace

LibraryScreen::LibraryScreen(ScreenContext context, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("library-screen"));
    // It takes the keys nothing inside took (leaving a selection), but it is no stop of the Tab
    // chain: a stop that shows nothing.
    setFocusPolicy(Qt::ClickFocus);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    const AppLocalizations& l10n = m_context.locale->l10n();

    // Both banners start with fixed texts. _refresh picks the offline text and sets their
    // visibility and palettes at each redraw.
    m_offline = new Label(l10n.libraryTexts().offlineBanner(), TextStyle::bodySmallIncreased,
                          ColorRole::warningInk, this);
    m_offline->setObjectName(QStringLiteral("offline-banner"));
    m_offline->setPadding(
        QMargins(tokens::space::l, tokens::space::s, tokens::space::l, tokens::space::s));
    m_offline->setAutoFillBackground(true);
    m_invalid = new Label(l10n.invalidToken(), TextStyle::bodyMedium, ColorRole::ink, this);
    m_invalid->setObjectName(QStringLiteral("invalid-token-banner"));
    m_invalid->setContentsMargins(tokens::space::l, tokens::space::s, tokens::space::l,
                                  tokens::space::s);
    m_invalid->setAutoFillBackground(true);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("shelf-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The articles inside are the stops of the Tab chain (they scroll into view), not the area.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    // Scrolling is vertical only; the resizable content follows the area's width.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget;
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The uploads box is the first slot; _rebuildUploads empties and refills it.
    m_uploads = new QWidget(m_content);
    auto* uploadsLayout = new QVBoxLayout(m_uploads);
    uploadsLayout->setContentsMargins(0, 0, 0, 0);
    uploadsLayout->setSpacing(0);
    m_column->addWidget(m_uploads);
    // This label shows when there are articles but the filters leave none of them.
    m_noArticles =
        new Label(l10n.noArticlesFound(), TextStyle::bodyMedium, ColorRole::inkMuted, m_content);
    m_noArticles->setObjectName(QStringLiteral("no-articles"));
    m_noArticles->setAlignment(Qt::AlignCenter);
    m_noArticles->setContentsMargins(tokens::space::xxl, tokens::space::xxl, tokens::space::xxl,
                                     tokens::space::xxl);
    // Fixed slots, filled as the screen redraws.
    const auto holder = [this] {
        auto* box = new QWidget(m_content);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        return box;
    };
    m_filtersHolder = holder();
    m_viewHolder = holder();
    m_emptyHolder = holder();
    // The first placeholder is a bare widget without the "shelf-empty" name, so the first
    // _rebuildEmpty always builds the real one.
    m_empty = new QWidget(m_emptyHolder);
    m_bottomSpace = new QWidget(m_content);
    // Room to scroll the last items clear of the floating bars.
    m_bottomSpace->setFixedHeight(screenMetrics::bottomRoom);
    // The order added here is the order on screen, from top to bottom.
    m_column->addWidget(m_filtersHolder);
    m_column->addWidget(m_viewHolder);
    m_column->addWidget(m_noArticles);
    m_column->addWidget(m_emptyHolder);
    m_column->addWidget(m_bottomSpace);
    // The trailing stretch keeps short content at the top instead of spreading it over the height.
    m_column->addStretch(1);
    m_scroll->setWidget(m_content);

    m_layout->addWidget(m_offline);
    m_layout->addWidget(m_invalid);
    m_layout->addWidget(m_scroll, 1);

    // The actions must exist before the first _refresh, which hands them to the new view.
    _makeActions();
    connect(m_context.library, &LibraryController::changed, this, &LibraryScreen::_refresh);
    connect(m_context.settings, &AppSettings::changed, this, &LibraryScreen::_refresh);
    connect(m_context.locale, &LocaleController::changed, this, [this] {
        // Every text follows the language: drop what holds texts and draw again.
        delete m_view;
        m_view = nullptr;
        m_viewKind = -1;
        delete m_filters;
        m_filters = nullptr;
        m_appBarCount = -2;
        const AppLocalizations& l10n = m_context.locale->l10n();
        m_offline->setText(l10n.libraryTexts().offlineBanner());
        m_invalid->setText(l10n.invalidToken());
        m_noArticles->setText(l10n.noArticlesFound());
        _refresh();
    });
    _refresh();
}

void LibraryScreen::_makeActions() {
    // Every action captures a QPointer rather than this and does nothing once the screen is
    // deleted.
    QPointer<LibraryScreen> self(this);
    m_actions.open = [self](const LocalArticlePtr& article) {
        if (self && self->m_context.navigator.openArticle)
            self->m_context.navigator.openArticle(article->meta.id, std::nullopt);
    };
    m_actions.reconvert = [self](const LocalArticlePtr& article) {
        if (self)
            runDetached(_run(self, self->m_context.library->reconvert(article->meta.id)),
                        "library screen: reconvert");
    };
    m_actions.retry = [self](const LocalArticlePtr& article) {
        if (self)
            runDetached(self->confirmRetry(article), "library screen: retry conversion");
    };
    m_actions.deleteArticle = [self](const LocalArticlePtr& article) {
        if (self)
            runDetached(self->confirmDelete(article), "library screen: delete");
    };
    m_actions.changeState = [self](const LocalArticlePtr& article, ReadingState state) {
        if (self)
            runDetached(self->m_context.library->setReadingState(article->meta.id, state),
                        "library screen: reading state");
    };
    m_actions.editMetadata = [self](const LocalArticlePtr& article) {
        if (self)
            runDetached(_editMetadata(self, article->meta.id), "library screen: metadata");
    };
    m_actions.select = [self](const LocalArticlePtr& article) {
        // An id that is already selected changes nothing. Otherwise the id is appended, and if the
        // list was empty this starts selection mode.
        if (!self || self->m_selection.contains(article->meta.id))
            return;
        QStringList selection = self->m_selection;
        selection.append(article->meta.id);
        self->_setSelection(selection);
    };
    // Without annotations this action stays unset.
    if (m_context.annotations) {
        m_actions.addToCollection = [self](const LocalArticlePtr& article) {
            if (self)
                runDetached(AddToCollectionSheet::show(self, self->m_context.annotations,
                                                       &self->m_context.locale->l10n(), article),
                            "library screen: add to collection");
        };
    }
    m_actions.savePdf = [self](const LocalArticlePtr& article) {
        if (self)
            runDetached(self->savePdf(article), "library screen: save PDF");
    };
}

std::vector<LocalArticlePtr> LibraryScreen::shelf() const {
    // Applies the same filter the visible shelf uses, so selectAll adds exactly the articles
    // shown.
    return applyShelf(m_context.library->articles(), m_query);
}

void LibraryScreen::setQuery(const ShelfQuery& query) {
    m_query = query;
    _refresh();
}

void LibraryScreen::_refresh() {
    // Once the controller is disposed, no redraw happens.
    if (m_context.library->isDisposed())
        return;
    const AppLocalizations& l10n = m_context.locale->l10n();
    const ShelfView view = m_context.settings->libraryView();
    const bool offline = m_context.library->isOffline();

    _rebuildAppBar();

    // Selection bar in place of the window's navigation.
    if (inSelectionMode() && !m_selectionBar) {
        SelectionActionsBar::Actions actions;
        QPointer<LibraryScreen> self(this);
        actions.changeState = [self] {
            if (self)
                runDetached(self->changeSelectedState(), "library screen: reading states");
        };
        if (m_context.annotations) {
            actions.addToCollection = [self] {
                if (self)
                    runDetached(self->addSelectedToCollection(),
                                "library screen: add selected to collection");
            };
        }
        actions.reconvert = [self] {
            if (self)
                runDetached(_runOnSelected(self,
                                           [controller = self->m_context.library](QString id) {
                                               return controller->reconvert(std::move(id));
                                           }),
                            "library screen: reconvert selected");
        };
        actions.download = [self] {
            if (self)
                runDetached(self->saveSelected(), "library screen: save selected");
        };
        actions.deleteSelected = [self] {
            if (self)
                runDetached(self->deleteSelected(), "library screen: delete selected");
        };
        m_selectionBar = new SelectionActionsBar(actions, &l10n, this);
        m_selectionBar->show();
    } else if (!inSelectionMode() && m_selectionBar) {
        m_selectionBar->hide();
        // deleteLater rather than delete, because a press on one of the bar's own actions can end
        // the selection while its handler is still running.
        m_selectionBar->deleteLater();
        m_selectionBar = nullptr;
    }

    // The collections take the whole body: no banners, uploads or filters. (Without the
    // annotations, as in tests of the shelf alone, the shelf shows as a grid.)
    const bool collections = view == ShelfView::collections && m_context.annotations;
    // The collections view is made on first use; after that it is only hidden and shown.
    if (collections && !m_collections) {
        m_collections = new CollectionsView(m_context, m_actions, this);
        m_layout->addWidget(m_collections, 1);
    }
    if (m_collections)
        m_collections->setVisible(collections);
    m_scroll->setVisible(!collections);
    if (offline) {
        // Said again at each redraw: the network may have come back while the server stays
        // down, or the other way round.
        const LibraryTexts texts = l10n.libraryTexts();
        // The banner text depends on whether the server alone is reported down or the whole
        // network is.
        m_offline->setText(unreachableReason(m_context.platform, m_context.settings->serverUrl()) ==
                                   Unreachable::serverDown
                               ? texts.serverUnreachableBanner()
                               : texts.offlineBanner());
    }
    m_offline->setVisible(offline && !collections);
    m_invalid->setVisible(m_context.library->isSessionInvalid() && !collections);
    // The collections draw themselves; the shelf under them waits until it is shown again.
    if (collections)
        return;
    const std::vector<LocalArticlePtr> articles = m_context.library->articles();
    const QList<PendingUpload> uploads = m_context.library->uploads();
    const std::vector<LocalArticlePtr> shelf = applyShelf(articles, m_query);
    // Pending uploads alone count as something to show. Only with no articles and no uploads does
    // the placeholder appear.
    const bool showShelf = !articles.empty() || !uploads.isEmpty();
    {
        // The palettes are set again at every redraw, so the banners follow the screen's current
        // palette.
        QPalette banner = m_offline->palette();
        banner.setColor(QPalette::Window, SorvelPalette::of(this).warningSoft);
        m_offline->setPalette(banner);
        QPalette message = m_invalid->palette();
        message.setColor(QPalette::Window, SorvelPalette::of(this).tertiarySoft);
        m_invalid->setPalette(message);
    }

    _rebuildUploads();

    // Filters, when there are articles.
    if (!articles.empty()) {
        // The filters are built once and afterwards only given the new articles and query, keeping
        // their widget.
        if (!m_filters) {
            QPointer<LibraryScreen> self(this);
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
        m_filters->show();
    } else if (m_filters) {
        m_filters->hide();
    }

    // The shelf itself.
    const int kind = view == ShelfView::list ? 1 : 0;
    if (m_view && m_viewKind != kind) {
        delete m_view;
        m_view = nullptr;
    }
    if (!m_view) {
        if (kind == 1)
            m_view = new ShelfList(&l10n, &m_context.library->store(), m_viewHolder);
        else
            m_view = new ShelfGrid(&l10n, &m_context.library->store(), m_viewHolder);
        m_viewKind = kind;
        m_viewHolder->layout()->addWidget(m_view);
        QPointer<LibraryScreen> self(this);
        // The toggle and the actions are given only to a newly built view; a kept view keeps those
        // it already has.
        m_view->setToggle([self](const LocalArticlePtr& article) {
            if (self)
                self->toggle(article);
        });
        m_view->setActions(m_actions);
    }
    if (auto* grid = qobject_cast<ShelfGrid*>(m_view))
        grid->setOffline(offline);
    // In selection mode the id list goes to the view as a set; outside it, nullopt puts the view
    // in browse mode.
    m_view->setShelf(shelf, inSelectionMode() ? std::optional<QSet<QString>>(QSet<QString>(
                                                    m_selection.begin(), m_selection.end()))
                                              : std::nullopt);
    // Three cases follow. With articles but no match, only the no-articles label shows. With no
    // articles and no uploads, only the placeholder shows. With uploads but no articles, the view,
    // label and placeholder are all hidden, leaving the uploads.
    m_view->setVisible(showShelf && !shelf.empty());
    m_noArticles->setVisible(!articles.empty() && shelf.empty());
    _rebuildEmpty();
    m_emptyHolder->setVisible(!showShelf);
}

void LibraryScreen::_rebuildAppBar() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const LibraryTexts texts = l10n.libraryTexts();
    const bool selection = inSelectionMode();
    const int count = int(m_selection.size());
    // The bar is kept when the mode is unchanged and, in selection mode, the count is too; -2
    // forces a rebuild. For example, going from 3 to 4 selected rebuilds the bar for its new
    // title, while redraws in browse mode only update the sync progress.
    if (m_appBar && selection == m_appBarSelection && (!selection || count == m_appBarCount) &&
        m_appBarCount != -2) {
        m_appBar->setProgressVisible(m_context.library->isSyncing());
        return;
    }
    // The bar may hold the button whose press is being handled now ("Select all"): it goes once
    // that is done. The keyboard focus stays in the screen, on the new bar's button of the same
    // name when there is one, so that Escape still leaves selection mode.
    QWidget* focus = QApplication::focusWidget();
    const bool barHadFocus = m_appBar && focus && m_appBar->isAncestorOf(focus);
    const QString focusedName = barHadFocus ? focus->objectName() : QString();
    if (barHadFocus)
        setFocus(Qt::OtherFocusReason);
    discardLater(m_appBar);
    QPointer<LibraryScreen> self(this);
    if (selection) {
        auto* bar = new AppBar(this);
        bar->setObjectName(QStringLiteral("selection-app-bar"));
        auto* close = new IconButton(Icon("close"), texts.exitSelection(), bar);
        close->setObjectName(QStringLiteral("exit-selection"));
        connect(close, &QAbstractButton::clicked, this, [self] {
            if (self)
                self->clearSelection();
        });
        bar->setLeading(close);
        bar->setTitle(texts.selectedCount(count));
        auto* all = new Button(ButtonStyle::text, texts.selectAll(), bar);
        all->setObjectName(QStringLiteral("select-all"));
        connect(all, &QAbstractButton::clicked, this, [self] {
            if (self)
                self->selectAll();
        });
        bar->addAction(all);
        m_appBar = bar;
    } else {
        // Collections are offered only with annotations, matching _refresh's fallback to the grid
        // without them.
        QList<ShelfView> views{ShelfView::list, ShelfView::grid};
        if (m_context.annotations)
            views.append(ShelfView::collections);
        auto* viewMode = new ViewModeButton(m_context.settings, &l10n, views);
        auto* refresh = new IconButton(Icon("refresh"), l10n.tryAgain(), nullptr);
        refresh->setObjectName(QStringLiteral("refresh"));
        connect(refresh, &QAbstractButton::clicked, this, [self] {
            if (self)
                self->refresh();
        });
        auto* add = new IconButton(Icon("add"), texts.importPdfs(), nullptr);
        add->setObjectName(QStringLiteral("import"));
        connect(add, &QAbstractButton::clicked, this, [self] {
            if (self)
                runDetached(self->importFiles(), "library screen: import");
        });
        // The library's menu: its references as a bibliography file.
        auto* more = new IconButton(Icon("more_vert"), texts.libraryOptions(), nullptr);
        more->setObjectName(QStringLiteral("library-options"));
        connect(more, &QAbstractButton::clicked, this,
                [self, more] { runDetached(_menu(self, more), "library screen: options"); });
        const auto openSection = m_context.navigator.openSection;
        m_appBar = brandAppBar(this,
                               [openSection] {
                                   if (openSection)
                                       openSection(section::profile);
                               },
                               &l10n, {refresh, viewMode, add, more});
    }
    m_appBarSelection = selection;
    m_appBarCount = count;
    m_appBar->setProgressVisible(m_context.library->isSyncing());
    // Index 0 puts the bar above the banners and the scroll area.
    m_layout->insertWidget(0, m_appBar);
    m_appBar->show();
    // A new bar without a button of the old name leaves the focus on the screen.
    if (barHadFocus && !focusedName.isEmpty()) {
        if (auto* again = m_appBar->findChild<QWidget*>(focusedName))
            again->setFocus(Qt::OtherFocusReason);
    }
}

QCoro::Task<> LibraryScreen::_menu(QPointer<LibraryScreen> self, QPointer<QWidget> anchor) {
    // Both the screen and the anchor button may be gone by the time this runs.
    if (!self || !anchor)
        co_return;
    SheetOption references{self->m_context.locale->l10n().referenceTexts().exportReferences(),
                           QStringLiteral("export"), Icon("format_list_bulleted")};
    references.objectName = QStringLiteral("library-export-references");
    auto chosen = PopupMenu::choose(anchor, {references});
    const std::optional<QVariant> value = co_await chosen;
    // A dismissed menu has no value and ends the coroutine, as does any other choice.
    if (!self || !value || value->toString() != QLatin1String("export"))
        co_return;
    auto picking = pickReferenceFormat(anchor, self->m_context);
    const std::optional<QString> format = co_await picking;
    if (!self || !format)
        co_return;
    auto exporting = self->exportReferences(*format);
    co_await exporting;
}

QCoro::Task<> LibraryScreen::exportReferences(QString format) {
    return _exportReferences(this, std::move(format));
}

QCoro::Task<> LibraryScreen::_exportReferences(QPointer<LibraryScreen> self, QString format) {
    // Presses while the server makes the file are ignored.
    if (!self || self->m_exportingReferences)
        co_return;
    self->m_exportingReferences = true;
    const QString name = self->m_context.locale->l10n().libraryTexts().sectionLibrary();
    // The error is caught only so that the flag is cleared before it is rethrown; a failed export
    // does not block later ones.
    std::exception_ptr error;
    try {
        auto exporting = exportAndSave(
            self.data(), self->m_context,
            [format](LibraryController& library) { return library.exportLibrary(format); },
            name + QLatin1Char('.') + format);
        co_await exporting;
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        self->m_exportingReferences = false;
    if (error)
        std::rethrow_exception(error);
}

void LibraryScreen::_rebuildUploads() {
    const AppLocalizations& l10n = m_context.locale->l10n();
    const LibraryTexts texts = l10n.libraryTexts();
    // deleteLater keeps each old tile alive until control returns to the event loop, so a click
    // handler still running on one of them is not cut off.
    for (QWidget* child : m_uploads->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->deleteLater();
    const QList<PendingUpload> uploads = m_context.library->uploads();
    for (const PendingUpload& upload : uploads) {
        auto* tile =
            new ListTile(upload.filename,
                         upload.error ? errorTextOf(l10n, *upload.error) : texts.waitingToUpload(),
                         upload.error ? Icon("error_outline") : Icon("cloud_upload"), m_uploads);
        tile->setObjectName(QStringLiteral("upload-") + upload.filename);
        tile->setInteractive(false);
        if (upload.error) {
            auto* dismiss = new Button(ButtonStyle::text, texts.dismiss());
            dismiss->setObjectName(QStringLiteral("dismiss-upload"));
            QPointer<LibraryScreen> self(this);
            // The upload is captured by value, so dismissing names the entry as it was when this
            // tile was built.
            connect(dismiss, &QAbstractButton::clicked, this, [self, upload] {
                if (self)
                    self->m_context.library->dismissUpload(upload);
            });
            tile->setTrailingWidget(dismiss);
        }
        m_uploads->layout()->addWidget(tile);
        // Tiles added to a parent that is already shown stay hidden until shown.
        tile->show();
    }
}

void LibraryScreen::_rebuildEmpty() {
    // A real placeholder in the current language is kept. The initial bare widget, or one built
    // for another language, is replaced.
    if (m_empty->objectName() == QLatin1String("shelf-empty") &&
        m_empty->property("lang") == m_context.locale->languageCode())
        return;
    m_empty->hide();
    m_empty->deleteLater();
    QPointer<LibraryScreen> self(this);
    m_empty = libraryEmptyShelf(
        m_context.locale->l10n(),
        [self] {
            if (self)
                runDetached(self->importFiles(), "library screen: import");
        },
        [openSection = m_context.navigator.openSection] {
            if (openSection)
                openSection(section::search);
        });
    m_empty->setProperty("lang", m_context.locale->languageCode());
    m_emptyHolder->layout()->addWidget(m_empty);
    m_empty->show();
}

void LibraryScreen::_setSelection(QStringList selection) {
    // The mode is compared before and after, so the navigator and listeners hear only of a flip
    // into or out of selection mode, not of each count change.
    const bool before = inSelectionMode();
    m_selection = std::move(selection);
    const bool after = inSelectionMode();
    // The redraw runs before the signal, so listeners see the updated screen.
    _refresh();
    if (before != after) {
        if (m_context.navigator.hideNavigation)
            m_context.navigator.hideNavigation(after);
        Q_EMIT selectionModeChanged(after);
    }
}

void LibraryScreen::toggle(const LocalArticlePtr& article) {
    QStringList selection = m_selection;
    // removeOne fails when the id is absent, and the id is then appended. With [a, b], toggling b
    // gives [a] and toggling c gives [a, b, c].
    if (!selection.removeOne(article->meta.id))
        selection.append(article->meta.id);
    _setSelection(selection);
}

void LibraryScreen::clearSelection() {
    // An empty selection has nothing to clear, which skips a redraw.
    if (!m_selection.isEmpty())
        _setSelection({});
}

void LibraryScreen::selectAll() {
    QStringList selection = m_selection;
    // Ids from the filtered shelf are added in shelf order after those already selected; selected
    // ids hidden by the filter stay selected.
    for (const LocalArticlePtr& article : shelf()) {
        if (!selection.contains(article->meta.id))
            selection.append(article->meta.id);
    }
    if (selection != m_selection)
        _setSelection(selection);
}

std::vector<LocalArticlePtr> LibraryScreen::_selectedArticles() const {
    std::vector<LocalArticlePtr> result;
    for (const QString& id : m_selection) {
        // Ids whose article is no longer in the library are skipped, so the result can be shorter
        // than the selection.
        if (LocalArticlePtr article = m_context.library->byId(id))
            result.push_back(article);
    }
    return result;
}

void LibraryScreen::_message(const QString& text) {
    SnackBar::showMessage(this, text);
}

QCoro::Task<> LibraryScreen::_run(QPointer<LibraryScreen> self,
                                  QCoro::Task<std::optional<QString>> task) {
    const std::optional<QString> code = co_await std::move(task);
    // Only a returned code produces a message; nullopt means success.
    if (self && code)
        self->_message(localizeErrorCode(self->m_context.locale->l10n(), *code));
}

QCoro::Task<> LibraryScreen::_runOnSelected(QPointer<LibraryScreen> self, Command command) {
    // The ids are copied first, since clearSelection empties the list.
    const QStringList ids = self->m_selection;
    self->clearSelection();
    std::vector<QCoro::Task<std::optional<QString>>> tasks;
    tasks.reserve(std::size_t(ids.size()));
    for (const QString& id : ids)
        tasks.push_back(command(id)); // all start at once
    std::optional<QString> first;
    // The tasks are awaited in order and only the first error code is kept, so several failures
    // give one message.
    for (auto& task : tasks) {
        const std::optional<QString> code = co_await std::move(task);
        if (code && !first)
            first = code;
    }
    if (self && first)
        self->_message(localizeErrorCode(self->m_context.locale->l10n(), *first));
}

QCoro::Task<> LibraryScreen::_editMetadata(QPointer<LibraryScreen> self, QString id) {
    co_await BiblioDialog::show(self, self->m_context.library, id, &self->m_context.locale->l10n());
}

QCoro::Task<> LibraryScreen::importFiles() {
    QPointer<LibraryScreen> self(this);
    const AppLocalizations& l10n = m_context.locale->l10n();
    const QStringList paths = co_await m_context.platform.pickFiles(
        this, l10n.libraryTexts().importPdfs(), QStringLiteral("PDF (*.pdf)"));
    // An empty list means nothing was picked.
    if (!self || paths.isEmpty())
        co_return;
    QList<FileToImport> files;
    for (const QString& path : paths)
        files.append({path, QFileInfo(path).fileName()});
    // The chooser's copies are discarded even when the screen is gone by then.
    const auto clearCopies = m_context.platform.clearPickerCopies;
    const QList<FileToImport> failed = co_await m_context.library->importFiles(files);
    if (clearCopies)
        co_await clearCopies();
    if (!self || failed.isEmpty())
        co_return;
    QStringList names;
    for (const FileToImport& file : failed)
        names << file.filename;
    _message(
        m_context.locale->l10n().libraryTexts().couldNotImport(names.join(QStringLiteral(", "))));
}

QCoro::Task<> LibraryScreen::confirmDelete(LocalArticlePtr article) {
    QPointer<LibraryScreen> self(this);
    const AppLocalizations& l10n = m_context.locale->l10n();
    const LibraryTexts texts = l10n.libraryTexts();
    const bool yes = co_await Dialog::confirm(
        this, texts.deleteArticleTitle(), texts.deleteArticleMessage(article->meta.displayTitle()),
        l10n.cancel(), l10n.deleteLabel());
    if (!self || !yes)
        co_return;
    co_await _run(self, m_context.library->deleteArticle(article->meta.id));
}

QCoro::Task<> LibraryScreen::confirmRetry(LocalArticlePtr article) {
    QPointer<LibraryScreen> self(this);
    const AppLocalizations& l10n = m_context.locale->l10n();
    const LibraryTexts texts = l10n.libraryTexts();
    const std::optional<QString>& error = article->meta.error;
    // An error that is only whitespace counts as none and leaves the hint alone. Otherwise the
    // reason goes above the hint, separated by a blank line.
    const QString reason =
        error && !error->trimmed().isEmpty() ? errorTextOf(l10n, *error) : QString();
    const QString message = reason.isEmpty()
                                ? texts.retryConversionHint()
                                : reason + QStringLiteral("\n\n") + texts.retryConversionHint();
    const bool yes = co_await Dialog::confirm(this, texts.retryConversionTitle(), message,
                                              l10n.cancel(), texts.retryConversionConfirm());
    if (!self || !yes)
        co_return;
    co_await _run(self, m_context.library->reconvert(article->meta.id));
}

QCoro::Task<> LibraryScreen::deleteSelected() {
    QPointer<LibraryScreen> self(this);
    const AppLocalizations& l10n = m_context.locale->l10n();
    const LibraryTexts texts = l10n.libraryTexts();
    // The count in the title is of articles still found in the library, not of raw ids.
    const auto n = qint64(_selectedArticles().size());
    const bool yes =
        co_await Dialog::confirm(this, texts.deleteArticlesTitle(n), texts.deleteArticlesMessage(),
                                 l10n.cancel(), l10n.deleteLabel());
    if (!self || !yes)
        co_return;
    co_await _runOnSelected(self, [controller = m_context.library](QString id) {
        return controller->deleteArticle(std::move(id));
    });
}

QCoro::Task<> LibraryScreen::changeSelectedState() {
    QPointer<LibraryScreen> self(this);
    const std::optional<ReadingState> state =
        co_await pickReadingState(this, &m_context.locale->l10n());
    if (!self || !state)
        co_return;
    // The ids and the controller are taken before clearSelection, and every request starts before
    // any of them is awaited.
    const QStringList ids = m_selection;
    LibraryController* controller = m_context.library;
    clearSelection();
    std::vector<QCoro::Task<>> tasks;
    for (const QString& id : ids)
        tasks.push_back(controller->setReadingState(id, *state));
    for (auto& task : tasks)
        co_await std::move(task);
}

QCoro::Task<> LibraryScreen::addSelectedToCollection() {
    QPointer<LibraryScreen> self(this);
    const std::vector<LocalArticlePtr> articles = _selectedArticles();
    // With no selected article still present, or without annotations, no sheet is shown.
    if (articles.empty() || !m_context.annotations)
        co_return;
    auto shown = AddToCollectionSheet::show(this, m_context.annotations, &m_context.locale->l10n(),
                                            articles);
    const bool saved = co_await shown;
    // Only a saved sheet ends the selection; dismissing it keeps the selection.
    if (self && saved)
        clearSelection();
}

QCoro::Task<> LibraryScreen::saveSelected() {
    QPointer<LibraryScreen> self(this);
    const std::vector<LocalArticlePtr> articles = _selectedArticles();
    // The selection is cleared before saving. Files are then saved one at a time, each awaiting
    // its save dialog, and the loop stops once the screen is gone.
    clearSelection();
    for (const LocalArticlePtr& article : articles) {
        if (!self)
            co_return;
        co_await savePdf(article);
    }
}

QCoro::Task<> LibraryScreen::savePdf(LocalArticlePtr article) {
    QPointer<LibraryScreen> self(this);
    const QString file = m_context.library->store().pdfFile(article->meta.id);
    // Without the PDF on the device there is nothing to save, so a message shows and no dialog
    // opens.
    if (!QFileInfo(file).isFile()) {
        _message(m_context.locale->l10n().libraryTexts().pdfNotOnDevice());
        co_return;
    }
    std::optional<QString> failure;
    try {
        co_await m_context.platform.saveFile(this, file, article->meta.filename);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (self && failure)
        _message(m_context.locale->l10n().libraryTexts().couldNotSavePdf(*failure));
}

void LibraryScreen::refresh() {
    m_context.library->sync();
}

// Returns whether the press was used: true only when it ended selection mode.
bool LibraryScreen::back() {
    if (!inSelectionMode())
        return false;
    clearSelection();
    return true;
}

bool LibraryScreen::event(QEvent* event) {
    // A choice in the window's navigation ends the selection.
    if (event->type() == NavigationChosenEvent::type()) {
        clearSelection();
        return true;
    }
    return QWidget::event(event);
}

void LibraryScreen::keyPressEvent(QKeyEvent* event) {
    // Outside selection mode, Escape goes on to the base handler.
    if (event->key() == Qt::Key_Escape && back())
        return;
    if (event->key() == Qt::Key_F5) {
        refresh();
        return;
    }
    // The platform's standard select-all keys select the filtered shelf.
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    // Delete reaches the screen only when no item took it, and items leave Delete unhandled in
    // selection mode.
    if (event->key() == Qt::Key_Delete && inSelectionMode()) {
        runDetached(deleteSelected(), "library screen: delete selected");
        return;
    }
    QWidget::keyPressEvent(event);
}
