/*
 * Drives the library screen and the app shell through a ScreenRig, which builds a signed-in
 * LibraryController over a FakeLibraryServer with a temporary LocalStore, INI settings and an
 * in-memory secure store. Each test adds articles with add(), builds a LibraryScreen or AppShell
 * from inputs(), shows it, then drives it with direct calls, clicks and keys. It then checks
 * selection, snack-bar messages and widget visibility. File picking and saving are replaced by
 * lambdas that record into the rig, so no dialog opens, and async calls are awaited in place with
 * await().
 */
#include "data/local_store.h"
#include "l10n/app_localizations.h"
#include "l10n/error_messages.h"
#include "l10n/locale_controller.h"
#include "shelf/lazy_shelf_view.h"
#include "shelf/library_screen.h"
#include "shell/app_shell.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/fake_library_server.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

// Coroutines that complete at once, so the fake picker and save callbacks return without waiting
// on anything.
QCoro::Task<QStringList> readyList(QStringList list) { co_return list; }
QCoro::Task<> done() { co_return; }

// A signed-in library over the fake server, with the settings and language the window gets.
struct ScreenRig {
    // Declared first because members are built in declaration order and store and prefs take their
    // paths from dir; everything they write lives and dies with the rig's temporary directory.
    QTemporaryDir dir;
    FakeLibraryServer server;
    LocalStore store{dir.path() + QStringLiteral("/library")};
    QSettings prefs{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    MemorySecureStore secure;
    // Built in the constructor body rather than inline, since loading is awaited and both locale
    // and controller need the loaded settings.
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<LocaleController> locale;
    std::unique_ptr<LibraryController> controller;
    QStringList picked;
    QStringList saved;
    int snackBars = 0;

    // The locale is set to English before the LocaleController is created, so the tests'
    // comparisons against English message text hold.
    ScreenRig() {
        settings = await(AppSettings::load(&prefs, &secure));
        settings->setAppLocale(QStringLiteral("en"));
        locale = std::make_unique<LocaleController>(settings.get());
        controller = std::make_unique<LibraryController>(server.client(), &store);
        await(controller->init());
    }
    // Waits out any sync the controller still runs before the members are torn down in reverse
    // order, controller first; the loop repeats in case finishing one sync leaves another running.
    ~ScreenRig() {
        while (controller && controller->runningSync())
            await(controller->runningSync()->waitFor(10s));
    }

    // Puts a ready article straight into the controller's library and mirrors its metadata on the
    // fake server. createdAt falls by one per article already present, so the first added gets
    // 1000, the second 999 and the third 998, making each later addition older. A publisher is set
    // only when a journal is given, and downloadedConvertedAt only when downloaded is true.
    LocalArticlePtr add(const QString& id, const QString& title, bool downloaded = true,
                        std::optional<QString> journal = {}) {
        auto local = std::make_shared<LocalArticle>();
        local->meta.id = id;
        local->meta.filename = id + QStringLiteral(".pdf");
        local->meta.title = title;
        local->meta.status = ArticleStatus::ready;
        local->meta.createdAt = 1000 - controller->library().articles.size();
        local->meta.journal = journal;
        local->meta.publisher = journal ? std::optional<QString>(QStringLiteral("P")) : std::nullopt;
        if (downloaded)
            local->downloadedConvertedAt = 1;
        controller->library().articles.insert(id, local);
        server.putArticle(local->meta);
        return local;
    }

    // Builds the screen's inputs with callbacks that record into the rig: pickFiles returns
    // whatever picked holds at the moment it is called, saveFile appends "file as name" to saved,
    // and selectionChanged writes through selectionActive only when a pointer was given.
    LibraryScreen::Inputs inputs(bool* selectionActive = nullptr) {
        LibraryScreen::Inputs in;
        in.controller = controller.get();
        in.settings = settings.get();
        in.locale = locale.get();
        in.pickFiles = [this](QString) { return readyList(picked); };
        in.clearPickerCopies = [] { return done(); };
        in.saveFile = [this](QString file, QString name) {
            saved << file + QStringLiteral(" as ") + name;
            return done();
        };
        in.selectionChanged = [selectionActive](bool active) {
            if (selectionActive)
                *selectionActive = active;
        };
        return in;
    }

    // Text of the snack bar currently shown for the screen, or an empty string when none is shown.
    QString message(QWidget* screen) {
        SnackBar* bar = SnackBar::current(screen);
        return bar ? bar->message() : QString();
    }
};

// Counts the messages shown in a window.
class SnackCounter : public QObject {
public:
    int count = 0;

protected:
    // Each SnackBar child polished under the watched object adds one to count; returning false
    // lets every event carry on to its target untouched.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ChildPolished) {
            if (qobject_cast<SnackBar*>(static_cast<QChildEvent*>(event)->child()))
                ++count;
        }
        return false;
    }
};

} // namespace

class TestLibraryScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Motion is turned off so that visibility checks made right after an action do not have to
    // wait on animations.
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }

    void selectAllAfterFiltering() {
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("Café society"));
        rig.add(QStringLiteral("b"), QStringLiteral("Caffeine"));
        rig.add(QStringLiteral("c"), QStringLiteral("CAFE"));
        bool active = false;
        // active follows selectionChanged, so the test sees what the screen reports outward and
        // not only its own selection state.
        LibraryScreen screen(rig.inputs(&active));
        screen.resize(800, 700);
        screen.show();
        // Select b by its menu, then filter to the cafés and select all visible.
        screen.actions().select(rig.controller->byId(QStringLiteral("b")));
        QVERIFY(active);
        // The query has surrounding spaces and an accent, yet it matches "Café society" and "CAFE"
        // but not "Caffeine", so two of the three rows stay.
        screen.setQuery(ShelfQuery{}.withText(QStringLiteral(" café ")));
        QCOMPARE(screen.shelf().size(), std::size_t(2));
        // b stays first even though the filter now hides it; select all appends the visible a and
        // c in shelf order, newest first (createdAt 1000, then 998).
        QTest::mouseClick(screen.findChild<QAbstractButton*>(QStringLiteral("select-all")),
                          Qt::LeftButton);
        QCOMPARE(screen.selection(),
                 (QStringList{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("c")}));
        // A filter that excludes everything: "No articles found." and select all adds nothing.
        screen.setQuery(ShelfQuery{}.withText(QStringLiteral("zzz")));
        QVERIFY(screen.findChild<QWidget*>(QStringLiteral("no-articles"))->isVisible());
        // Select all over an empty shelf adds nothing and keeps the three hidden selections.
        screen.selectAll();
        QCOMPARE(screen.selection().size(), 3);
        // Escape leaves selection mode and stays on the screen.
        QTest::keyClick(&screen, Qt::Key_Escape);
        QVERIFY(!screen.inSelectionMode());
        QVERIFY(!active);
    }

    // With the server stopped, deleting three selected articles must end in a single snack bar,
    // counted through the window's event filter, rather than one per failed delete.
    void bulkDeleteOfflineShowsOneMessage() {
        ScreenRig rig;
        for (const char* id : {"a", "b", "c"})
            rig.add(QLatin1String(id), QStringLiteral("Article ") + QLatin1String(id));
        rig.server.stop();
        QWidget window;
        window.resize(800, 700);
        SnackCounter counter;
        window.installEventFilter(&counter);
        // Parented to window so the counter installed on that window can observe the snack bars
        // that appear.
        auto* screen = new LibraryScreen(rig.inputs(), &window);
        screen->resize(800, 700);
        window.show();
        screen->selectAll();
        QCOMPARE(screen->selection().size(), 3);
        QVERIFY(window.findChild<QWidget*>(QStringLiteral("selection-actions")));
        // deleteSelected waits on a confirmation dialog, so the task is started first and awaited
        // only after the dialog's button has been clicked.
        auto task = screen->deleteSelected();
        QAbstractButton* confirm = nullptr;
        // Polls until the dialog shows; its confirm button is told apart from other visible Delete
        // buttons by having no object name.
        QTRY_VERIFY((confirm = [&window]() -> QAbstractButton* {
            for (auto* button : window.findChildren<QAbstractButton*>())
                if (button->text() == QStringLiteral("Delete") && button->isVisible() &&
                    button->objectName().isEmpty())
                    return button;
            return nullptr;
        }()));
        QTest::mouseClick(confirm, Qt::LeftButton);
        await(std::move(task));
        QVERIFY(!screen->inSelectionMode());
        QCOMPARE(rig.message(screen),
                 localizeErrorCode(AppLocalizations::english(), QStringLiteral("needs_connection")));
        QCOMPARE(counter.count, 1);
    }

    // good.pdf is written with a PDF header while gone.pdf is never created, so only the second
    // import fails and the message names just that file.
    void importNamesTheFilesThatFailed() {
        ScreenRig rig;
        const QString good = rig.dir.filePath(QStringLiteral("good.pdf"));
        {
            QFile file(good);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4");
        }
        rig.picked = {good, rig.dir.filePath(QStringLiteral("gone.pdf"))};
        LibraryScreen screen(rig.inputs());
        screen.resize(800, 700);
        screen.show();
        await(screen.importFiles());
        QCOMPARE(rig.message(&screen), QStringLiteral("Could not import: gone.pdf"));
        // Exactly one of the two picked files ends up as either an upload or an article.
        QCOMPARE(rig.controller->uploads().size() + rig.controller->articles().size(),
                 qsizetype(1) + 0);
    }

    // The article is registered but no PDF exists in the store, so saving must report that and
    // never reach saveFile.
    void savePdfWithoutThePdf() {
        ScreenRig rig;
        const auto article = rig.add(QStringLiteral("a"), QStringLiteral("No PDF here"));
        LibraryScreen screen(rig.inputs());
        screen.resize(800, 700);
        screen.show();
        await(screen.savePdf(article));
        QCOMPARE(rig.message(&screen), QStringLiteral("The original PDF is not on this device."));
        QVERIFY(rig.saved.isEmpty());
        // With the PDF there, the save dialog gets the file and its name.
        QVERIFY(QDir().mkpath(rig.store.articleDir(QStringLiteral("a"))));
        QFile pdf(rig.store.pdfFile(QStringLiteral("a")));
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF");
        pdf.close();
        await(screen.savePdf(article));
        // The suggested name is the article's filename, which add() sets to the id plus ".pdf".
        QCOMPARE(rig.saved, QStringList{rig.store.pdfFile(QStringLiteral("a")) +
                                        QStringLiteral(" as a.pdf")});
    }

    // With no articles the empty state is visible and no filter bar is found under the screen.
    void emptyShelfAndUploads() {
        ScreenRig rig;
        LibraryScreen screen(rig.inputs());
        screen.resize(800, 700);
        screen.show();
        QWidget* empty = screen.findChild<QWidget*>(QStringLiteral("shelf-empty"));
        QVERIFY(empty && empty->isVisible());
        QVERIFY(!screen.findChild<QWidget*>(QStringLiteral("shelf-filters")));
    }

    // The shell counts as wide at 1000 pixels and narrow at 999, swapping the rail for the
    // floating bar while staying on the library section.
    void shellLayoutsAndSelection() {
        ScreenRig rig;
        rig.add(QStringLiteral("a"), QStringLiteral("One"));
        AppShell shell(rig.controller.get(), nullptr, rig.settings.get(), rig.locale.get(), {}, {});
        shell.resize(1000, 700);
        shell.show();
        QCOMPARE(shell.selectedSection(), int(AppShell::library));
        QVERIFY(shell.isWide());
        QVERIFY(shell.rail()->isVisible());
        QVERIFY(!shell.floatingBar()->isVisible());
        shell.resize(999, 700);
        QVERIFY(!shell.isWide());
        QVERIFY(!shell.rail()->isVisible());
        QVERIFY(shell.floatingBar()->isVisible());
        QCOMPARE(shell.selectedSection(), int(AppShell::library));

        // A selection hides the bottom bar; leaving it shows it again.
        LibraryScreen* screen = shell.libraryScreen();
        QVERIFY(screen);
        screen->actions().select(rig.controller->byId(QStringLiteral("a")));
        QVERIFY(shell.isNavigationHidden());
        QVERIFY(!shell.floatingBar()->isVisible());
        screen->clearSelection();
        QVERIFY(shell.floatingBar()->isVisible());
        // Selecting the section already selected clears the flag too.
        shell.libraryScreen()->actions().select(rig.controller->byId(QStringLiteral("a")));
        QVERIFY(shell.isNavigationHidden());
        shell.select(AppShell::library);
        QVERIFY(!shell.isNavigationHidden());
        QVERIFY(!shell.libraryScreen()->inSelectionMode());

        // Home shows its placeholder.
        shell.select(AppShell::home);
        QVERIFY(shell.findChild<QWidget*>(QStringLiteral("home-soon")));

        // Opening an article pushes the reader page with the article as argument.
        shell.openAt(QStringLiteral("a"), 4);
        // openAt pushes a reader page whose properties carry the article id and the start block;
        // closing it returns to the section selected before, here home.
        QWidget* page = shell.currentPage();
        QVERIFY(page);
        QCOMPARE(page->objectName(), QStringLiteral("reader"));
        QCOMPARE(page->property("argument").toString(), QStringLiteral("a"));
        QCOMPARE(page->property("startBlock").toInt(), 4);
        shell.closePage();
        QVERIFY(!shell.currentPage());
        QCOMPARE(shell.selectedSection(), int(AppShell::home));
    }
};

QTEST_MAIN(TestLibraryScreen)
#include "tst_library_screen.moc"
