/*
 * Tests the collections section: the grid of collection cards with its summary, a collection's own
 * screen, the sheets that create or edit a collection and add articles to collections, the rename
 * and delete dialogs, reference export and keyboard control. CollectionsRig provides a library
 * with an annotations controller, a clock that only moves forward and a navigator that records
 * pushed pages in pushed instead of showing them. The helpers find the overlay still open in a
 * window, press a dialog button by its text, and build grid cards on demand through
 * LazyItemView::ensureItem, since the grid creates cards lazily. Each test adds articles and
 * collections, shows a view, drives it by clicks or keys and reads the controller state back.
 */
#include "collections/collection_parts.h"
#include "collections/collection_screen.h"
#include "collections/collection_sheets.h"
#include "collections/collections_view.h"
#include "shelf/cover_image.h"
#include "shelf/library_screen.h"
#include "shelf/shelf_grid.h"
#include "shelf/shelf_parts.h"
#include "shell/app_shell.h"
#include "state/annotations_controller.h"
#include "support/library_rig.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/button.h"
#include "widgets/clamped_text.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/lazy_item_view.h"
#include "widgets/page_stack.h"
#include "widgets/popup_menu.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A signed-in library with its annotations, seen through the window's context.
struct CollectionsRig : LibraryRig {
    // Annotations layered on the rig's library controller; disposed in the destructor.
    std::unique_ptr<AnnotationsController> annotations;
    // Starting value of the fake clock; each read moves it forward by 1000.
    qint64 now = 1'700'000'000'000;
    // Pages pushed through the context's navigator; the rig owns them until they are closed or the
    // rig is destroyed.
    QList<QWidget*> pushed;

    CollectionsRig() {
        annotations = std::make_unique<AnnotationsController>(controller.get());
        // Each read returns (now + 1000) * 1000 and keeps the sum, so stamps strictly increase and
        // creation order can be told apart.
        annotations->setClock([this] { return (now += 1000) * 1000; });
    }
    ~CollectionsRig() {
        // Pages still recorded are deleted before the controller they may observe is disposed.
        qDeleteAll(pushed);
        annotations->dispose();
    }

    ScreenContext context() {
        ScreenContext context;
        context.library = controller.get();
        context.annotations = annotations.get();
        context.settings = settings.get();
        context.locale = locale.get();
        // Pushing only records the page; closing removes it from the record and deletes it later.
        context.navigator.push = [this](QWidget* page) { pushed << page; };
        context.navigator.close = [this](QWidget* page) {
            pushed.removeAll(page);
            page->deleteLater();
        };
        return context;
    }

    // Articles "a", "b", "c"… in shelf order; those named in `read` are read.
    void articles(const QStringList& ids, const QStringList& read = {}) {
        for (const QString& id : ids) {
            LocalArticlePtr article = add(id, u"Title "_s + id);
            if (read.contains(id))
                article->mark =
                    std::make_shared<const ReadingMark>(ReadingMark{ReadingState::read, 1});
        }
    }

    // A collection of the articles named (see id()).
    QString collection(const QString& name, const QStringList& names,
                       std::optional<QString> description = std::nullopt) {
        // Every collection made here is orange, which the edit sheet test relies on.
        return annotations->createCollection(name, CollectionColor::orange, ids(names),
                                             description);
    }

    std::optional<Collection> find(const QString& id) const {
        return collectionNamed(*annotations, id);
    }
};

template <typename T> T* collectionsChild(QObject* root, const QString& name) {
    return root->findChild<T*>(name);
}

// The dialog or sheet open in a window, if any.
template <typename T> T* collectionsOverlay(QWidget* window) {
    // findChildren may also return overlays that have finished but are not yet deleted, so the
    // first one still unfinished is taken.
    for (T* overlay : window->findChildren<T*>()) {
        if (!overlay->isFinished())
            return overlay;
    }
    return nullptr;
}

// Presses the action of an open dialog that reads `text`.
bool collectionsPress(QWidget* window, const QString& text) {
    Dialog* dialog = collectionsOverlay<Dialog>(window);
    if (!dialog)
        return false;
    // Matches the button's exact text, so callers pass the English label.
    for (auto* button : dialog->findChildren<Button*>()) {
        if (button->text() == text) {
            button->click();
            return true;
        }
    }
    return false;
}

// Completes at once with a path under /tmp named after the file, as the platform's save hook
// returns.
QCoro::Task<std::optional<QString>> collectionsSaved(QString name) {
    co_return u"/tmp/"_s + name;
}

// ensureItem creates the card at index even when it lies off screen; the cast yields null if the
// item is not a CollectionCard.
CollectionCard* collectionsCard(CollectionsView& view, int index) {
    auto* grid = static_cast<LazyItemView*>(view.grid());
    return qobject_cast<CollectionCard*>(grid->ensureItem(index));
}

