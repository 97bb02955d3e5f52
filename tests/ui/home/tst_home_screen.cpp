/*
 * Tests the home screen inside the app shell. A rig built on the reader rig fills a library with
 * five articles whose progress, reading marks and conversion states are known. It then opens the
 * shell on its home section and reads back what the screen shows, using object names and on-screen
 * positions. Each test builds its own rig, so no library state passes between tests. The checks
 * cover the two lists, the week's figures, retranslation, live updates, columns per width and the
 * empty library.
 */
#include "ui/reader/reader_rig.h"

#include "home/home_screen.h"
#include "shell/app_shell.h"
#include "support/await.h"
#include "theme/theme.h"
#include "widgets/label.h"
#include "widgets/navigation.h"
#include "widgets/page_stack.h"
#include "widgets/tag.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

// One hour in milliseconds (3,600,000). fill subtracts multiples of it from the current time to
// age progress, marks and creation times.
constexpr qint64 kHomeHour = 60 * 60 * 1000;

// The window of a signed-in library, on Home.
struct HomeRig : ReaderRig {
    // As a member of the derived rig, the shell is destroyed before the ReaderRig members whose
    // pointers its context holds.
    std::unique_ptr<AppShell> shell;

    // Only the width varies between tests; the height stays at 800, and the width is what picks
    // the column layout.
    AppShell& openHome(int width) {
        ScreenContext context;
        context.library = controller.get();
        context.settings = settings.get();
        context.locale = locale.get();
        shell = std::make_unique<AppShell>(std::move(context));
        ThemeScope::install(shell.get(), SorvelPalette::light());
        shell->resize(width, 800);
        shell->show();
        // Selecting the home section is what puts the HomeScreen under the shell for home() to
        // find.
        shell->select(AppShell::home);
        return *shell;
    }

    // Returns null when no HomeScreen is under the shell, which is why the first test verifies it
    // before use.
    [[nodiscard]] HomeScreen* home() const { return shell->findChild<HomeScreen*>(); }

    // The articles the cards and rows of a part stand for, in reading order (by rows, then
    // columns), from their object names ("continue-" or "recent-" and the article's name).
    [[nodiscard]] QStringList shown(const QString& prefix) {
        QList<QWidget*> items;
        for (QWidget* widget : home()->findChildren<QWidget*>()) {
            const QString name = widget->objectName();
            // State tags share the prefix as "<prefix>state-<id>", so they are left out. Hidden
            // widgets are left out too, so only items on screen count.
            if (name.startsWith(prefix) && !name.startsWith(prefix + u"state-"_s) &&
                widget->isVisible())
                items.append(widget);
        }
        // Orders by top-left corner in home coordinates, row first: corners (400,0), (0,300),
        // (0,0) sort to (0,0), (400,0), (0,300).
        std::sort(items.begin(), items.end(), [this](QWidget* a, QWidget* b) {
            const QPoint pa = a->mapTo(home(), QPoint());
            const QPoint pb = b->mapTo(home(), QPoint());
            return std::pair(pa.y(), pa.x()) < std::pair(pb.y(), pb.x());
        });
        QStringList names;
        for (QWidget* item : items)
            names.append(name(item->objectName().mid(prefix.size())));
        return names;
    }

    // The rig's name of an article id.
    [[nodiscard]] QString name(const QString& articleId) {
        // Only the five names used by fill are tried. An unknown id comes back unchanged, so it
        // shows plainly in a failed comparison.
        for (const QString& candidate :
             {u"old"_s, u"new"_s, u"finished"_s, u"queued"_s, u"broken"_s}) {
            if (articleId == id(candidate))
                return candidate;
        }
        return articleId;
    }

    // A Label is tried before a Tag. An empty string comes back when neither exists, so a missing
    // widget fails the comparison instead of dereferencing null.
    [[nodiscard]] QString text(const QString& objectName) const {
        if (auto* label = home()->findChild<Label*>(objectName))
            return label->text();
        if (auto* tag = home()->findChild<Tag*>(objectName))
            return tag->text();
        return {};
    }

