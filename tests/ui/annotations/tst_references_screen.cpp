/*
 * Drives the References screen and the work view over a signed-in library rig with its annotations
 * controller. It checks tile counts, wide versus narrow navigation, excerpt cards, the comment and
 * rename prompts, deletion, and exports. ReferencesRig builds a ScreenContext whose navigator and
 * platform callbacks only record what the widgets ask for: pushed pages, opened articles, and
 * saved file names with their bytes. Widgets are found by object name, so those names are what
 * ties the tests to the views. Server replies or failures are set on rig.server before a view is
 * built, and its recorded requests are inspected afterwards.
 */
#include "annotations/annotation_parts.h"
#include "annotations/references_screen.h"
#include "annotations/work_view.h"
#include "state/annotations_controller.h"
#include "support/library_rig.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/button.h"
#include "widgets/chip.h"
#include "widgets/clamped_text.h"
#include "widgets/dialog.h"
#include "widgets/label.h"
#include "widgets/popup_menu.h"
#include "widgets/snack_bar.h"
#include "widgets/text_area.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Resolves at once to a path under /tmp without writing anything, so every export looks saved. The
// rig keeps the bytes for checking.
QCoro::Task<std::optional<QString>> referencesTestSaved(QString name) {
    co_return u"/tmp/"_s + name;
}

// A signed-in library with its annotations, seen through the window's context.
struct ReferencesRig : LibraryRig {
    // Built on the rig's library controller and disposed in the destructor after the remaining
    // pages are deleted.
    std::unique_ptr<AnnotationsController> annotations;
    // Starting value for the clock set below. Every reading first adds 1000 to it.
    qint64 now = 1'700'000'000'000;
    QList<QWidget*> pushed;
    QList<std::pair<QString, int>> opened;
    QStringList savedFiles;
    QByteArray savedBytes;

    ReferencesRig() {
        annotations = std::make_unique<AnnotationsController>(controller.get());
        // Each call advances now by 1000 and returns it times 1000, so successive times strictly
        // increase. The first call gives 1'700'000'001'000'000.
        annotations->setClock([this] { return (now += 1000) * 1000; });
    }
    ~ReferencesRig() {
        // Pages still in pushed are owned by the rig and deleted here. A page that closed itself
        // was already taken out by navigator.close.
        qDeleteAll(pushed);
        annotations->dispose();
    }

    ScreenContext context() {
        ScreenContext context;
        context.library = controller.get();
        context.annotations = annotations.get();
        context.settings = settings.get();
        context.locale = locale.get();
        // push only records the page and close only removes it, which is how a test can tell that
        // a page closed itself.
        context.navigator.push = [this](QWidget* page) { pushed << page; };
        context.navigator.close = [this](QWidget* page) { pushed.removeAll(page); };
        context.navigator.openArticle = [this](QString id, std::optional<int> block) {
            // A missing block is stored as -1, so the list can be compared with plain pairs.
            opened.append({id, block.value_or(-1)});
        };
        // Keeps every requested file name in order, but only the last bytes.
        context.platform.saveBytes = [this](QWidget*, QByteArray bytes, QString name) {
            savedFiles << name;
            savedBytes = bytes;
            return referencesTestSaved(name);
        };
        return context;
    }

    // An excerpt of the article named `name` (see id()).
    Excerpt excerpt(const QString& name, const QString& workId, int block = 0) {
        // Anchors the excerpt from offset 0 to 4 of one block. The block number is what
        // excerpt-open later reports for the article.
        return annotations->saveExcerpt(Anchor{block, 0, block, 4}, id(name), u"passage"_s, workId);
    }
};

// Returns null when no child has that name. Callers that dereference the result directly rely on
// the widget existing.
template <typename T> T* referencesChild(QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
}

QString referencesMessage(QWidget* widget) {
    // Reads the snack bar currently shown over the widget, or gives an empty string when none is
    // shown.
    SnackBar* bar = SnackBar::current(widget);
    return bar ? bar->message() : QString();
}

} // namespace

class TestReferencesScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }

    // Full gets three excerpts from two articles, Single gets one and Empty none. The subtitle
    // words each count on its own, for example "1 excerpt · 1 article".
    void tilesCountExcerptsAndArticles() {
        ReferencesRig rig;
        rig.add(u"a1"_s, u"First"_s);
        rig.add(u"a2"_s, u"Second"_s);
        const Work full = rig.annotations->createWork(u"Full"_s, CitationStyle::apa);
        const Work empty = rig.annotations->createWork(u"Empty"_s, CitationStyle::abnt);
        const Work single = rig.annotations->createWork(u"Single"_s, CitationStyle::ieee);
        rig.excerpt(u"a1"_s, full.id, 1);
        rig.excerpt(u"a1"_s, full.id, 2);
        rig.excerpt(u"a2"_s, full.id, 3);
        rig.excerpt(u"a2"_s, single.id, 4);
        ReferencesScreen screen(rig.context());
        screen.resize(800, 700);
        screen.show();
        QCOMPARE(referencesChild<Label>(referencesChild<QWidget>(&screen, u"work-"_s + full.id),
                                        u"work-subtitle"_s)
                     ->text(),
                 u"3 excerpts · 2 articles"_s);
        QCOMPARE(referencesChild<Label>(referencesChild<QWidget>(&screen, u"work-"_s + empty.id),
                                        u"work-subtitle"_s)
                     ->text(),
                 u"0 excerpts · 0 articles"_s);
        QCOMPARE(referencesChild<Label>(referencesChild<QWidget>(&screen, u"work-"_s + single.id),
                                        u"work-subtitle"_s)
                     ->text(),
                 u"1 excerpt · 1 article"_s);
    }

    // Width decides the layout. At 1200 a click selects the work and shows its view in place. At
    // 900 the same click pushes a WorkView page and selects nothing.
    void wideSelectsAndNarrowPushes() {
        ReferencesRig rig;
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        ReferencesScreen screen(rig.context());
        screen.resize(1200, 700);
        screen.show();
        QVERIFY(referencesChild<QWidget>(&screen, u"references-choose"_s));
        referencesChild<QAbstractButton>(&screen, u"work-"_s + work.id)->click();
        QCOMPARE(screen.selectedWork(), std::optional<QString>(work.id));
        QVERIFY(screen.workView() && screen.workView()->isVisible());
        // Deleting the selected work brings "Choose a project" back.
        rig.annotations->deleteWork(work.id);
        // Polled, because the screen updates some time after deleteWork returns, not during the
        // call.
        QTRY_VERIFY(!screen.selectedWork());
        QTRY_VERIFY(referencesChild<QWidget>(&screen, u"references-choose"_s));

        // Narrow: a page per work.
        const Work other = rig.annotations->createWork(u"Other"_s, CitationStyle::apa);
        screen.resize(900, 700);
        // After the resize, the narrow list is waited for, so the new tile exists before it is
        // clicked.
        QTRY_VERIFY(referencesChild<QAbstractButton>(&screen, u"work-"_s + other.id));
        referencesChild<QAbstractButton>(&screen, u"work-"_s + other.id)->click();
        QCOMPARE(rig.pushed.size(), 1);
        auto* page = qobject_cast<WorkView*>(rig.pushed.first());
        QVERIFY(page);
        QCOMPARE(page->workId(), other.id);
        QVERIFY(!screen.selectedWork());
    }

    // Covers three cases: an article still present, one removed from the library after its excerpt
    // was saved, and one never added (a3).
    void excerptCardsFallBackForDeletedArticles() {
        ReferencesRig rig;
        const auto article = rig.add(u"a1"_s, u"Kept article"_s);
        rig.add(u"a2"_s, u"Gone article"_s);
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        const Excerpt kept = rig.excerpt(u"a1"_s, work.id, 1);
        const Excerpt gone = rig.excerpt(u"a2"_s, work.id, 2);
        // a3 was never added to the rig, so no title was saved with this excerpt.
        const Excerpt untitled = rig.excerpt(u"a3"_s, work.id, 3);
        // a2 is removed straight from the library map, leaving the excerpt's saved source as the
        // only place its title remains.
        rig.controller->library().articles.remove(rig.id(u"a2"_s));
        WorkView view(rig.context(), work.id, false, {});
        view.resize(900, 900);
        view.show();
        auto* keptCard = referencesChild<QWidget>(&view, u"excerpt-"_s + kept.id);
        auto* goneCard = referencesChild<QWidget>(&view, u"excerpt-"_s + gone.id);
        auto* untitledCard = referencesChild<QWidget>(&view, u"excerpt-"_s + untitled.id);
        QVERIFY(keptCard && goneCard && untitledCard);
        const auto citation = [](QWidget* card) {
            return referencesChild<ClampedText>(card, u"excerpt-citation"_s)->text();
        };
        // No CSL anywhere: the title stands in for the author, then " · " and the title.
        QCOMPARE(citation(keptCard), u"Kept article, s.d. · Kept article"_s);
        // The saved source keeps the title of an article that left the library.
        QCOMPARE(citation(goneCard), u"Gone article, s.d. · Gone article"_s);
        // With no title saved either, the card shows the generic "Deleted article" label in both
        // places.
        QCOMPARE(citation(untitledCard), u"Deleted article, s.d. · Deleted article"_s);
        // Incomplete data: the chip opens the dialog only while the article is there.
        QVERIFY(referencesChild<QAbstractButton>(keptCard, u"excerpt-incomplete"_s)->isEnabled());
        QVERIFY(!referencesChild<QAbstractButton>(goneCard, u"excerpt-incomplete"_s)->isEnabled());
        // A card whose article is gone has no open button at all.
        QVERIFY(!referencesChild<QAbstractButton>(goneCard, u"excerpt-open"_s));
        referencesChild<QAbstractButton>(keptCard, u"excerpt-open"_s)->click();
        // Opening passes the excerpt's block, 1 here, as the position in the article.
        QCOMPARE(rig.opened, (QList<std::pair<QString, int>>{{rig.id(u"a1"_s), 1}}));
        Q_UNUSED(article);
        // Delete removes at once.
        referencesChild<QAbstractButton>(goneCard, u"excerpt-delete"_s)->click();
        // Excerpt deletion asks nothing, so one click leaves two of the three excerpts.
        QCOMPARE(rig.annotations->excerptsOf(work.id).size(), 2);
    }

    void commentsAreTrimmedOrRemoved() {
        ReferencesRig rig;
        rig.add(u"a1"_s, u"Article"_s);
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        const Excerpt excerpt = rig.excerpt(u"a1"_s, work.id);
        WorkView view(rig.context(), work.id, false, {});
        view.resize(900, 900);
        view.show();
        // editComment returns a task that completes once the prompt closes. The prompt is found in
        // the view's window by its object name.
        auto edit = view.editComment(excerpt.id);
        auto* prompt = view.window()->findChild<Dialog*>(u"text-prompt"_s);
        QVERIFY(prompt);
        auto* area = prompt->findChild<TextArea*>(u"text-prompt-field"_s);
        QVERIFY(area);
        area->setText(u"  a thought  "_s);
        prompt->findChild<QAbstractButton*>(u"text-prompt-save"_s)->click();
        await(std::move(edit));
        // Blanks around the text are trimmed before saving.
        QCOMPARE(rig.annotations->excerptsOf(work.id).first().comment,
                 std::optional<QString>(u"a thought"_s));
        // Polled, because the card's button label changes only after it redraws for the saved
        // comment.
        QTRY_COMPARE(referencesChild<QAbstractButton>(&view, u"excerpt-comment-button"_s)->text(),
                     u"edit comment"_s);
        auto clear = view.editComment(excerpt.id);
        prompt = view.window()->findChild<Dialog*>(u"text-prompt"_s);
        prompt->findChild<TextArea*>(u"text-prompt-field"_s)->setText(u"   "_s);
        prompt->findChild<QAbstractButton*>(u"text-prompt-save"_s)->click();
        await(std::move(clear));
        // Blank-only text clears the comment to nullopt rather than storing an empty string.
        QCOMPARE(rig.annotations->excerptsOf(work.id).first().comment, std::optional<QString>());
    }

    // What is typed in the comment dialog is never thrown away by a slip: a press beside the
    // dialog keeps it, Escape asks, Enter makes a new line and Ctrl+Enter saves (the dialog says
    // so).
    void aTypedCommentIsNotLost() {
        ReferencesRig rig;
        rig.add(u"a1"_s, u"Article"_s);
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        const Excerpt excerpt = rig.excerpt(u"a1"_s, work.id);
        WorkView view(rig.context(), work.id, false, {});
        view.resize(900, 900);
        view.show();
        // Key and mouse events below need the window to be exposed first.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto edit = view.editComment(excerpt.id);
        // QPointer lets the checks notice if the outside click deleted the dialog.
        QPointer<Dialog> prompt = view.window()->findChild<Dialog*>(u"text-prompt"_s);
        QVERIFY(prompt);
        auto* area = prompt->findChild<TextArea*>(u"text-prompt-field"_s);
        QVERIFY(area);
        QCOMPARE(area->supportingText(), u"Ctrl+Enter saves"_s);
        QTest::keyClicks(area->editor(), u"first line"_s);
        QTest::keyClick(area->editor(), Qt::Key_Return);
        QTest::keyClicks(area->editor(), u"second"_s);
        QCOMPARE(area->text(), u"first line\nsecond"_s);
        // A click at (3, 3) of the prompt widget. After a short wait the prompt must still exist
        // and be unfinished.
        QTest::mouseClick(prompt, Qt::LeftButton, {}, QPoint(3, 3));
        QTest::qWait(20);
        QVERIFY(prompt && !prompt->isFinished());
        QTest::keyClick(area->editor(), Qt::Key_Escape);
        QTRY_VERIFY(prompt->isAskingToDiscard());
        // "Keep editing" leaves the text as it was.
        Dialog* ask = nullptr;
        // The discard question is the only other Dialog in the window, so the loop keeps whichever
        // dialog is not the prompt.
        for (Dialog* dialog : view.window()->findChildren<Dialog*>())
            ask = dialog != prompt ? dialog : ask;
        QVERIFY(ask);
        // Escape goes to the focused widget. It must cancel the question while the prompt stays
        // open.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!prompt->isAskingToDiscard());
        QVERIFY(!prompt->isFinished());
        QCOMPARE(area->text(), u"first line\nsecond"_s);
        // Ctrl+Return saves the two-line text unchanged, newline included.
        QTest::keyClick(area->editor(), Qt::Key_Return, Qt::ControlModifier);
        await(std::move(edit));
        QCOMPARE(rig.annotations->excerptsOf(work.id).first().comment,
                 std::optional<QString>(u"first line\nsecond"_s));
    }

    void renameIgnoresBlankAndDeleteAsks() {
        ReferencesRig rig;
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        bool gone = false;
        // Created on the heap and added to pushed as if navigated to, so the view can remove
        // itself through navigator.close. The callback sets gone.
        auto* view = new WorkView(rig.context(), work.id, true, [&gone] { gone = true; });
        rig.pushed << view;
        view->resize(900, 700);
        view->show();
        auto rename = view->rename();
        auto* prompt = view->window()->findChild<Dialog*>(u"text-prompt"_s);
        QVERIFY(prompt);
        auto* field = prompt->findChild<TextField*>(u"text-prompt-field"_s);
        QCOMPARE(field->text(), u"Thesis"_s);
        field->setText(u"   "_s);
        // Return submits a name of only blanks. The rename task finishes, but the work keeps its
        // old name.
        QTest::keyClick(field->lineEdit(), Qt::Key_Return);
        await(std::move(rename));
        QCOMPARE(rig.annotations->work(work.id)->name, u"Thesis"_s);

        auto removal = view->deleteWork();
        auto* confirm = view->window()->findChild<Dialog*>();
        QVERIFY(confirm);
        QStringList texts;
        for (auto* label : confirm->findChildren<QLabel*>())
            texts << label->text();
        QVERIFY(texts.contains(u"Delete project?"_s));
        QVERIFY(texts.contains(
            u"\"Thesis\" and its saved excerpts will be deleted from all devices."_s));
        // Only the button labelled Delete is clicked.
        for (auto* button : confirm->findChildren<QAbstractButton*>()) {
            if (button->text() == u"Delete"_s)
                button->click();
        }
        await(std::move(removal));
        QVERIFY(!rig.annotations->work(work.id));
        QVERIFY(gone);
        // The page closed itself.
        QVERIFY(!rig.pushed.contains(view));
        // The rig no longer holds the page, so the test deletes it.
        delete view;
    }

    // The comments toggle starts on for each work. It keeps its state while the same work stays
    // shown, even across notifications.
    void includeCommentsBelongsToOneWork() {
        ReferencesRig rig;
        const Work first = rig.annotations->createWork(u"Alpha"_s, CitationStyle::apa);
        const Work second = rig.annotations->createWork(u"Beta"_s, CitationStyle::apa);
        ReferencesScreen screen(rig.context());
        screen.resize(1200, 700);
        screen.show();
        screen.openWork(first.id);
        QVERIFY(screen.workView()->includeComments());
        referencesChild<QAbstractButton>(screen.workView(), u"work-include-comments"_s)->click();
        QVERIFY(!screen.workView()->includeComments());
        // A notification keeps the view of the same work with its choice.
        rig.annotations->renameWork(first.id, u"Alpha 2"_s);
        QTRY_COMPARE(screen.workView()->workId(), first.id);
        QVERIFY(!screen.workView()->includeComments());
        screen.openWork(second.id);
        QCOMPARE(screen.workView()->workId(), second.id);
        QVERIFY(screen.workView()->includeComments());
    }

    void exportFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("message");
        // A 401 maps to its own message, a detail code the app knows maps to its worded text, and
        // any other detail is shown raw.
        QTest::newRow("invalid token") << 401 << u""_s << u"Invalid token"_s;
        QTest::newRow("a code the app words")
            << 404 << u"work_not_found"_s << u"Project not found"_s;
        QTest::newRow("an unknown detail, as a last resort")
            << 500 << u"export_failed"_s << u"export_failed"_s;
    }

    void exportFailures() {
        QFETCH(int, status);
        QFETCH(QString, detail);
        QFETCH(QString, message);
        ReferencesRig rig;
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        // GET requests on /works/ fail with this row's status and detail.
        rig.server.fail("GET", "/works/", status, detail.toStdString());
        WorkView view(rig.context(), work.id, false, {});
        view.resize(900, 700);
        view.show();
        await(view.exportAs(u"pdf"_s));
        QCOMPARE(referencesMessage(&view), message);
        // After a failure the view leaves the exporting state, both export buttons are enabled
        // again, and nothing was saved.
        QVERIFY(!view.isExporting());
        QVERIFY(referencesChild<QAbstractButton>(&view, u"work-export-pdf"_s)->isEnabled());
        QVERIFY(referencesChild<QAbstractButton>(&view, u"work-export-docx"_s)->isEnabled());
        QVERIFY(rig.savedFiles.isEmpty());
    }

    void exportSavesTheServersBytes() {
        ReferencesRig rig;
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        // The export endpoint answers with raw bytes, which must reach saveBytes unchanged.
        rig.server.answerRaw("GET", "/works/" + work.id.toStdString() + "/export", "%PDF-1.7");
        WorkView view(rig.context(), work.id, false, {});
        view.resize(900, 700);
        view.show();
        // Turns comments off before exporting, so the request must carry comments=0.
        referencesChild<QAbstractButton>(&view, u"work-include-comments"_s)->click();
        await(view.exportAs(u"pdf"_s));
        QCOMPARE(rig.savedFiles, QStringList{u"Thesis.pdf"_s});
        QCOMPARE(rig.savedBytes, QByteArray("%PDF-1.7"));
        QCOMPARE(referencesMessage(&view), u"Saved Thesis.pdf"_s);
        // The local changes went to the server first, and comments were left out.
        bool asked = false;
        for (const auto& seen : rig.server.requests()) {
            // rfind from position 0 is a starts-with test. Every request under /works/ must carry
            // comments=0, and at least one must have been made.
            if (seen.path.rfind("/works/", 0) == 0) {
                asked = true;
                QVERIFY2(seen.path.find("comments=0") != std::string::npos, seen.path.c_str());
            }
        }
        QVERIFY(asked);
    }

    // "Export BibTeX / RIS" asks for the format in a menu, then exports like the documents.
    void referencesExportFromItsMenu_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");
        QTest::newRow("BibTeX") << u"references-format-bib"_s << u"Thesis.bib"_s << u"format=bib"_s;
        QTest::newRow("RIS") << u"references-format-ris"_s << u"Thesis.ris"_s << u"format=ris"_s;
    }

    // The menu appears after the click, so it is polled for. Picking an item starts the export,
    // and the saved file takes that item's extension.
    void referencesExportFromItsMenu() {
        QFETCH(QString, item);
        QFETCH(QString, file);
        QFETCH(QString, format);
        ReferencesRig rig;
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        rig.server.answerRaw("GET", "/works/" + work.id.toStdString() + "/export",
                             "@article{zeileis2004,}");
        WorkView view(rig.context(), work.id, false, {});
        view.resize(900, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* button = referencesChild<QAbstractButton>(&view, u"work-export-references"_s);
        QVERIFY(button);
        QCOMPARE(button->text(), u"Export BibTeX / RIS"_s);
        QTest::mouseClick(button, Qt::LeftButton);
        PopupMenu* menu = nullptr;
        QTRY_VERIFY((menu = view.findChild<PopupMenu*>()));
        auto* choice = menu->findChild<QWidget*>(item);
        QVERIFY(choice);
        QTest::mouseClick(choice, Qt::LeftButton);
        QTRY_COMPARE(rig.savedFiles, QStringList{file});
        QCOMPARE(rig.savedBytes, QByteArray("@article{zeileis2004,}"));
        QTRY_VERIFY(!view.isExporting());
        QCOMPARE(referencesMessage(&view), u"Saved "_s + file);
        bool asked = false;
        for (const auto& seen : rig.server.requests()) {
            // One request whose path starts with /works/ and contains the row's format query is
            // enough.
            asked = asked || (seen.path.rfind("/works/", 0) == 0 &&
                              seen.path.find(format.toStdString()) != std::string::npos);
        }
        QVERIFY(asked);
    }
};

QTEST_MAIN(TestReferencesScreen)
#include "tst_references_screen.moc"