// Select-all then delete empties the field, and the text is then typed key by key so change
// handlers run as they would for a user.
void collectionsType(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

} // namespace

class TestCollections : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fonts are loaded for stable metrics; motion is off so overlays open and close without
    // animation.
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }

    // Article a alone is read. Two collections a,b and b,c share b, so the summary counts 3
    // distinct articles, and the first card's a,b shows "2 articles · 1 read".
    void summaryAndCards_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QList<QStringList>>("collections"); // the article ids of each
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("firstCard");

        // With no collections, the summary is an empty string and no card is checked.
        QTest::newRow("no collections: the empty state")
            << u"en"_s << QList<QStringList>{} << QString() << QString();
        QTest::newRow("one collection, one article")
            << u"en"_s << QList<QStringList>{{u"a"_s}} << u"1 collection · 1 article"_s
            << u"1 article · 1 read"_s;
        QTest::newRow("an article in two collections counts once")
            << u"en"_s << QList<QStringList>{{u"a"_s, u"b"_s}, {u"b"_s, u"c"_s}}
            << u"2 collections · 3 articles"_s << u"2 articles · 1 read"_s;
        QTest::newRow("Portuguese") << u"pt"_s << QList<QStringList>{{u"a"_s, u"b"_s}, {u"c"_s}}
                                    << u"2 coleções · 3 artigos"_s << u"2 artigos · 1 lido"_s;
    }

    void summaryAndCards() {
        QFETCH(QString, language);
        QFETCH(QList<QStringList>, collections);
        QFETCH(QString, summary);
        QFETCH(QString, firstCard);
        CollectionsRig rig;
        rig.settings->setAppLocale(language);
        rig.articles({u"a"_s, u"b"_s, u"c"_s}, {u"a"_s});
        QStringList ids;
        // Collections are named C0, C1 and so on, and their ids are kept in creation order.
        for (qsizetype i = 0; i < collections.size(); ++i)
            ids << rig.collection(u"C"_s + QString::number(i), collections[i]);
        CollectionsView view(rig.context(), {});
        view.resize(800, 700);
        view.show();
        QCOMPARE(view.summary(), summary);
        // The empty-state widget is visible exactly when there are no collections.
        QCOMPARE(collectionsChild<QWidget>(&view, u"collections-empty"_s)->isVisible(),
                 collections.isEmpty());
        if (collections.isEmpty())
            return;
        CollectionCard* card = collectionsCard(view, 0);
        // Cards are named "collection-card-" followed by the collection id; the first card belongs
        // to C0 here.
        QCOMPARE(card->objectName(), u"collection-card-"_s + ids[0]);
        QCOMPARE(card->counts(), firstCard);
        // The badge counts the collection's articles and the mosaic holds one cover per article.
        QCOMPARE(card->badge()->count(), int(collections[0].size()));
        QCOMPARE(card->covers().size(), collections[0].size());
    }

    // A collection whose articles are not on the shelf counts as empty, and its screen says so.
    void emptiedCollection() {
        CollectionsRig rig;
        rig.articles({u"a"_s});
        // Its articles were deleted from the shelf.
        const QString id = rig.collection(u"Gone"_s, {u"x"_s, u"y"_s});
        CollectionsView view(rig.context(), {});
        view.resize(800, 700);
        view.show();
        QCOMPARE(view.summary(), u"1 collection · 0 articles"_s);
        CollectionCard* card = collectionsCard(view, 0);
        QCOMPARE(card->badge()->count(), 0);
        QVERIFY(card->covers().isEmpty());
        QCOMPARE(card->counts(), u"0 articles · 0 read"_s);

        // Clicking a card pushes a CollectionScreen through the navigator, named "collection",
        // with the collection id in its "argument" property.
        card->click();
        QCOMPARE(rig.pushed.size(), 1);
        auto* screen = qobject_cast<CollectionScreen*>(rig.pushed.first());
        QVERIFY(screen);
        QCOMPARE(screen->objectName(), u"collection"_s);
        QCOMPARE(screen->property("argument").toString(), id);
        screen->resize(800, 700);
        screen->show();
        QCOMPARE(screen->readLine(), u"0 of 0 read"_s);
        // With 0 of 0 read, progress is 0 and no division error follows.
        QCOMPARE(screen->progress()->value(), 0.0);
        auto* empty = collectionsChild<Label>(screen, u"collection-empty"_s);
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), u"No articles in this collection."_s);
        QVERIFY(!screen->grid()->isVisible());
    }

    // Only b is read, so the screen shows 1 of 2 and progress 0.5.
    void screenFollowsTheController() {
        CollectionsRig rig;
        rig.articles({u"a"_s, u"b"_s, u"c"_s}, {u"b"_s});
        const QString id = rig.collection(u"Trip"_s, {u"a"_s, u"b"_s}, u"Notes"_s);
        CollectionScreen screen(rig.context(), id, {});
        screen.resize(800, 700);
        screen.show();
        QCOMPARE(screen.readLine(), u"1 of 2 read"_s);
        QCOMPARE(screen.progress()->value(), 0.5);
        QCOMPARE(screen.grid()->articles().size(), std::size_t(2));
        QCOMPARE(collectionsChild<Label>(&screen, u"collection-title"_s)->text(), u"Trip"_s);
        QVERIFY(collectionsChild<Label>(&screen, u"collection-description-text"_s)->isVisible());
        // Select is not offered on the collection's page.
        QVERIFY(!screen.actions().select);

        // Changes made through the controller reach the open screen: the new name, and 1 of 3 read
        // once c is added.
        rig.annotations->renameCollection(id, u"Journey"_s);
        rig.annotations->setCollectionArticles(id, rig.ids({u"a"_s, u"b"_s, u"c"_s}));
        QCOMPARE(collectionsChild<Label>(&screen, u"collection-title"_s)->text(), u"Journey"_s);
        QCOMPARE(screen.readLine(), u"1 of 3 read"_s);
        QCOMPARE(screen.grid()->articles().size(), std::size_t(3));
        // Filters that leave nothing.
        ShelfQuery query;
        query.text = u"nothing like it"_s;
        screen.setQuery(query);
        QVERIFY(collectionsChild<Label>(&screen, u"collection-none-found"_s)->isVisible());
        QVERIFY(!screen.grid()->isVisible());
    }

    // "Export references" in the collection's menu: the format from a second menu, then the
    // server's file saved under the collection's name.
    void referencesExportFromTheMenu() {
        CollectionsRig rig;
        rig.articles({u"a"_s});
        const QString id = rig.collection(u"Trip"_s, {u"a"_s});
        rig.server.answerRaw("GET", "/collections/" + id.toStdString() + "/export",
                             "TY  - JOUR\nER  - \n");
        QStringList saved;
        QByteArray bytes;
        ScreenContext context = rig.context();
        // The save hook records the file name and bytes it is given, then returns the completed
        // task.
        context.platform.saveBytes = [&saved, &bytes](QWidget*, QByteArray data, QString name) {
            saved << name;
            bytes = data;
            return collectionsSaved(name);
        };
        CollectionScreen screen(context, id, {});
        screen.resize(800, 700);
        screen.show();
        // Waits until the screen is exposed so that mouse clicks reach it.
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        QTest::mouseClick(collectionsChild<QAbstractButton>(&screen, u"collection-options"_s),
                          Qt::LeftButton);
        QWidget* entry = nullptr;
        // The options menu opens asynchronously, so its entry is waited for.
        QTRY_VERIFY(
            (entry = collectionsChild<QWidget>(&screen, u"collection-export-references"_s)));
        QTest::mouseClick(entry, Qt::LeftButton);
        QWidget* ris = nullptr;
        // The format choice opens as a second menu, which is also waited for.
        QTRY_VERIFY((ris = collectionsChild<QWidget>(&screen, u"references-format-ris"_s)));
        QTest::mouseClick(ris, Qt::LeftButton);
        // The file is named after the collection with the .ris extension: "Trip.ris".
        QTRY_COMPARE(saved, QStringList{u"Trip.ris"_s});
        QCOMPARE(bytes, QByteArray("TY  - JOUR\nER  - \n"));
        QTRY_VERIFY(!screen.isExporting());
        bool asked = false;
        // Some request must have asked for the export with format=ris in its query.
        for (const auto& seen : rig.server.requests()) {
            asked = asked || seen.path == "/collections/" + id.toStdString() + "/export?format=ris";
        }
        QVERIFY(asked);
    }

    // The screen is deleted whether the deletion starts on the screen or comes from a sync, and
    // whether or not another page covers it.
    void screenClosesWhenCollectionGoes_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("covered");
        QTest::newRow("deleted from its screen") << u"screen"_s << false;
        QTest::newRow("deleted by a sync, on top") << u"sync"_s << false;
        QTest::newRow("deleted by a sync, under another page") << u"sync"_s << true;
    }

    void screenClosesWhenCollectionGoes() {
        QFETCH(QString, how);
        QFETCH(bool, covered);
        CollectionsRig rig;
        rig.articles({u"a"_s});
        // A collection as the server sent it earlier.
        Collection trip;
        trip.id = u"c1"_s;
        trip.name = u"Trip"_s;
        trip.articleIds = rig.ids({u"a"_s});
        trip.createdAt = 1000;
        trip.updatedAt = 1000;
        rig.controller->library().collections.insert(trip.id, trip);
        // With the collections view selected in settings, the shell's library section shows
        // CollectionsView.
        rig.settings->setLibraryView(ShelfView::collections);
        ScreenContext context = rig.context();
        // Clearing the navigator leaves pages to the shell's own stack, so pushed stays empty.
        context.navigator = {};
        AppShell shell(context);
        shell.resize(1200, 800);
        shell.show();
        CollectionsView* view = shell.sectionAs<LibraryScreen>()->collectionsView();
        QVERIFY(view && view->isVisible());
        collectionsCard(*view, 0)->click();
        auto* page = qobject_cast<CollectionScreen*>(shell.currentPage());
        QVERIFY(page);
        QPointer<QWidget> cover;
        // In the covered row another page sits above the collection screen.
        if (covered) {
            cover = new QWidget;
            shell.pages()->push(cover);
        }
        // Guarded so the test can see the screen being deleted.
        QPointer<CollectionScreen> screen(page);
        if (how == u"screen"_s) {
            // The confirmation task is kept alive while its dialog is answered.
            auto asked = screen->confirmDelete();
            QTRY_VERIFY(collectionsOverlay<Dialog>(&shell));
            QVERIFY(collectionsPress(&shell, u"Delete"_s));
            QTest::qWait(0);
        } else {
            // A deleted copy with updatedAt 2000, later than the 1000 held, is given to
            // rig.request for the PUT on c1; one sync pass then runs to its end.
            trip.deleted = true;
            trip.updatedAt = 2000;
            QJsonObject item = trip.toJson();
            item.insert(u"kind"_s, u"collection"_s);
            rig.request("PUT", "/annotations/collection/c1", item);
            rig.controller->sync();
            rig.finishSync();
        }
        // In every row the screen is deleted and the collection is gone; the current page becomes
        // the cover, or null when there is none, since an empty QPointer yields null.
        QTRY_VERIFY(!screen);
        QVERIFY(!rig.find(u"c1"_s));
        QCOMPARE(shell.currentPage(), cover.data());
        QCOMPARE(view->summary(), QString());
    }

    void blankNames_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("rename dialog") << u"rename"_s;
        QTest::newRow("new collection sheet") << u"new"_s;
    }

    // A name of spaces disables the final button and Enter; a real name enables both.
    void blankNames() {
        QFETCH(QString, where);
        CollectionsRig rig;
        const QString id = rig.collection(u"Trip"_s, {});
        CollectionScreen screen(rig.context(), id, {});
        screen.resize(800, 700);
        screen.show();
        // The tasks are kept in optionals so their coroutines stay alive until the end of the
        // test.
        std::optional<QCoro::Task<>> renaming;
        std::optional<QCoro::Task<std::optional<QString>>> creating;
        QLineEdit* edit = nullptr;
        QAbstractButton* save = nullptr;
        ModalOverlay* overlay = nullptr;
        if (where == u"rename"_s) {
            renaming.emplace(screen.rename());
            QTRY_VERIFY(collectionsOverlay<Dialog>(&screen));
            overlay = collectionsOverlay<Dialog>(&screen);
            edit = collectionsChild<TextField>(overlay, u"rename-name"_s)->lineEdit();
            save = collectionsChild<QAbstractButton>(overlay, u"rename-save"_s);
            // The rename field starts filled with the current name.
            QCOMPARE(edit->text(), u"Trip"_s);
        } else {
            creating.emplace(NewCollectionSheet::show(&screen, rig.annotations.get(),
                                                      rig.controller.get(), &rig.locale->l10n()));
            auto* sheet = collectionsOverlay<NewCollectionSheet>(&screen);
            QVERIFY(sheet);
            overlay = sheet;
            edit = sheet->nameField()->lineEdit();
            save = sheet->saveButton();
            QCOMPARE(save->text(), u"Create collection"_s);
        }
        // The new-collection sheet starts disabled with an empty name, while rename starts enabled
        // with "Trip".
        QVERIFY(!save->isEnabled() || where == u"rename"_s);
        collectionsType(edit, u"   "_s);
        QVERIFY(!save->isEnabled());
        // Return on a name of spaces does nothing; after letting events run, the overlay is still
        // open.
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::qWait(0);
        QVERIFY(!overlay->isFinished());
        // " Road " is saved trimmed to "Road", and Return now finishes the overlay.
        collectionsType(edit, u" Road "_s);
        QVERIFY(save->isEnabled());
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(overlay->isFinished());
        // The controller lists the newest collection first, so after creating, Road comes before
        // Trip.
        QTRY_VERIFY(rig.annotations->collections().first().name == u"Road"_s);
        QStringList names;
        for (const Collection& collection : rig.annotations->collections())
            names << collection.name;
        const QStringList expected =
            where == u"rename"_s ? QStringList{u"Road"_s} : QStringList{u"Road"_s, u"Trip"_s};
        QCOMPARE(names, expected);
    }

    // The options menu stays open while the library notifies (a sync pass does, several times):
    // Rename chosen afterwards opens the rename dialog at the first click.
    void optionsMenuOutlivesLibraryNotifications() {
        CollectionsRig rig;
        const QString id = rig.collection(u"Trip"_s, {});
        CollectionScreen screen(rig.context(), id, {});
        screen.resize(800, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        collectionsChild<QAbstractButton>(&screen, u"collection-options"_s)->click();
        QTRY_VERIFY(collectionsOverlay<PopupMenu>(&screen));
        // Emitted directly as a sync would; after events run, the same menu must still be open.
        Q_EMIT rig.controller->changed();
        QTest::qWait(0);
        PopupMenu* menu = collectionsOverlay<PopupMenu>(&screen);
        QVERIFY(menu);
        auto* rename = collectionsChild<QAbstractButton>(menu, u"collection-rename"_s);
        QVERIFY(rename);
        rename->click();
        QTRY_VERIFY(collectionsOverlay<Dialog>(&screen));
        QCOMPARE(collectionsOverlay<Dialog>(&screen)->objectName(), u"rename-collection"_s);
        // A real change of the name still shows in the bar.
        rig.annotations->renameCollection(id, u"Road"_s);
        QTRY_COMPARE(collectionsChild<Label>(&screen, u"collection-title"_s)->text(), u"Road"_s);
        // Dismissed so that no dialog outlives the test.
        collectionsOverlay<Dialog>(&screen)->dismiss();
    }

    // On a window 800 pixels high the sheet's body scrolls and its final button stays whole in
    // view.
    void newCollectionButtonStaysInViewOnAShortWindow() {
        CollectionsRig rig;
        QStringList names;
        // The names a0 to a39 come from the loop index.
        for (int i = 0; i < 40; ++i)
            names << u"a%1"_s.arg(i);
        rig.articles(names);
        QWidget window;
        window.resize(700, 800);
        window.show();
        auto shown = NewCollectionSheet::show(&window, rig.annotations.get(), rig.controller.get(),
                                              &rig.locale->l10n());
        auto* sheet = collectionsOverlay<NewCollectionSheet>(&window);
        QVERIFY(sheet);
        QTest::qWait(0);
        QAbstractButton* save = sheet->saveButton();
        QVERIFY(save->isVisible());
        QCOMPARE(save->visibleRegion().boundingRect(), save->rect());
        QVERIFY(window.rect().contains(QRect(save->mapTo(&window, QPoint(0, 0)), save->size())));
        sheet->dismiss();
    }

    // Opening the sheet in edit mode shows the collection's values, and saving applies name,
    // description, colour and articles together.
    void editSheetChangesTheCollection() {
        CollectionsRig rig;
        rig.articles({u"a"_s, u"b"_s, u"c"_s});
        const QString id = rig.collection(u"Trip"_s, {u"b"_s}, u"Notes"_s);
        CollectionScreen screen(rig.context(), id, {});
        screen.resize(800, 700);
        screen.show();
        // addArticles opens the sheet over the screen in edit mode, filled from the collection.
        auto editing = screen.addArticles();
        auto* sheet = collectionsOverlay<NewCollectionSheet>(&screen);
        QVERIFY(sheet && sheet->isEditing());
        QCOMPARE(sheet->nameField()->text(), u"Trip"_s);
        QCOMPARE(sheet->descriptionField()->text(), u"Notes"_s);
        QCOMPARE(sheet->color(), CollectionColor::orange);
        QCOMPARE(sheet->chosenCount()->text(), u"1 chosen"_s);
        QCOMPARE(sheet->saveButton()->text(), u"Save"_s);
        // Clearing the name is impossible.
        collectionsType(sheet->nameField()->lineEdit(), QString());
        QVERIFY(!sheet->saveButton()->isEnabled());
        collectionsType(sheet->nameField()->lineEdit(), u"Trip"_s);
        // A description of spaces is saved as no description at all (checked below).
        collectionsType(sheet->descriptionField()->lineEdit(), u"  "_s);
        sheet->swatch(CollectionColor::green)->click();
        // Articles are chosen in the order of the taps, after the ones held.
        auto* list = static_cast<LazyItemView*>(sheet->articleList());
        qobject_cast<QAbstractButton*>(list->ensureItem(2))->click(); // "c"
        qobject_cast<QAbstractButton*>(list->ensureItem(0))->click(); // "a"
        qobject_cast<QAbstractButton*>(list->ensureItem(1))->click(); // "b" off
        // b was removed, while c and a were appended in the order they were tapped.
        QCOMPARE(sheet->chosen(), rig.ids({u"c"_s, u"a"_s}));
        QCOMPARE(sheet->chosenCount()->text(), u"2 chosen"_s);
        sheet->saveButton()->click();
        const std::optional<Collection> saved = rig.find(id);
        QVERIFY(saved);
        QCOMPARE(saved->description, std::optional<QString>());
        QCOMPARE(saved->color, CollectionColor::green);
        QCOMPARE(saved->articleIds, rig.ids({u"c"_s, u"a"_s}));
        // Neither c nor a is read.
        QCOMPARE(screen.readLine(), u"0 of 2 read"_s);
        QVERIFY(!collectionsChild<Label>(&screen, u"collection-description-text"_s)->isVisible());
    }

    // Uncheck: Trip loses a, and Work gains a after b. Dismiss: the click is undone, so nothing
    // changes. New: a third collection is made, holding a.
    void addToCollectionSheet_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QStringList>("inTrip");
        QTest::addColumn<QStringList>("inWork");
        QTest::addColumn<int>("collections");
        QTest::newRow("unchecking and saving removes")
            << u"uncheck"_s << QStringList{} << QStringList{u"b"_s, u"a"_s} << 2;
        QTest::newRow("dismissing keeps every membership")
            << u"dismiss"_s << QStringList{u"a"_s} << QStringList{u"b"_s} << 2;
        QTest::newRow("a new collection holds the article")
            << u"new"_s << QStringList{u"a"_s} << QStringList{u"b"_s} << 3;
    }

    void addToCollectionSheet() {
        QFETCH(QString, how);
        QFETCH(QStringList, inTrip);
        QFETCH(QStringList, inWork);
        QFETCH(int, collections);
        CollectionsRig rig;
        rig.articles({u"a"_s, u"b"_s});
        const QString trip = rig.collection(u"Trip"_s, {u"a"_s});
        const QString work = rig.collection(u"Work"_s, {u"b"_s});
        QWidget window;
        window.resize(800, 700);
        window.show();
        // The sheet is for article a; it starts with the collections that already hold a checked,
        // here only Trip.
        auto shown = AddToCollectionSheet::show(&window, rig.annotations.get(), &rig.locale->l10n(),
                                                rig.controller->byId(rig.id(u"a"_s)));
        auto* sheet = collectionsOverlay<AddToCollectionSheet>(&window);
        QVERIFY(sheet);
        QCOMPARE(sheet->chosen(), QSet<QString>{trip});
        QVERIFY(sheet->row(trip)->isChecked());
        if (how == u"uncheck"_s) {
            sheet->row(trip)->click();
            sheet->row(work)->click();
            QVERIFY(!sheet->row(trip)->isChecked());
            sheet->saveButton()->click();
        } else if (how == u"dismiss"_s) {
            sheet->row(trip)->click();
            sheet->dismiss();
        } else {
            // newCollection opens a NewCollectionSheet with the article already chosen.
            auto made = sheet->newCollection();
            auto* create = collectionsOverlay<NewCollectionSheet>(&window);
            QVERIFY(create);
            QCOMPARE(create->chosen(), rig.ids({u"a"_s}));
            collectionsType(create->nameField()->lineEdit(), u"New"_s);
            create->saveButton()->click();
            // The new collection is checked as well, so two are chosen.
            QTRY_COMPARE(sheet->chosen().size(), 2);
            // The new collection is first in the controller's list, and the sheet gains a row for
            // it.
            QTRY_VERIFY(sheet->row(rig.annotations->collections().first().id));
            // Dismissed afterwards: the new collection keeps the article.
            sheet->dismiss();
        }
        QTRY_VERIFY(sheet->isFinished());
        QCOMPARE(rig.find(trip)->articleIds, rig.ids(inTrip));
        QCOMPARE(rig.find(work)->articleIds, rig.ids(inWork));
        QCOMPARE(rig.annotations->collections().size(), collections);
        if (how == u"new"_s)
            QCOMPARE(rig.annotations->collections().first().articleIds, rig.ids({u"a"_s}));
    }

    // The selection bar's "Add to collection" puts every selected article into the collections
    // checked; a collection that held them all and is unchecked loses them; one left as it was
    // keeps what it held. Saving ends the selection, dismissing keeps it.
    void selectionIntoCollections() {
        CollectionsRig rig;
        rig.articles({u"a"_s, u"b"_s, u"c"_s});
        const QString both = rig.collection(u"Both"_s, {u"a"_s, u"b"_s});
        const QString some = rig.collection(u"Some"_s, {u"a"_s});
        const QString none = rig.collection(u"None"_s, {u"c"_s});
        LibraryScreen screen(rig.context());
        screen.resize(800, 700);
        screen.show();
        // Articles a and b are selected, which shows the selection bar.
        screen.actions().select(rig.controller->byId(rig.id(u"a"_s)));
        screen.actions().select(rig.controller->byId(rig.id(u"b"_s)));
        auto* action = collectionsChild<QAbstractButton>(&screen, u"selection-collection"_s);
        QVERIFY(action && action->isVisible());
        QCOMPARE(action->accessibleName(), u"Add to collection"_s);
        action->click();
        AddToCollectionSheet* sheet = nullptr;
        QTRY_VERIFY((sheet = collectionsOverlay<AddToCollectionSheet>(&screen)));
        QCOMPARE(collectionsChild<ClampedText>(sheet, u"add-to-collection-article"_s)->text(),
                 u"2 articles"_s);
        // Only Both holds every selected article, so only it starts checked; Some holds just a.
        QCOMPARE(sheet->chosen(), QSet<QString>{both});
        sheet->dismiss();
        QTRY_VERIFY(!collectionsOverlay<AddToCollectionSheet>(&screen));
        // Dismissing leaves the selection in place.
        QVERIFY(screen.inSelectionMode());

        action->click();
        QTRY_VERIFY((sheet = collectionsOverlay<AddToCollectionSheet>(&screen)));
        // Both is unchecked so it loses a and b; None is checked so it gains them.
        sheet->row(both)->click(); // off
        sheet->row(none)->click(); // on
        sheet->saveButton()->click();
        QTRY_VERIFY(!screen.inSelectionMode());
        QCOMPARE(rig.find(both)->articleIds, QStringList());
        QCOMPARE(rig.find(some)->articleIds, rig.ids({u"a"_s}));
        // None keeps c and receives a and b after it; Some was not touched and keeps a.
        QCOMPARE(rig.find(none)->articleIds, rig.ids({u"c"_s, u"a"_s, u"b"_s}));
    }

    // A cover shown in two mosaics is decoded once, and the list's rows find it decoded.
    void coverDecodedOnce() {
        CollectionsRig rig;
        LocalArticlePtr article = rig.add(u"a"_s, u"Title a"_s);
        // A grey 60 by 80 JPG is written as the article's cover file, and downloadedCoverAt is set
        // so a cover is looked for.
        QImage picture(60, 80, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        QDir().mkpath(rig.store.articleDir(rig.id(u"a"_s)));
        QVERIFY(picture.save(rig.store.coverFile(rig.id(u"a"_s)), "JPG"));
        article->downloadedCoverAt = 1;
        rig.collection(u"One"_s, {u"a"_s});
        rig.collection(u"Two"_s, {u"a"_s});
        // The decode counter is read before the view exists, so only this view's decodes are
        // counted.
        const int before = CoverImage::decodeCount();
        CollectionsView view(rig.context(), {});
        view.resize(800, 700);
        view.show();
        // The saves and syncs that follow the changes redraw the view meanwhile.
        const auto cover = [&view](int card) { return collectionsCard(view, card)->covers()[0]; };
        // Waits until both mosaics have finished decoding.
        QTRY_VERIFY(!cover(0)->isDecoding() && !cover(1)->isDecoding());
        QVERIFY(!cover(0)->isPlaceholder() && !cover(1)->isPlaceholder());
        QCOMPARE(CoverImage::decodeCount() - before, 1);
        // A new CoverImage for the same article is not a placeholder and decodes nothing more.
        QVERIFY(!CoverImage(article, &rig.store, true).isPlaceholder());
        QCOMPARE(CoverImage::decodeCount() - before, 1);
    }

    // A change redraws the cards it touched and keeps the others as they are.
    void redrawKeepsUntouchedCards() {
        CollectionsRig rig;
        rig.articles({u"a"_s, u"b"_s});
        const QString one = rig.collection(u"One"_s, {u"a"_s});
        rig.collection(u"Two"_s, {u"b"_s});
        CollectionsView view(rig.context(), {});
        view.resize(800, 700);
        view.show();
        // Guarded pointers turn null once a redraw deletes their card.
        QPointer<CollectionCard> renamed = collectionsCard(view, 0);
        QPointer<CollectionCard> untouched = collectionsCard(view, 1);
        QCOMPARE(renamed->collectionId(), one);
        const QString unread = untouched->counts();
        rig.annotations->renameCollection(one, u"First"_s);
        // The renamed card is replaced, while the other card is still the same object.
        QTRY_VERIFY(!renamed);
        QCOMPARE(collectionsCard(view, 1), untouched.data());
        QCOMPARE(collectionsCard(view, 0)->name(), u"First"_s);
        // Read meanwhile: the other card's counts change with the next redraw.
        rig.controller->library().articles.value(rig.id(u"b"_s))->mark =
            std::make_shared<const ReadingMark>(ReadingMark{ReadingState::read, 1});
        rig.annotations->renameCollection(one, u"First again"_s);
        // This time the untouched card is replaced too, and its counts now include b as read.
        QTRY_VERIFY(!untouched);
        QVERIFY(collectionsCard(view, 1)->counts() != unread);
    }

    // Below 1000 px there are 2 columns. From the rows, 32 px is taken off before the width is
    // measured: 1331 leaves 1299 for 5 columns, 1332 leaves 1300 for 6, and 1732 leaves 1700 for
    // 7.
    void columns_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("narrow window") << 480 << 2;
        QTest::newRow("999 px") << 999 << 2;
        QTest::newRow("1000 px") << 1000 << 5;
        QTest::newRow("1331 px: 1299 inside") << 1331 << 5;
        QTest::newRow("1332 px: 1300 inside") << 1332 << 6;
        QTest::newRow("1732 px: 1700 inside") << 1732 << 7;
    }

    void columns() {
        QFETCH(int, width);
        QFETCH(int, columns);
        // The static rule is checked first, then the laid-out grid.
        QCOMPARE(CollectionsView::columnsFor(width), columns);
        CollectionsRig rig;
        for (int i = 0; i < 8; ++i)
            rig.collection(u"C"_s + QString::number(i), {});
        CollectionsView view(rig.context(), {});
        view.resize(width, 700);
        view.show();
        auto* grid = static_cast<LazyItemView*>(view.grid());
        int inFirstRow = 0;
        // Counts the items whose top edge matches the first item's, which gives the number of
        // columns.
        for (int i = 0; i < grid->itemCount(); ++i)
            inFirstRow += grid->itemRect(i).top() == grid->itemRect(0).top() ? 1 : 0;
        QCOMPARE(inFirstRow, columns);
        // A card is as tall as it is wide plus its two lines.
        QCOMPARE(grid->itemRect(0).height(), grid->itemRect(0).width() + 52);
    }

    // The library screen offers the view, its menu the sheet; keys work on the cards.
    void libraryScreenAndKeys() {
        CollectionsRig rig;
        rig.articles({u"a"_s});
        const QString first = rig.collection(u"Alpha"_s, {u"a"_s});
        const QString second = rig.collection(u"Beta"_s, {});
        LibraryScreen screen(rig.context());
        screen.resize(800, 700);
        screen.show();
        // The article actions offer adding to a collection.
        QVERIFY(screen.actions().addToCollection);
        // The more-menu for article a lists "collection", and running it opens the
        // add-to-collection sheet.
        MoreMenu menu(rig.controller->byId(rig.id(u"a"_s)), screen.actions(), &rig.locale->l10n());
        QStringList items;
        for (const SheetOption& item : menu.items())
            items << item.value.toString();
        QVERIFY(items.contains(u"collection"_s));
        menu.run(u"collection"_s);
        QTRY_VERIFY(collectionsOverlay<AddToCollectionSheet>(&screen));
        collectionsOverlay<AddToCollectionSheet>(&screen)->dismiss();

        // Switching the setting hides the shelf and shows the collections view.
        rig.settings->setLibraryView(ShelfView::collections);
        CollectionsView* view = screen.collectionsView();
        QVERIFY(view && view->isVisible());
        QVERIFY(!collectionsChild<QWidget>(&screen, u"shelf-scroll"_s)->isVisible());
        // Right moves to the second card, Enter opens it, Delete asks first.
        screen.activateWindow();
        QApplication::setActiveWindow(&screen);
        QVERIFY(QTest::qWaitForWindowActive(&screen));
        collectionsCard(*view, 0)->setFocus();
        QTest::keyClick(collectionsCard(*view, 0), Qt::Key_Right);
        QVERIFY(collectionsCard(*view, 1)->hasFocus());
        // Return on the second card pushes the screen of Beta, the second collection.
        QTest::keyClick(collectionsCard(*view, 1), Qt::Key_Return);
        QCOMPARE(rig.pushed.size(), 1);
        QCOMPARE(rig.pushed.first()->property("argument").toString(), second);
        // Delete asks first: Cancel keeps Alpha, and a second Delete confirmed removes it.
        QTest::keyClick(collectionsCard(*view, 0), Qt::Key_Delete);
        QTRY_VERIFY(collectionsOverlay<Dialog>(&screen));
        QVERIFY(collectionsPress(&screen, u"Cancel"_s));
        QTest::qWait(0);
        QVERIFY(rig.find(first));
        QTest::keyClick(collectionsCard(*view, 0), Qt::Key_Delete);
        QTRY_VERIFY(collectionsOverlay<Dialog>(&screen));
        QVERIFY(collectionsPress(&screen, u"Delete"_s));
        QTRY_VERIFY(!rig.find(first));
        // Beta alone is left, with no articles.
        QCOMPARE(view->summary(), u"1 collection · 0 articles"_s);
    }
};

QTEST_MAIN(TestCollections)
#include "tst_collections.moc"