    // A shelf used lately: two articles being read, one finished yesterday, one waiting for
    // its conversion (added an hour ago), one whose conversion failed.
    void fill() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto mark = [](ReadingState state, qint64 at) {
            return std::make_shared<const ReadingMark>(ReadingMark{state, at, false});
        };
        // Last read 72 hours ago, against one hour for "new", so "new" comes first in the continue
        // list.
        const LocalArticlePtr old = add(u"old"_s, u"Read three days ago"_s);
        old->progress = std::make_shared<const Progress>(Progress{2, 0, 0.2, now - 72 * kHomeHour});
        old->mark = mark(ReadingState::reading, now - 80 * kHomeHour);
        const LocalArticlePtr fresh = add(u"new"_s, u"Read an hour ago"_s);
        // The first field, 5, is the block the reader is later expected to restore to; 0.375 shows
        // as "38% read".
        fresh->progress =
            std::make_shared<const Progress>(Progress{5, 300, 0.375, now - kHomeHour});
        fresh->mark = mark(ReadingState::reading, now - 30 * kHomeHour);
        // Thirty paragraph blocks give the reader a block 5 to return to.
        writeContent(id(u"new"_s), [] {
            QList<QJsonObject> blocks;
            for (int i = 0; i < 30; ++i)
                blocks.append(block(u"paragraph"_s, words(i, 1000), 1000));
            return blocks;
        }());
        const LocalArticlePtr finished = add(u"finished"_s, u"Finished yesterday"_s);
        finished->progress =
            std::make_shared<const Progress>(Progress{9, 0, 1.0, now - 24 * kHomeHour});
        // Marked read 24 hours ago, this is the one finished article the week's figure counts at
        // first.
        finished->mark = mark(ReadingState::read, now - 24 * kHomeHour);
        const LocalArticlePtr queued =
            add(u"queued"_s, u"Waiting for its conversion"_s, false, ArticleStatus::queued);
        // Created an hour ago, this article leads the recently-added list.
        queued->meta.createdAt = now - kHomeHour;
        add(u"broken"_s, u"Could not be read"_s, false, ArticleStatus::error, u"pdf_read_failed"_s);
    }
};

} // namespace

class TestHomeScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        loadSorvelFonts();
        // Motion is off for the whole run, so the screens change without animations.
        setMotionEnabled(false);
    }

    // Home shows the library held here: what is being read, most recently read first, each
    // card opening the reader at its saved line; the newest articles with where their
    // conversion stands; the figures of the week. It follows the library and the language.
    void showsTheLibraryHeldHere() {
        HomeRig rig;
        rig.fill();
        AppShell& shell = rig.openHome(1280);
        QVERIFY(rig.home());
        QVERIFY(rig.home()->isVisible());
        // Only the two articles in the reading state appear, ordered by last progress: one hour
        // ago, then 72 hours ago.
        QCOMPARE(rig.shown(u"continue-"_s), (QStringList{u"new"_s, u"old"_s}));
        QCOMPARE(rig.shown(u"recent-"_s),
                 (QStringList{u"queued"_s, u"old"_s, u"new"_s, u"finished"_s, u"broken"_s}));
        QCOMPARE(rig.text(u"recent-state-"_s + rig.id(u"queued"_s)), u"Queued"_s);
        QCOMPARE(rig.text(u"recent-state-"_s + rig.id(u"broken"_s)), u"Conversion error"_s);
        QCOMPARE(rig.text(u"recent-state-"_s + rig.id(u"finished"_s)), u"Ready to read"_s);
        QCOMPARE(rig.text(u"week-finished-value"_s), u"1"_s);
        // Three articles have progress within the week (1, 24 and 72 hours ago), which gives the
        // opened figure of 3.
        QCOMPARE(rig.text(u"week-opened-value"_s), u"3"_s);
        QCOMPARE(rig.text(u"week-added-value"_s), u"1"_s);
        auto* card = rig.home()->findChild<QAbstractButton*>(u"continue-"_s + rig.id(u"new"_s));
        QVERIFY(card);
        QVERIFY(card->accessibleName().contains(u"38% read"_s));
        // Articles that cannot be opened here take no clicks.
        auto* queued = rig.home()->findChild<QAbstractButton*>(u"recent-"_s + rig.id(u"queued"_s));
        // A queued article has no tab focus, matching the rule that it cannot be opened yet.
        QVERIFY(queued && !(queued->focusPolicy() & Qt::TabFocus));

        // In Portuguese.
        rig.settings->setAppLocale(u"pt"_s);
        // QTRY polls until the retranslated text appears after the locale change.
        QTRY_COMPARE(rig.text(u"recent-state-"_s + rig.id(u"queued"_s)), u"Na fila"_s);
        QVERIFY(rig.home()
                    ->findChild<QAbstractButton*>(u"continue-"_s + rig.id(u"new"_s))
                    ->accessibleName()
                    .contains(u"38% lido"_s));
        QStringList texts;
        for (Label* label : rig.home()->findChildren<Label*>())
            texts.append(label->text());
        for (const QString& text : {u"Início"_s, u"Últimos 7 dias"_s, u"Continuar lendo"_s,
                                    u"Adicionados recentemente"_s})
            QVERIFY2(texts.contains(text), qPrintable(text));
        // Switching back to English keeps the later English comparisons valid.
        rig.settings->setAppLocale(u"en"_s);

        // A change of the library shows at once: finishing the older one takes it off the list.
        await(rig.controller->setReadingState(rig.id(u"old"_s), ReadingState::read));
        QTRY_COMPARE(rig.shown(u"continue-"_s), QStringList{u"new"_s});
        QCOMPARE(rig.text(u"week-finished-value"_s), u"2"_s);
        rig.finishSync();

        // One click opens the reader at the saved line.
        card = rig.home()->findChild<QAbstractButton*>(u"continue-"_s + rig.id(u"new"_s));
        QTest::mouseClick(card, Qt::LeftButton);
        auto* reader = qobject_cast<ReaderScreen*>(shell.currentPage());
        QVERIFY(reader);
        QCOMPARE(reader->property("argument").toString(), rig.id(u"new"_s));
        // No start block is passed, so the reader itself restores block 5 from the saved progress.
        QVERIFY(!reader->property("startBlock").isValid());
        QTRY_COMPARE(reader->restoreBlock(), 5);
        // Popping the reader leaves no page on the stack, and the home section stays selected.
        shell.pages()->pop();
        QTRY_VERIFY(!shell.currentPage());
        QCOMPARE(shell.selectedSection(), int(AppShell::home));
    }

    void layoutFollowsTheWidth_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // Each row pairs a window width with the number of continue columns the home screen should
        // use at that width.
        QTest::newRow("narrow window") << 420 << 1;
        QTest::newRow("medium window") << 800 << 2;
        QTest::newRow("wide window") << 1440 << 3;
    }

    void layoutFollowsTheWidth() {
        QFETCH(int, width);
        QFETCH(int, columns);
        HomeRig rig;
        rig.fill();
        AppShell& shell = rig.openHome(width);
        QTRY_COMPARE(rig.home()->continueColumns(), columns);
        // Both cards fit the width.
        for (const QString& name : {u"new"_s, u"old"_s}) {
            auto* card = rig.home()->findChild<QWidget*>(u"continue-"_s + rig.id(name));
            QVERIFY(card);
            // The card's box, mapped into shell coordinates, must lie wholly inside the window.
            const QRect box(card->mapTo(&shell, QPoint()), card->size());
            QVERIFY2(shell.rect().contains(box), qPrintable(name));
        }
        const QPoint newAt = rig.home()
                                 ->findChild<QWidget*>(u"continue-"_s + rig.id(u"new"_s))
                                 ->mapTo(&shell, QPoint());
        const QPoint oldAt = rig.home()
                                 ->findChild<QWidget*>(u"continue-"_s + rig.id(u"old"_s))
                                 ->mapTo(&shell, QPoint());
        // The two cards share a row exactly when there is more than one column.
        QCOMPARE(newAt.y() == oldAt.y(), columns > 1);
    }

    // An empty library: each part says what will be there, with a way to the library.
    void emptyLibraryLeadsToTheLibrary() {
        // Without fill the library is empty, so each part shows its placeholder.
        HomeRig rig;
        AppShell& shell = rig.openHome(1280);
        QVERIFY(rig.home()->findChild<QWidget*>(u"home-continue-empty"_s));
        QCOMPARE(rig.text(u"week-added-value"_s), u"0"_s);
        auto* open = rig.home()->findChild<QAbstractButton*>(u"home-recent-empty-library"_s);
        QVERIFY(open);
        QTest::mouseClick(open, Qt::LeftButton);
        // The empty state's button switches the shell to the library section.
        QCOMPARE(shell.selectedSection(), int(AppShell::library));
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
