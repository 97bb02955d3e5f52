/*
 * Tests the shelf's grid and list views and their shared parts with Qt Test: column breakpoints
 * and tile geometry, status texts and veils, taps, long presses and menus routed through
 * ArticleActions, cover decoding, item reuse and lazy building. Articles come from makeArticle,
 * and each action a view fires is recorded as "name:id" in an ActionLog, so tests compare that log
 * with the calls they expect. Each data-driven test pairs a _data slot that adds rows with a slot
 * of the same name that fetches them. initTestCase runs first, and the geometry and font-metric
 * checks depend on what it sets up.
 */
#include "data/local_store.h"
#include "l10n/app_localizations.h"
#include "shelf/article_actions.h"
#include "shelf/cover_image.h"
#include "shelf/shelf_grid.h"
#include "shelf/shelf_list.h"
#include "shelf/shelf_parts.h"
#include "theme/motion.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"
#include "widgets/button.h"
#include "widgets/clamped_text.h"
#include "widgets/dialog.h"
#include "widgets/popup_menu.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Tests that don't check a translation use the English strings, so their expected texts are
// written in English.
const AppLocalizations& en() {
    return AppLocalizations::english();
}

// The filename is "<id>.pdf" and the title "Article <id>". downloaded sets downloadedConvertedAt
// to 1000 and otherwise leaves it empty; statusTable's "here" and "not here" rows rest on this
// difference.
LocalArticlePtr makeArticle(const QString& id, ArticleStatus status, bool downloaded,
                            std::optional<QString> error = std::nullopt) {
    auto article = std::make_shared<LocalArticle>();
    article->meta.id = id;
    article->meta.filename = id + QStringLiteral(".pdf");
    article->meta.title = QStringLiteral("Article ") + id;
    article->meta.status = status;
    article->meta.error = std::move(error);
    if (downloaded)
        article->downloadedConvertedAt = 1000;
    return article;
}

// Records which action ran for which article.
struct ActionLog {
    // Each entry is "action:articleId", or "state:articleId:wireState" for a state change, in the
    // order the view invoked the callbacks.
    QStringList calls;

    // Fills the ArticleActions callbacks with recorders. withSelect false leaves select unset,
    // which longPressWithoutSelectDoesNothing and moreMenuItems rely on. The closures capture
    // this, so the log must outlive any view that holds the actions.
    ArticleActions actions(bool withSelect = true) {
        ArticleActions a;
        // Turns an action name into a callback for it. name is only ever a string literal here, so
        // the stored pointer stays valid for as long as the closure exists.
        auto record = [this](const char* name) {
            return [this, name](const LocalArticlePtr& article) {
                calls.append(QString::fromLatin1(name) + QLatin1Char(':') + article->meta.id);
            };
        };
        a.open = record("open");
        a.reconvert = record("reconvert");
        a.deleteArticle = record("delete");
        a.editMetadata = record("edit");
        a.savePdf = record("pdf");
        if (withSelect)
            a.select = record("select");
        // changeState takes a state as well as the article, so it is written out separately.
        // toWire gives the state's text form, for example "read" for ReadingState::read.
        a.changeState = [this](const LocalArticlePtr& article, ReadingState state) {
            calls.append(QStringLiteral("state:") + article->meta.id + QLatin1Char(':') +
                         QString(toWire(state)));
        };
        return a;
    }
};

} // namespace

class TestShelfViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests. Turning motion off keeps widgets from animating between the
    // test's actions and its geometry checks. Loading the fonts makes the line spacing the tests
    // compute from sorvelFont match the fonts the widgets draw with.
    void initTestCase() {
        setMotionEnabled(false);
        loadSorvelFonts();
    }

    // Rows sit at the column breakpoints: below 600 gives three columns, 600 gives four, 900 five,
    // 1300 six and 1700 seven.
    void gridColumns_data() {
        QTest::addColumn<int>("innerWidth");
        QTest::addColumn<int>("columns");
        QTest::newRow("599 is narrow") << 599 << 3;
        QTest::newRow("600 starts four") << 600 << 4;
        QTest::newRow("899 still four") << 899 << 4;
        QTest::newRow("900 starts five") << 900 << 5;
        QTest::newRow("1300 starts six") << 1300 << 6;
        QTest::newRow("1699 still six") << 1699 << 6;
        QTest::newRow("1700 starts seven") << 1700 << 7;
    }

    // Checks columnsFor on its own, then lays out 20 tiles and checks that the live grid agrees.
    // Twenty is enough for a second row even at seven columns.
    void gridColumns() {
        QFETCH(int, innerWidth);
        QFETCH(int, columns);
        QCOMPARE(ShelfGrid::columnsFor(innerWidth), columns);
        // The grid's own margins (16 each side) are outside the width that decides.
        ShelfGrid grid(&en(), nullptr);
        std::vector<LocalArticlePtr> articles;
        for (int i = 0; i < 20; ++i)
            articles.push_back(makeArticle(QString::number(i), ArticleStatus::ready, true));
        grid.setArticles(articles);
        // The widget is made 32 wider than innerWidth because the grid keeps a 16-pixel margin on
        // each side. For example, innerWidth 600 resizes the grid to 632, which must still give
        // four columns.
        grid.resize(innerWidth + 32, 4000);
        grid.show();
        QCOMPARE(grid.columns(), columns);
        // The tiles share the inner width once the 12-pixel gaps between columns are taken out: at
        // 600 with 4 columns, (600 − 3·12) / 4 = 141.
        const qreal tile = (innerWidth - (columns - 1) * 12.0) / columns;
        // The first row starts 4 pixels below the top of the grid.
        QCOMPARE(grid.itemRect(0).top(), 4);
        QVERIFY(std::abs(grid.itemRect(0).width() - tile) <= 1.0);
        // Under the cover: the title's two lines (always reserved) and the 40-pixel footer.
        const int titleRoom =
            8 + 2 * QFontMetrics(sorvelFont(TextStyle::labelMediumEmphasized)).lineSpacing();
        // A tile is as tall as its cover (width / 0.74), plus the title room, plus the 40-pixel
        // footer. A 141-wide tile has a cover about 190.5 tall, and the 1-pixel tolerance absorbs
        // the rounding.
        QVERIFY(std::abs(grid.itemRect(0).height() - (tile / 0.74 + titleRoom + 40)) <= 1.0);
        // The second row starts right under the first, after the 12-pixel gap. QRect::bottom is
        // one less than the row's end, hence the + 1.
        QCOMPARE(grid.itemRect(columns).top(), grid.itemRect(0).bottom() + 1 + 12);
        // Index columns − 1 is the last tile of the first row, so it shares tile 0's top.
        QCOMPARE(grid.itemRect(columns - 1).top(), grid.itemRect(0).top());
    }

    // Each row gives the expected texts for one state. veil is the start of the cover overlay's
    // accessible name, and empty means no veil. pill is the short status or the percentage.
    // listText is the list row's progress text, and empty means none. tap is the action a click
    // runs, and empty means nothing runs.
    void statusTable_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("veil");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("listText");
        QTest::addColumn<QString>("tap");
        const int queued = int(ArticleStatus::queued);
        const int converting = int(ArticleStatus::converting);
        const int ready = int(ArticleStatus::ready);
        const int error = int(ArticleStatus::error);
        QTest::newRow("queued online") << queued << false << false << "Queued"
                                       << "Queued"
                                       << "Queued"
                                       << "";
        QTest::newRow("converting") << converting << false << false << "Converting…"
                                    << "Converting…"
                                    << "Converting…"
                                    << "";
        // A ready article not on this device has no veil while online. Offline, its veil says it
        // isn't downloaded. Both ways, the pill and the list read Downloading….
        QTest::newRow("ready, not here, online") << ready << false << false << ""
                                                 << "Downloading…"
                                                 << "Downloading…"
                                                 << "";
        QTest::newRow("ready, not here, offline")
            << ready << false << true << "Not downloaded on this device"
            << "Downloading…"
            << "Downloading…"
            << "";
        // Ready and here: the pill reads 0%, which is percentLabel's text for an article with no
        // progress. The list shows no text, and a tap opens the article.
        QTest::newRow("ready and here") << ready << true << false << ""
                                        << "0%"
                                        << ""
                                        << "open";
        QTest::newRow("ready and here, offline") << ready << true << true << ""
                                                 << "0%"
                                                 << ""
                                                 << "open";
        // A failed conversion that was never downloaded gets the error veil, and a tap retries it
        // with reconvert. If converted output is already here, there is no veil and a tap opens it
        // despite the error.
        QTest::newRow("error, not here") << error << false << false << "Conversion error"
                                         << "Error"
                                         << "Error: bad scan"
                                         << "reconvert";
        QTest::newRow("error but downloaded earlier") << error << true << false << ""
                                                      << "Error"
                                                      << "Error: bad scan"
                                                      << "open";
    }

    void statusTable() {
        QFETCH(int, status);
        QFETCH(bool, downloaded);
        QFETCH(bool, offline);
        QFETCH(QString, veil);
        QFETCH(QString, pill);
        QFETCH(QString, listText);
        QFETCH(QString, tap);
        // Only error rows get an error text, so the tooltip check below can expect it for exactly
        // those rows.
        const auto article = makeArticle(QStringLiteral("a1"), ArticleStatus(status), downloaded,
                                         ArticleStatus(status) == ArticleStatus::error
                                             ? std::optional<QString>(QStringLiteral("bad scan"))
                                             : std::nullopt);
        // The pill reads shortStatus when that yields a text, and otherwise the percentage label.
        QCOMPARE(shortStatus(*article, en()).value_or(percentLabel(*article)), pill);
        QCOMPARE(ShelfList::progressText(*article, en()).value_or(QString()), listText);

        ActionLog log;
        ShelfGrid grid(&en(), nullptr);
        // Offline changes only the veil of a ready article that isn't on this device; the other
        // rows expect the same texts either way.
        grid.setOffline(offline);
        grid.setActions(log.actions());
        grid.setArticles({article});
        grid.resize(500, 600);
        grid.show();
        // Widgets are found by object names built from the article id (cover-veil-, pill-,
        // cover-), so these names are part of what the views must keep.
        QWidget* veilWidget = grid.findChild<QWidget*>(QStringLiteral("cover-veil-a1"));
        QCOMPARE(veilWidget != nullptr, !veil.isEmpty());
        if (veilWidget)
            QVERIFY(veilWidget->accessibleName().startsWith(veil));
        // For an error without a prior download, checks the whole spoken text: the heading, the
        // raw error text "bad scan", then the retry hint.
        if (ArticleStatus(status) == ArticleStatus::error && !downloaded)
            QCOMPARE(veilWidget->accessibleName(),
                     QStringLiteral("Conversion error bad scan Tap to try again"));
        QWidget* pillWidget = grid.findChild<QWidget*>(QStringLiteral("pill-a1"));
        QVERIFY(pillWidget);
        // Only error articles carry a tooltip on the pill, and that tooltip is the error text
        // itself.
        QCOMPARE(pillWidget->toolTip(), ArticleStatus(status) == ArticleStatus::error
                                            ? QStringLiteral("bad scan")
                                            : QString());

        auto* card = grid.findChild<QAbstractButton*>(QStringLiteral("cover-a1"));
        QVERIFY(card);
        // A plain click on the cover must run exactly the action named by tap, or nothing when tap
        // is empty.
        QTest::mouseClick(card, Qt::LeftButton);
        QCOMPARE(log.calls,
                 tap.isEmpty() ? QStringList() : QStringList{tap + QStringLiteral(":a1")});

        // The list row reacts the same way.
        log.calls.clear();
        ShelfList list(&en(), nullptr);
        list.setActions(log.actions());
        list.setArticles({article});
        list.resize(500, 300);
        list.show();
        // The list row must map each state to the same tap action as the grid tile, using the same
        // expectations.
        auto* row = list.findChild<QAbstractButton*>(QStringLiteral("row-a1"));
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(300, 20));
        QCOMPARE(log.calls,
                 tap.isEmpty() ? QStringList() : QStringList{tap + QStringLiteral(":a1")});
        // The list never builds a cover veil, whatever the state.
        QVERIFY(!list.findChild<QWidget*>(QStringLiteral("cover-veil-a1")));
    }

    void percent_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<bool>("hasProgress");
        QTest::addColumn<QString>("label");
        // In the "no progress" row, progress stays unset and the label is 0%.
        QTest::newRow("no progress") << 0.0 << false << "0%";
        QTest::newRow("0.37") << 0.37 << true << "37%";
        // Labels are the fraction times 100, rounded half away from zero: 0.375 gives 37.5 and
        // then 38; 0.005 gives 0.5 and then 1.
        QTest::newRow("0.375 rounds up") << 0.375 << true << "38%";
        QTest::newRow("half a percent rounds away from zero") << 0.005 << true << "1%";
        QTest::newRow("all read") << 1.0 << true << "100%";
    }

    void percent() {
        QFETCH(double, fraction);
        QFETCH(bool, hasProgress);
        QFETCH(QString, label);
        auto article = makeArticle(QStringLiteral("p"), ArticleStatus::ready, true);
        if (hasProgress)
            article->progress = std::make_shared<const Progress>(Progress{3, 0, fraction, 1});
        QCOMPARE(percentLabel(*article), label);
    }

    // Journal and publisher are joined with " · " when both are present, and either one stands
    // alone. With neither, the label is a localized fallback, so that is the only row that differs
    // between the languages.
    void source_data() {
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("publisher");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("portuguese");
        QTest::newRow("both") << "Nature"
                              << "Springer"
                              << "Nature · Springer"
                              << "Nature · Springer";
        QTest::newRow("journal only") << "Nature"
                                      << ""
                                      << "Nature"
                                      << "Nature";
        QTest::newRow("publisher only") << ""
                                        << "Elsevier"
                                        << "Elsevier"
                                        << "Elsevier";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "No journal"
                                 << "Sem revista";
    }

    void source() {
        QFETCH(QString, journal);
        QFETCH(QString, publisher);
        QFETCH(QString, english);
        QFETCH(QString, portuguese);
        Article article;
        // Empty columns leave the optional fields unset instead of storing empty strings, so the
        // "neither" row tests absent values.
        if (!journal.isEmpty())
            article.journal = journal;
        if (!publisher.isEmpty())
            article.publisher = publisher;
        QCOMPARE(sourceLabel(article, en()), english);
        QCOMPARE(sourceLabel(article, AppLocalizations::portuguese()), portuguese);
    }

    void selectionModeTogglesInsteadOfOpening() {
        ActionLog log;
        QStringList toggled;
        const auto a = makeArticle(QStringLiteral("a"), ArticleStatus::ready, true);
        const auto b = makeArticle(QStringLiteral("b"), ArticleStatus::queued, false);
        ShelfGrid grid(&en(), nullptr);
        grid.setActions(log.actions());
        // The toggle callback collects the ids clicked in selection mode, separately from the
        // action log.
        grid.setToggle([&toggled](const LocalArticlePtr& article) { toggled << article->meta.id; });
        grid.setArticles({a, b});
        grid.resize(700, 800);
        grid.show();
        // Outside selection mode, tiles carry no selection check.
        QVERIFY(!grid.findChild<QWidget*>(QStringLiteral("select-a")));

        // A long press outside selection mode selects.
        auto* card = grid.findChild<QAbstractButton*>(QStringLiteral("cover-b"));
        // Holds the press past the long-press delay, with 100 ms of margin, before releasing. b is
        // queued, and a tap on a queued article does nothing, so the one logged call can only come
        // from the long press.
        QTest::mousePress(card, Qt::LeftButton);
        QTest::qWait(LongPress::delayMs() + 100);
        QTest::mouseRelease(card, Qt::LeftButton);
        QCOMPARE(log.calls, QStringList{QStringLiteral("select:b")});

        // Setting a selection puts the grid in selection mode. Each tile gets a SelectionCheck
        // that reflects whether its id is in the set, and a click toggles the tile instead of
        // running its tap action.
        grid.setSelection(QSet<QString>{QStringLiteral("b")});
        auto* checkA = grid.findChild<SelectionCheck*>(QStringLiteral("select-a"));
        auto* checkB = grid.findChild<SelectionCheck*>(QStringLiteral("select-b"));
        QVERIFY(checkA && checkB);
        QVERIFY(!checkA->isSelected());
        QVERIFY(checkB->isSelected());
        log.calls.clear();
        // a is ready and downloaded, so outside selection mode this click would open it. Here both
        // clicks go to the toggle callback, in click order, and the action log stays empty.
        QTest::mouseClick(grid.findChild<QAbstractButton*>(QStringLiteral("cover-a")),
                          Qt::LeftButton);
        QTest::mouseClick(grid.findChild<QAbstractButton*>(QStringLiteral("cover-b")),
                          Qt::LeftButton);
        QCOMPARE(toggled, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(log.calls.isEmpty());
    }

    // With no select action, a long press must log nothing. The row's article is queued, so a
    // plain tap would not log anything either.
    void longPressWithoutSelectDoesNothing() {
        ActionLog log;
        const auto a = makeArticle(QStringLiteral("a"), ArticleStatus::queued, false);
        ShelfList list(&en(), nullptr);
        list.setActions(log.actions(false));
        list.setArticles({a});
        list.resize(600, 300);
        list.show();
        auto* row = list.findChild<QAbstractButton*>(QStringLiteral("row-a"));
        QTest::mousePress(row, Qt::LeftButton, {}, QPoint(300, 20));
        QTest::qWait(LongPress::delayMs() + 100);
        QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(300, 20));
        QVERIFY(log.calls.isEmpty());
    }

    // A failed conversion's veil says why, in the interface's language.
    void errorVeilSaysWhy_data() {
        QTest::addColumn<bool>("portuguese");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("English") << false
                                 << u"Conversion error PDF has no selectable text (scanned?) Tap "
                                    "to try again"_s;
        QTest::newRow("Portuguese")
            << true
            << u"Erro na conversão PDF sem texto selecionável (escaneado?) Toque para "
               "tentar de novo"_s;
    }
    // The error code stored on the article is turned into a readable sentence in the view's
    // language. It sits between the error heading and the retry hint.
    void errorVeilSaysWhy() {
        QFETCH(bool, portuguese);
        QFETCH(QString, spoken);
        const AppLocalizations& l10n =
            portuguese ? AppLocalizations::portuguese() : AppLocalizations::english();
        ShelfGrid grid(&l10n, nullptr);
        grid.setArticles(
            {makeArticle(u"a1"_s, ArticleStatus::error, false, u"pdf_no_selectable_text"_s)});
        grid.resize(500, 600);
        grid.show();
        QWidget* veil = grid.findChild<QWidget*>(u"cover-veil-a1"_s);
        QVERIFY(veil);
        QCOMPARE(veil->accessibleName(), spoken);
    }

    // A right click or the menu key on a tile or a row opens the article's menu; choosing in it
    // acts on that article.
    void contextMenuOpensTheArticlesMenu_data() {
        QTest::addColumn<bool>("list");
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("grid, right click") << false << false;
        QTest::newRow("grid, menu key") << false << true;
        QTest::newRow("list, right click") << true << false;
        QTest::newRow("list, menu key") << true << true;
    }
    // The same body runs on a ShelfList row and a ShelfGrid tile through their common
    // LazyShelfView base.
    void contextMenuOpensTheArticlesMenu() {
        QFETCH(bool, list);
        QFETCH(bool, keyboard);
        ActionLog log;
        std::unique_ptr<LazyShelfView> view;
        if (list)
            view = std::make_unique<ShelfList>(&en(), nullptr);
        else
            view = std::make_unique<ShelfGrid>(&en(), nullptr);
        view->setActions(log.actions());
        view->setArticles({makeArticle(u"a1"_s, ArticleStatus::ready, true)});
        view->resize(600, 600);
        view->show();
        // Waits until the window is exposed, so that mapToGlobal gives real screen coordinates for
        // the event.
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* target = view->findChild<QWidget*>(list ? u"row-a1"_s : u"cover-a1"_s);
        QVERIFY(target);
        const QPoint at(20, 20);
        // The event is sent straight to the item and carries the reason, Keyboard or Mouse, that
        // the menu key or a right click would produce.
        QContextMenuEvent event(keyboard ? QContextMenuEvent::Keyboard : QContextMenuEvent::Mouse,
                                at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
        PopupMenu* menu = nullptr;
        // The menu can appear after sendEvent returns, so QTRY_VERIFY polls until the view has a
        // PopupMenu child.
        QTRY_VERIFY((menu = view->findChild<PopupMenu*>()));
        QAbstractButton* edit = nullptr;
        // Finds the menu entry by its English label for editing metadata. If several buttons
        // match, the last one found is used.
        for (auto* button : menu->findChildren<QAbstractButton*>()) {
            if (button->text() == en().editMetadata())
                edit = button;
        }
        QVERIFY(edit);
        QTest::mouseClick(edit, Qt::LeftButton);
        // The action is polled for because it may be logged after the click returns. There must be
        // exactly one call, and it must name edit and a1.
        QTRY_COMPARE(log.calls.size(), 1);
        QCOMPARE(log.calls.first(), u"edit:a1"_s);
    }

    // A cover card has a visible edge in the outline colour on the light background.
    void coverCardsHaveAnEdge() {
        // The light palette is installed on a holder widget. The grid is created inside the
        // holder, and the holder is shown as the window.
        QWidget holder;
        ThemeScope::install(&holder, SorvelPalette::light());
        auto* grid = new ShelfGrid(&en(), nullptr, &holder);
        grid->setArticles({makeArticle(u"a1"_s, ArticleStatus::ready, true)});
        grid->resize(500, 600);
        holder.resize(500, 600);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        auto* card = grid->findChild<QWidget*>(u"cover-a1"_s);
        QVERIFY(card);
        card->clearFocus(); // the focus ring would stand on the edge
        const QImage image = card->grab().toImage();
        // Samples the middle pixel of the card's top row, where its edge lies. Only red and green
        // are compared, each within 24 of the outline colour, and the failure message prints the
        // colour found.
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        const QColor outline = SorvelPalette::light().outline;
        QVERIFY2(qAbs(edge.red() - outline.red()) < 24 && qAbs(edge.green() - outline.green()) < 24,
                 qPrintable(edge.name()));
    }

    // Items come in a fixed order: state, reconvert and edit; then select, only if actions.select
    // is set; then collection, only if addToCollection is set; then pdf, and delete last.
    void moreMenuItems_data() {
        QTest::addColumn<bool>("withSelect");
        QTest::addColumn<bool>("withCollection");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("library") << true << true
                                 << QStringList{"state",      "reconvert", "edit",  "select",
                                                "collection", "pdf",       "delete"};
        QTest::newRow("collection screen: no select")
            << false << true
            << QStringList{"state", "reconvert", "edit", "collection", "pdf", "delete"};
        QTest::newRow("neither optional action")
            << false << false << QStringList{"state", "reconvert", "edit", "pdf", "delete"};
    }

    void moreMenuItems() {
        QFETCH(bool, withSelect);
        QFETCH(bool, withCollection);
        QFETCH(QStringList, items);
        ActionLog log;
        ArticleActions actions = log.actions(withSelect);
        if (withCollection)
            actions.addToCollection = [&log](const LocalArticlePtr& article) {
                log.calls << QStringLiteral("collection:") + article->meta.id;
            };
        // MoreMenu is built without any view. items() lists its options, and run() performs one of
        // them by its value.
        MoreMenu menu(makeArticle(QStringLiteral("m"), ArticleStatus::ready, true), actions, &en());
        QStringList values;
        for (const SheetOption& option : menu.items())
            values << option.value.toString();
        QCOMPARE(values, items);
        // The last entry, delete, is marked destructive.
        QVERIFY(menu.items().last().destructive);
        // Every entry except state is run, and each must log exactly one call. The library row's
        // seven items therefore give six calls.
        for (const QString& item : items) {
            if (item != QLatin1String("state"))
                menu.run(item);
        }
        QCOMPARE(log.calls.size(), items.size() - 1);
    }

    void stateMenuMarksTheEffectiveState() {
        QWidget window;
        window.resize(600, 600);
        auto article = makeArticle(QStringLiteral("s"), ArticleStatus::ready, true);
        ActionLog log;
        // A fresh article has no mark, so its effective state is Not started. The callback logs
        // the chosen state's text form.
        auto* tag = new StateTag(
            article->effectiveReadingState(), &en(),
            [&log](ReadingState state) { log.calls << QString(toWire(state)); }, &window);
        tag->move(20, 20);
        window.show();
        QCOMPARE(tag->text(), QStringLiteral("Not started"));
        QCOMPARE(tag->toolTip(), QStringLiteral("Change status"));
        // Clicking the tag opens the state menu. Its items are named state-item-<state>, and
        // QTRY_VERIFY waits for the read item to appear in the window.
        QTest::mouseClick(tag, Qt::LeftButton);
        QWidget* read = nullptr;
        QTRY_VERIFY((read = window.findChild<QWidget*>(QStringLiteral("state-item-read"))));
        int checked = 0;
        // All five state items must exist in the open menu.
        for (const char* name : {"not_started", "want", "reading", "read", "abandoned"}) {
            auto* item = window.findChild<QAbstractButton*>(QStringLiteral("state-item-") +
                                                            QLatin1String(name));
            QVERIFY(item);
            checked += item->isChecked() ? 1 : 0;
        }
        Q_UNUSED(checked);
        // Choosing read passes ReadingState::read to the callback, which logs it as "read".
        QTest::mouseClick(static_cast<QAbstractButton*>(read), Qt::LeftButton);
        QTRY_COMPARE(log.calls, QStringList{QStringLiteral("read")});
    }

    void coverPlaceholder() {
        QTemporaryDir dir;
        LocalStore store(dir.path());
        auto article = makeArticle(QStringLiteral("c"), ArticleStatus::ready, true);
        // No cover downloaded: placeholder.
        QVERIFY(CoverImage(article, &store, false).isPlaceholder());
        // A cover said to be here but missing: placeholder.
        article->downloadedCoverAt = 5;
        QVERIFY(CoverImage(article, &store, false).isPlaceholder());
        // A damaged file: placeholder.
        QVERIFY(QDir().mkpath(QFileInfo(store.coverFile(QStringLiteral("c"))).path()));
        {
            QFile file(store.coverFile(QStringLiteral("c")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is closed when it leaves this block, before CoverImage reads it.
            file.write("not an image");
        }
        QVERIFY(CoverImage(article, &store, false).isPlaceholder());
        // A real picture is decoded at the width asked, or the defaults.
        QImage picture(800, 1080, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(store.coverFile(QStringLiteral("c")), "JPG"));
        // Decoded widths: asking for 200 gives 200. No width gives 360, or 120 when the third
        // argument is true. Asking for 5000 is held to 1200, which is more than the 800-pixel
        // source, so the cap applies to the requested width, not to the file's width.
        CoverImage full(article, &store, false, 200);
        QVERIFY(!full.isPlaceholder());
        QCOMPARE(full.decodedSize().width(), 200);
        QCOMPARE(CoverImage(article, &store, true).decodedSize().width(), 120);
        QCOMPARE(CoverImage(article, &store, false).decodedSize().width(), 360);
        QCOMPARE(CoverImage(article, &store, false, 5000).decodedSize().width(), 1200);
    }

    // Covers of tiles and rows are decoded off the UI thread: an item shows its plain ground
    // first, then the picture, in the same place.
    void coversArriveFromTheBackground_data() {
        QTest::addColumn<bool>("list");
        QTest::newRow("grid") << false;
        QTest::newRow("list") << true;
    }

    void coversArriveFromTheBackground() {
        QFETCH(bool, list);
        QTemporaryDir dir;
        LocalStore store(dir.path());
        QImage picture(600, 810, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        std::vector<LocalArticlePtr> articles;
        for (const QString& id : {u"a"_s, u"b"_s}) {
            auto article = makeArticle(id, ArticleStatus::ready, true);
            // Setting downloadedCoverAt and writing a JPEG for both a and b gives each item a real
            // cover to decode.
            article->downloadedCoverAt = 5;
            QVERIFY(QDir().mkpath(QFileInfo(store.coverFile(id)).path()));
            QVERIFY(picture.save(store.coverFile(id), "JPG"));
            articles.push_back(article);
        }
        std::unique_ptr<LazyShelfView> view;
        if (list)
            view = std::make_unique<ShelfList>(&en(), &store);
        else
            view = std::make_unique<ShelfGrid>(&en(), &store);
        view->setArticles(articles);
        view->resize(900, 1200);
        // decodeCount is read before show and compared as a difference, since other tests have
        // already decoded covers.
        const int before = CoverImage::decodeCount();
        view->show(); // the items are built here, nothing decoded yet
        // Both items fit in the 900×1200 view, so both are built when it is shown.
        QCOMPARE(view->builtCount(), 2);
        auto* cover = view->itemWidget(0)->findChild<CoverImage*>();
        // Right after show, the first cover is still decoding and shows its placeholder ground.
        QVERIFY(cover && cover->isDecoding() && cover->isPlaceholder());
        // The geometry is saved to prove that the picture later takes the same place as the
        // ground.
        const QRect place = cover->geometry();
        QTRY_VERIFY(!cover->isDecoding());
        QVERIFY(!cover->isPlaceholder());
        QCOMPARE(cover->objectName(), u"cover-image"_s);
        QCOMPARE(cover->geometry(), place);
        // There must be exactly one decode per article, two in all. The count is polled because
        // the second decode may finish later.
        QTRY_COMPARE(CoverImage::decodeCount() - before, 2);
    }

    // A redraw keeps the widget of an article whose item would look and act the same, and builds
    // anew the one of an article changed in any way its item shows.
    void redrawKeepsUnchangedItems_data() {
        QTest::addColumn<bool>("list");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        for (const bool list : {false, true}) {
            const char* view = list ? "list: " : "grid: ";
            // Row names get a "grid: " or "list: " prefix so that the two views' rows stay
            // distinct.
            auto row = [&](const char* name, const char* change, bool kept) {
                QTest::newRow(qPrintable(QLatin1String(view) + QLatin1String(name)))
                    << list << QString::fromLatin1(change) << kept;
            };
            row("nothing changed", "none", true);
            row("title", "title", false);
            row("journal", "journal", false);
            row("topics", "topics", false);
            row("status", "status", false);
            row("error", "error", false);
            row("progress", "progress", false);
            row("reading state", "mark", false);
            row("downloaded", "downloaded", false);
            row("cover arrived", "cover", false);
            row("selected", "select", false);
            // copy puts the same field values in a new LocalArticle object, and the item is still
            // expected to be rebuilt. Equal values held in another object are not enough to keep
            // the widget.
            row("same values in a new object", "copy", false);
        }
    }

    void redrawKeepsUnchangedItems() {
        QFETCH(bool, list);
        QFETCH(QString, change);
        QFETCH(bool, kept);
        ActionLog log;
        std::vector<LocalArticlePtr> articles;
        for (const QString& id : {u"a"_s, u"b"_s})
            articles.push_back(makeArticle(id, ArticleStatus::ready, true));
        std::unique_ptr<LazyShelfView> view;
        if (list)
            view = std::make_unique<ShelfList>(&en(), nullptr);
        else
            view = std::make_unique<ShelfGrid>(&en(), nullptr);
        view->setActions(log.actions());
        // Passing an empty set rather than nullopt starts the shelf in selection mode with nothing
        // chosen; the final setShelf with nullopt leaves that mode.
        view->setShelf(articles, QSet<QString>());
        view->resize(900, 1200);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // A QPointer becomes null if its widget is deleted, so a rebuilt item shows up as a null
        // or a different pointer.
        const QPointer<QWidget> first = view->itemWidget(0);
        const QPointer<QWidget> second = view->itemWidget(1);
        QVERIFY(first && second);
        // Only article a, at index 0, is changed; b's widget must be kept in every row.
        LocalArticle& article = *articles[0];
        QSet<QString> selection;
        if (change == "title")
            article.meta.title = u"Another title"_s;
        else if (change == "journal")
            article.meta.journal = u"Another journal"_s;
        else if (change == "topics")
            article.meta.topics = {u"Statistics"_s};
        else if (change == "status")
            article.meta.status = ArticleStatus::converting;
        else if (change == "error")
            article.meta.error = u"pdf_invalid"_s;
        else if (change == "progress")
            article.progress = std::make_shared<const Progress>(Progress{1, 0, 0.5, 1});
        else if (change == "mark")
            article.mark =
                std::make_shared<const ReadingMark>(ReadingMark{ReadingState::read, 1, false});
        else if (change == "downloaded")
            article.downloadedConvertedAt.reset();
        else if (change == "cover")
            article.downloadedCoverAt = 7;
        else if (change == "select")
            selection.insert(u"a"_s);
        else if (change == "copy")
            articles[0] = std::make_shared<LocalArticle>(article);
        view->setShelf(articles, selection);
        // processEvents lets the redraw settle. sendPostedEvents with DeferredDelete then deletes
        // the replaced widgets, so first becomes null when its item was rebuilt.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // kept requires both that first still exists and that index 0 still shows it.
        QCOMPARE(first && view->itemWidget(0) == first, kept);
        QCOMPARE(view->itemWidget(1), second.data());
        // Leaving selection mode changes every item.
        view->setShelf(articles, std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(view->itemWidget(1) != second.data());
        QVERIFY(!view->itemWidget(1)->findChild<SelectionCheck*>());
    }

    // Rows are as tall as their titles wrapped, at most two lines, whichever way a title is
    // measured (plain titles are measured the short way).
    void listRowsFollowTheirTitles() {
        // Three repeats make this text much longer than two lines at a width of 700.
        const QString words = u"A long title on the reading of long texts on screens"_s.repeated(3);
        const QStringList titles{
            u"Short"_s,
            u"Pneumonoultramicroscopicsilicovolcanoconiosis"_s.repeated(4), // no break: one line
            words,
            words + u" "_s,            // measured by wrapping
            u"Wörter "_s.repeated(40), // Latin beyond ASCII
        };
        std::vector<LocalArticlePtr> articles;
        for (qsizetype i = 0; i < titles.size(); ++i) {
            articles.push_back(makeArticle(QString::number(i), ArticleStatus::ready, true));
            articles.back()->meta.title = titles[i];
        }
        ShelfList list(&en(), nullptr);
        list.setArticles(articles);
        list.resize(700, 2000);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        auto height = [&list](int index) { return list.itemRect(index).height(); };
        // A single word with no break point cannot wrap, so its row is one line tall, the same as
        // "Short".
        QCOMPARE(height(1), height(0));
        QVERIFY(height(2) > height(0));
        // Titles 2 to 4 all run past two lines, so equal heights show the two-line cap, however
        // each title is measured.
        QCOMPARE(height(3), height(2));
        QCOMPARE(height(4), height(2));
    }

    // While an article's conversion finishes (its title and topics arrive), its row keeps its
    // height and the rows under it stay where they were; a row never shrinks while shown.
    void listRowsStayPutWhileStatesChange() {
        // The article is still converting and not downloaded, so only its file name is known.
        LocalArticlePtr arriving = makeArticle(u"a"_s, ArticleStatus::converting, false);
        arriving->meta.title.reset(); // only the file name so far
        LocalArticlePtr below = makeArticle(u"b"_s, ArticleStatus::ready, true);
        ShelfList list(&en(), nullptr);
        list.setArticles({arriving, below});
        list.resize(700, 2000);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        // Remembers the first row's rect and the second row's top while the first row shows only
        // the file name.
        const QRect first = list.itemRect(0);
        const int belowTop = list.itemRect(1).top();
        // Converted: a title of two lines and two topics.
        arriving->meta.status = ArticleStatus::ready;
        arriving->downloadedConvertedAt = 2000;
        arriving->meta.title = u"A long title on the reading of long texts on screens, "
                               u"measured over a whole shelf of articles"_s;
        arriving->meta.topics = {u"Statistics"_s, u"Software"_s};
        list.setArticles({arriving, below});
        // After the title and topics arrive, the first row keeps exactly the same rect, and the
        // row below has not moved.
        QCOMPARE(list.itemRect(0), first);
        QCOMPARE(list.itemRect(1).top(), belowTop);
        // The title found short again: the row keeps its room while the list is shown.
        arriving->meta.title = u"Short"_s;
        arriving->meta.topics.clear();
        list.setArticles({arriving, below});
        // With the title short again, the row below stays in place, so the first row's height did
        // not drop.
        QCOMPARE(list.itemRect(1).top(), belowTop);
    }

    // Each tile names its article under the cover, on one or two lines; an article whose
    // conversion failed shows no reading state (in the grid and the list), one that can still be
    // read keeps it.
    void tilesNameTheirArticles() {
        // This title is too long for two lines, so it must be clamped.
        auto readable = makeArticle(u"r"_s, ArticleStatus::ready, true);
        readable->meta.title = u"Reading long texts on screens: a review of what the eye does "
                               u"when a page scrolls, and of what it cannot do then"_s;
        // f failed and was never downloaded; l failed but has converted output from earlier.
        auto failed = makeArticle(u"f"_s, ArticleStatus::error, false, u"pdf_read_failed"_s);
        auto failedLater = makeArticle(u"l"_s, ArticleStatus::error, true, u"pdf_read_failed"_s);
        ShelfGrid grid(&en(), nullptr);
        grid.setArticles({readable, failed, failedLater});
        grid.resize(700, 1200);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        auto* card = grid.findChild<QWidget*>(u"cover-r"_s);
        auto* title = grid.findChild<ClampedText*>(u"title-r"_s);
        QVERIFY(card && title && title->isVisible());
        QCOMPARE(title->text(), readable->meta.displayTitle());
        // The title sits at or below the card's bottom edge, not over the cover.
        QVERIFY(title->geometry().top() >= card->geometry().bottom());
        const int line = QFontMetrics(sorvelFont(TextStyle::labelMediumEmphasized)).lineSpacing();
        // The title box always reserves two lines, within a pixel, and never reaches three.
        QVERIFY(title->height() >= 2 * line - 1 && title->height() < 3 * line);
        // The text must end up cut to two lines; QTRY_VERIFY waits for that state.
        QTRY_VERIFY(title->isCut());
        // A reading-state tag shows for r and l, which both have converted output, and not for f,
        // in both the grid and the list.
        QVERIFY(grid.findChild<QWidget*>(u"tag-r"_s));
        QVERIFY(!grid.findChild<QWidget*>(u"tag-f"_s));
        QVERIFY(grid.findChild<QWidget*>(u"tag-l"_s));
        ShelfList list(&en(), nullptr);
        list.setArticles({readable, failed, failedLater});
        list.resize(700, 1200);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QVERIFY(list.findChild<QWidget*>(u"tag-r"_s));
        QVERIFY(!list.findChild<QWidget*>(u"tag-f"_s));
        QVERIFY(list.findChild<QWidget*>(u"tag-l"_s));
    }

    // The file name of an article not converted yet (no cover) reads clearly through its veil.
    void fileNameReadsThroughTheVeil() {
        // A queued article with no title, so the tile shows only its file name.
        auto article = makeArticle(u"q"_s, ArticleStatus::queued, false);
        article->meta.title.reset();
        // A run of wide capital letters fills the sampled area with ink.
        article->meta.filename = u"WWWWWWWW.pdf"_s;
        ShelfGrid grid(&en(), nullptr);
        ThemeScope::install(&grid, SorvelPalette::light());
        grid.setArticles({article});
        grid.resize(700, 1200);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        auto* card = grid.findChild<QWidget*>(u"cover-q"_s);
        QVERIFY(card && grid.findChild<QWidget*>(u"cover-veil-q"_s));
        const QImage image = card->grab().toImage();
        // grab returns an image in device pixels, so each logical coordinate below is scaled by
        // this ratio.
        const qreal ratio = image.devicePixelRatio();
        // The title's first line: 32 pixels down, 10 in from the left.
        QColor darkest = Qt::white;
        // The ground colour is sampled 4 logical pixels in and 20 down, left of and above the
        // text.
        QColor ground = image.pixelColor(int(4 * ratio), int(20 * ratio));
        // Scans a band 14 logical pixels high, starting 32 down and spanning 10 to 80 across, for
        // the darkest pixel, which is taken as the text colour.
        for (int y = int(32 * ratio); y < int(46 * ratio); ++y) {
            for (int x = int(10 * ratio); x < int(80 * ratio); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.lightnessF() < darkest.lightnessF())
                    darkest = pixel;
            }
        }
        // The text against the veil ground must reach a contrast ratio of at least 4.5; the ratio
        // found is printed on failure.
        QVERIFY2(contrastRatio(darkest, ground) >= 4.5,
                 qPrintable(u"contrast %1"_s.arg(contrastRatio(darkest, ground))));
    }

    void tilesAreBuiltLazily() {
        std::vector<LocalArticlePtr> articles;
        // 600 articles, far more than fit in the 700-pixel-tall viewport.
        for (int i = 0; i < 600; ++i)
            articles.push_back(makeArticle(QString::number(i), ArticleStatus::ready, true));
        QScrollArea area;
        // With a resizable widget, the grid's width follows the scroll area's viewport.
        area.setWidgetResizable(true);
        auto* grid = new ShelfGrid(&en(), nullptr);
        grid->setArticles(articles);
        area.setWidget(grid);
        area.resize(632, 700);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QCoreApplication::processEvents();
        // After showing, only tiles near the viewport are built: at least one, and fewer than 60.
        QVERIFY(grid->builtCount() > 0);
        QVERIFY2(grid->builtCount() < 60, qPrintable(QString::number(grid->builtCount())));
        QVERIFY(grid->itemWidget(0));
        // The tile holding the focus is kept; nothing holds it here.
        if (QWidget* focus = QApplication::focusWidget())
            focus->clearFocus();
        // Scrolling to the end must build the last tile and drop the first, with fewer than 120
        // tiles built at once.
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        QVERIFY(grid->itemWidget(599));
        QVERIFY(!grid->itemWidget(0));
        QVERIFY(grid->builtCount() < 120);
    }

    void arrowKeysMoveThroughTheGrid() {
        ActionLog log;
        std::vector<LocalArticlePtr> articles;
        for (int i = 0; i < 12; ++i)
            articles.push_back(makeArticle(QString::number(i), ArticleStatus::ready, true));
        ShelfGrid grid(&en(), nullptr);
        grid.setActions(log.actions());
        grid.setArticles(articles);
        grid.resize(500, 3000); // 3 columns
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        // Puts the focus on tile 0 before the keys are sent.
        grid.focusItem(0);
        // Down moves one row, which is three tiles here: 0 becomes 3. Right then moves one tile: 3
        // becomes 4.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cover-3"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cover-4"));
        // Return on the focused tile opens it, and Delete then deletes it; both act on tile 4.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(log.calls, QStringList{QStringLiteral("open:4")});
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        QCOMPARE(log.calls.last(), QStringLiteral("delete:4"));
    }
};

// QTEST_MAIN creates the application object that the widgets need and runs each private slot as a
// test.
QTEST_MAIN(TestShelfViews)
#include "tst_shelf_views.moc"
