// Highlights and excerpts in the reader: a selection made into a highlight or an excerpt (straight
// into the current work, or through the save sheet), the translated text, the remove sheet of a
// highlight and the references panel of wide windows.
#include "annotations/save_sheet.h"
#include "annotations/side_panel.h"
#include "reader/reader_metrics.h"
#include "reader/selection_bar.h"
#include "reader_rig.h"
#include "state/annotations_controller.h"
#include "theme/theme.h"
#include "widgets/button.h"
#include "widgets/clamped_text.h"
#include "widgets/dialog.h"
#include "widgets/list_tile.h"
#include "widgets/painted_button.h"
#include "widgets/snack_bar.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The snack bar message for a selection that cannot be anchored. It is compared verbatim, so any
// change to the wording breaks these checks.
const QString kCouldNot = u"Could not highlight this excerpt — try selecting a larger portion"_s;

// A reader over a small article with its annotations; wide (with the panel) unless told.
struct MarksRig : ReaderRig {
    // The rig owns the controller that ReaderRig's annotations pointer refers to; the destructor
    // closes the reader before disposing of it.
    std::unique_ptr<AnnotationsController> owned;

    // A width of 1200 is wide enough for the side panel; the tests use 800 as the narrow case and
    // show that 900 hides the panel.
    explicit MarksRig(int width = 1200, RigServer kind = RigServer::real) : ReaderRig(kind) {
        owned = std::make_unique<AnnotationsController>(controller.get());
        annotations = owned.get();
        window.resize(width, 700);
        // Adds the single article "a1", titled "Paper"; its real id comes from id().
        add(u"a1"_s, u"Paper"_s);
    }
    ~MarksRig() {
        closeReader();
        owned->dispose();
    }

    ReaderScreen* openWith(const QStringList& paragraphs) {
        QList<QJsonObject> blocks;
        for (const QString& text : paragraphs)
            blocks.append(block(u"paragraph"_s, text, text.size()));
        writeContent(id(u"a1"_s), blocks);
        return open(id(u"a1"_s));
    }

    // The translation: one translated text per block, each block one sentence pair per entry
    // of `sentences` ({originalStart, originalEnd, translatedStart, translatedEnd}).
    void writeTranslation(const QStringList& texts, const QList<QList<QList<int>>>& sentences) {
        // Marks the article's translation as ready and pushes that metadata to the fake server. It
        // then writes a translation file with one block per text. sentences[i] must exist for
        // every texts[i].
        const LocalArticlePtr article = controller->byId(id(u"a1"_s));
        article->meta.translation.status = u"ready"_s;
        article->meta.translation.translatedAt = 5;
        fake().putArticle(article->meta);
        QJsonArray blocks;
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QJsonArray pairs;
            for (const QList<int>& s : sentences[i])
                pairs.append(QJsonArray{s[0], s[1], s[2], s[3]});
            blocks.append(QJsonObject{{u"text"_s, texts[i]}, {u"sentences"_s, pairs}});
        }
        write(store.translationFile(id(u"a1"_s)),
              QJsonDocument(QJsonObject{{u"converted_at"_s, 1}, {u"blocks"_s, blocks}}).toJson());
    }

    // Selects a stretch of one block by its text (the first occurrence).
    void selectText(int blockIndex, const QString& text) {
        const QString blockText = reader->view()->content().blocks[blockIndex].textOrEmpty();
        // Uses the first occurrence of the text, with an exclusive end: "deep reading" at 0
        // selects offsets 0–12.
        const int start = int(blockText.indexOf(text));
        QVERIFY2(start >= 0, qPrintable(text));
        reader->view()->select({blockIndex, start}, {blockIndex, start + int(text.size())});
    }

    [[nodiscard]] QString snack() {
        SnackBar* bar = SnackBar::current(reader);
        // An empty string when no snack bar is showing.
        return bar ? bar->message() : QString();
    }
    // Found by its object name within the window; null while no save sheet is open.
    [[nodiscard]] SaveSheet* saveSheet() { return window.findChild<SaveSheet*>(u"save-sheet"_s); }
};

// "cat" appears twice in the first paragraph, which makes the duplicate case fail. The second
// paragraph is 46 characters long, so the range {1,0,1,46} covers all of it.
const QStringList kParagraphs = {
    u"Reading on screens changed how students study. The cat sat on the mat while the cat slept."_s,
    u"A second paragraph about attention and memory."_s,
    u"Results show that deep reading needs time."_s};

} // namespace

class TestReaderMarks : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }

    // Selected with the keyboard alone, from the top of the article: the bar comes when Shift is
    // let go, and H highlights the passage.
    void keyboardSelectionBecomesAHighlight() {
        MarksRig rig;
        ReaderScreen* reader = rig.openWith(kParagraphs);
        reader->view()->setFocus();
        // Ctrl+Shift+Right three times extends the selection word by word from the top of the
        // article.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(reader->view(), Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
        // The bar is expected only after Shift is released, so this release is what brings it up.
        QTest::keyRelease(reader->view(), Qt::Key_Shift);
        QVERIFY(reader->selectionBar() && reader->selectionBar()->isVisible());
        QTest::keyClick(reader->view(), Qt::Key_H);
        const QList<Highlight> highlights = rig.annotations->highlightsOf(rig.id(u"a1"_s));
        QCOMPARE(highlights.size(), 1);
        QCOMPARE(highlights[0].text, u"Reading on screens"_s);
    }

    void selectionBecomesAHighlight_data() {
        QTest::addColumn<int>("block");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("byKey");
        // Rows with an empty "stored" value expect no highlight and the could-not message. "cat"
        // fails because it occurs twice in block 0, while "the cat slept" is unique and succeeds.
        QTest::addColumn<QString>("stored"); // empty: nothing saved, the message shown
        QTest::newRow("a unique passage, from the bar")
            << 0 << u"changed how students"_s << false << u"changed how students"_s;
        QTest::newRow("a unique passage, with H")
            << 2 << u"deep reading"_s << true << u"deep reading"_s;
        QTest::newRow("a word found twice in its block") << 0 << u"cat"_s << false << QString();
        QTest::newRow("a longer passage around it is unique")
            << 0 << u"the cat slept"_s << false << u"the cat slept"_s;
    }
    void selectionBecomesAHighlight() {
        QFETCH(int, block);
        QFETCH(QString, selected);
        QFETCH(bool, byKey);
        QFETCH(QString, stored);
        MarksRig rig;
        ReaderScreen* reader = rig.openWith(kParagraphs);
        rig.selectText(block, selected);
        if (byKey) {
            QTest::keyClick(reader->view(), Qt::Key_H);
        } else {
            // The bar is requested by emitting the view's signal directly; button 0 is the one
            // that highlights.
            Q_EMIT reader->view()->selectionMenuRequested();
            QVERIFY(reader->selectionBar() && reader->selectionBar()->isVisible());
            QTest::mouseClick(reader->selectionBar()->button(0), Qt::LeftButton);
            QVERIFY(!reader->selectionBar()->isVisible());
        }
        // The selection is cleared on both paths, including when nothing could be saved.
        QVERIFY(!reader->view()->hasSelection());
        const QList<Highlight> highlights = rig.annotations->highlightsOf(rig.id(u"a1"_s));
        if (stored.isEmpty()) {
            QVERIFY(highlights.isEmpty());
            QCOMPARE(rig.snack(), kCouldNot);
            return;
        }
        QCOMPARE(highlights.size(), 1);
        QCOMPARE(highlights[0].text, stored);
        QCOMPARE(highlights[0].anchor.startBlock, block);
        // Painted at once, in the highlight colour of the light theme, with its id.
        const QList<BlockMark> marks = reader->marks().value(block);
        QCOMPARE(marks.size(), 1);
        QCOMPARE(marks[0].highlightId, std::optional<QString>(highlights[0].id));
        // The highlight colour of the light theme, given as ARGB.
        QCOMPARE(marks[0].color, QColor::fromRgba(0xFFFFE58A));
        // The view receives the same single mark that the reader computed for the block.
        QCOMPARE(reader->view()->marks().value(block).size(), 1);
    }

    void aSelectionWhoseStartScrolledAwayFails() {
        MarksRig rig;
        QStringList paragraphs;
        for (int i = 0; i < 40; ++i)
            paragraphs.append(ReaderRig::words(i, 600));
        ReaderScreen* reader = rig.openWith(paragraphs);
        // The selection starts in block 0; after the jump to block 20 its start is off screen, and
        // the highlight fails with the same message as an ambiguous one.
        rig.selectText(0, u"w0x3 w0x4"_s);
        reader->view()->jumpTo(20, 0);
        QTRY_VERIFY(reader->view()->topBlock() >= 19);
        reader->highlight();
        QVERIFY(rig.annotations->highlightsOf(rig.id(u"a1"_s)).isEmpty());
        QCOMPARE(rig.snack(), kCouldNot);
    }

    // Only the first row saves straight away: a wide window, the panel shown, an existing work and
    // no Shift. Every other row opens the save sheet instead.
    void referenceSavesStraightOrAsks_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("panelShown");
        QTest::addColumn<bool>("withWork");
        QTest::addColumn<bool>("askWork"); // Shift
        QTest::addColumn<bool>("straight");
        QTest::newRow("wide, panel, a work") << 1200 << true << true << false << true;
        QTest::newRow("wide, panel, a work, Shift") << 1200 << true << true << true << false;
        QTest::newRow("wide, panel closed") << 1200 << false << true << false << false;
        QTest::newRow("wide, no work yet") << 1200 << true << false << false << false;
        QTest::newRow("narrow") << 800 << true << true << false << false;
    }
    void referenceSavesStraightOrAsks() {
        QFETCH(int, width);
        QFETCH(bool, panelShown);
        QFETCH(bool, withWork);
        QFETCH(bool, askWork);
        QFETCH(bool, straight);
        MarksRig rig(width);
        std::optional<Work> other;
        std::optional<Work> last;
        if (withWork) {
            other = rig.annotations->createWork(u"Another"_s, CitationStyle::apa);
            last = rig.annotations->createWork(u"Thesis"_s, CitationStyle::abnt);
            // "Thesis" is made the last work used, so a straight save must land there and not in
            // "Another".
            rig.settings->setLastWorkId(last->id);
        }
        ReaderScreen* reader = rig.openWith(kParagraphs);
        reader->setPanelShown(panelShown);
        rig.selectText(1, u"attention and"_s);
        reader->reference(askWork);
        QVERIFY(!reader->view()->hasSelection());
        if (straight) {
            // Into the last work used, the whole sentence, emphasised in the panel for a while.
            const QList<Excerpt> excerpts = rig.annotations->excerptsOf(last->id);
            QCOMPARE(excerpts.size(), 1);
            QCOMPARE(excerpts[0].text, u"attention and"_s);
            QVERIFY(!rig.saveSheet());
            QCOMPARE(reader->flashedExcerpt(), std::optional<QString>(excerpts[0].id));
            QCOMPARE(reader->sidePanel()->emphasised(), reader->flashedExcerpt());
            // Excerpt marks use a colour of their own, distinct from the highlight yellow.
            QCOMPARE(reader->marks().value(1).first().color, QColor::fromRgba(0xFFC7F5E8));
            return;
        }
        QTRY_VERIFY(rig.saveSheet());
        // While the sheet is open nothing is saved; without a work the row stops here.
        QVERIFY(rig.annotations->excerptsInArticle(rig.id(u"a1"_s)).isEmpty());
        if (!withWork)
            return;
        rig.saveSheet()->choose(other->id);
        rig.saveSheet()->save();
        QTRY_COMPARE(rig.annotations->excerptsOf(other->id).size(), 1);
        QTRY_VERIFY(reader->flashedExcerpt());
        // Saving through the sheet makes the chosen work the last one used.
        QCOMPARE(rig.settings->lastWorkId(), std::optional<QString>(other->id));
    }

    void theFlashEnds() {
        MarksRig rig;
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        ReaderScreen* reader = rig.openWith(kParagraphs);
        rig.selectText(2, u"deep reading"_s);
        // R saves a reference; the window is wide and one work exists, so it goes straight in.
        QTest::keyClick(reader->view(), Qt::Key_R);
        QCOMPARE(rig.annotations->excerptsOf(work.id).size(), 1);
        QVERIFY(reader->flashedExcerpt());
        // The timeout is the flash duration plus a 2000 ms margin; the panel's emphasis must end
        // together with the flash.
        QTRY_VERIFY_WITH_TIMEOUT(!reader->flashedExcerpt(), reader_metrics::flashDuration + 2000);
        QVERIFY(!reader->sidePanel()->emphasised());
    }

    void translatedSelectionsStoreTheOriginal_data() {
        QTest::addColumn<bool>("reference");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("translated"); // shown in the sheet
        // Reference: the whole original sentence the selection touches.
        QTest::newRow("reference")
            << true << u"The cat sat on the mat."_s << u"O gato sentou no tapete."_s;
        // Highlight: the original words that stand for the selected ones.
        QTest::newRow("highlight") << false << u"The cat sat"_s << QString();
    }
    void translatedSelectionsStoreTheOriginal() {
        QFETCH(bool, reference);
        QFETCH(QString, stored);
        QFETCH(QString, translated);
        // Narrow: Reference asks for the work. A translation the server holds.
        MarksRig rig(800, RigServer::fake);
        const QString original = u"The cat sat on the mat. It slept."_s;
        const QString portuguese = u"O gato sentou no tapete. Ele dormiu."_s;
        // One block with two sentence pairs: original 0–23 ("The cat sat on the mat.") maps to
        // translated 0–24 ("O gato sentou no tapete."), and original 24–33 maps to translated
        // 25–36.
        rig.writeTranslation({portuguese}, {{{0, 23, 0, 24}, {24, 33, 25, 36}}});
        rig.settings->setReadTranslated(true);
        ReaderScreen* reader = rig.openWith({original});
        QVERIFY(reader->showsTranslation());
        // The selection is made in the translated text. A highlight stores the matching original
        // words, while a reference stores the whole original sentence.
        rig.selectText(0, u"gato sentou"_s);
        if (!reference) {
            reader->highlight();
            const QList<Highlight> highlights = rig.annotations->highlightsOf(rig.id(u"a1"_s));
            QCOMPARE(highlights.size(), 1);
            QCOMPARE(highlights[0].text, stored);
            // The mark is painted over the translated words.
            const BlockMark mark = reader->marks().value(0).value(0);
            // Mark offsets are positions in the translated text, which is the text on screen.
            QVERIFY(portuguese.mid(mark.start, mark.end - mark.start).contains(u"gato sentou"_s));
            return;
        }
        reader->reference(false);
        QTRY_VERIFY(rig.saveSheet());
        QStringList texts;
        for (auto* text : rig.saveSheet()->findChildren<ClampedText*>())
            texts << text->text();
        // The sheet shows the translated sentence; its texts are joined with '|' so one search
        // covers every label.
        QVERIFY2(texts.join(u'|').contains(translated), qPrintable(texts.join(u'|')));
        // The work is created while the sheet is already open and then chosen in it.
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        rig.saveSheet()->choose(work.id);
        rig.saveSheet()->save();
        QTRY_COMPARE(rig.annotations->excerptsOf(work.id).size(), 1);
        QCOMPARE(rig.annotations->excerptsOf(work.id)[0].text, stored);
    }

    void tappingAHighlightOffersItsRemoval_data() {
        QTest::addColumn<bool>("remove");
        QTest::newRow("Remove") << true;
        QTest::newRow("dismissed") << false;
    }
    void tappingAHighlightOffersItsRemoval() {
        QFETCH(bool, remove);
        MarksRig rig;
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        // The highlight lies inside an excerpt: the tap is the highlight's.
        rig.annotations->saveExcerpt({1, 0, 1, 46}, rig.id(u"a1"_s), kParagraphs[1], work.id);
        const Highlight highlight =
            rig.annotations->addHighlight(rig.id(u"a1"_s), {1, 22, 1, 31}, u"attention"_s);
        ReaderScreen* reader = rig.openWith(kParagraphs);
        QCOMPARE(reader->marks().value(1).size(), 2);
        const QPointF at = reader->view()->pointOf({1, 25});
        QTest::mouseClick(reader->view()->viewport(), Qt::LeftButton, {}, at.toPoint());
        ListTile* tile = nullptr;
        QTRY_VERIFY((tile = rig.window.findChild<ListTile*>(u"reader-remove-highlight"_s)));
        if (remove) {
            QTest::mouseClick(tile, Qt::LeftButton);
            QTRY_VERIFY(rig.annotations->highlightsOf(rig.id(u"a1"_s)).isEmpty());
            // Only the highlight's mark goes; the excerpt's mark stays.
            QTRY_COMPARE(reader->marks().value(1).size(), 1); // the excerpt's stays
        } else {
            // Escape dismisses the sheet and keeps the highlight.
            QTest::keyClick(tile, Qt::Key_Escape);
            QTRY_VERIFY(!rig.window.findChild<ListTile*>(u"reader-remove-highlight"_s));
            QCOMPARE(rig.annotations->highlightsOf(rig.id(u"a1"_s)).size(), 1);
        }
        Q_UNUSED(highlight);
    }

    void thePanelFollowsTheWindowWidth() {
        MarksRig rig;
        ReaderScreen* reader = rig.openWith(kParagraphs);
        QVERIFY(reader->sidePanel() && reader->sidePanel()->isVisible());
        // The panel has a fixed width, SidePanel::panelWidth.
        QCOMPARE(reader->sidePanel()->width(), SidePanel::panelWidth);
        QVERIFY(reader->panelButton()->isVisible());
        // At 900 both the panel and its button hide; back at 1200 the panel returns on its own.
        rig.window.resize(900, 700);
        QTRY_VERIFY(!reader->sidePanel()->isVisible());
        QVERIFY(!reader->panelButton()->isVisible());
        rig.window.resize(1200, 700);
        QTRY_VERIFY(reader->sidePanel()->isVisible());
        // Closed from its own button, it stays closed when the window widens again.
        QTest::mouseClick(reader->sidePanel()->findChild<QWidget*>(u"side-panel-close"_s),
                          Qt::LeftButton);
        QTRY_VERIFY(!reader->panelShown());
        QVERIFY(!reader->sidePanel()->isVisible());
        QCOMPARE(reader->panelButton()->glyph().name(), u"view_sidebar_outline"_s);
        rig.window.resize(900, 700);
        rig.window.resize(1200, 700);
        // A short wait lets any deferred layout run before checking that the panel stayed hidden.
        QTest::qWait(20);
        QVERIFY(!reader->sidePanel()->isVisible());
        QTest::mouseClick(reader->panelButton(), Qt::LeftButton);
        QVERIFY(reader->sidePanel()->isVisible());
    }

    void theSelectionBarWorksFromTheKeyboard() {
        MarksRig rig;
        ReaderScreen* reader = rig.openWith(kParagraphs);
        rig.selectText(2, u"deep reading"_s);
        reader->view()->setFocus();
        // A keyboard context-menu event opens the bar with focus on its first button. Right and
        // Left move between buttons, and Space activates the highlight button.
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(10, 10), QPoint(10, 10));
        QApplication::sendEvent(reader->view()->viewport(), &menu);
        SelectionBar* bar = reader->selectionBar();
        QVERIFY(bar && bar->isVisible());
        QTRY_VERIFY(bar->button(0)->hasFocus());
        QTest::keyClick(bar->button(0), Qt::Key_Right);
        QVERIFY(bar->button(1)->hasFocus());
        QTest::keyClick(bar->button(1), Qt::Key_Left);
        QTest::keyClick(bar->button(0), Qt::Key_Space);
        QCOMPARE(rig.annotations->highlightsOf(rig.id(u"a1"_s)).size(), 1);

        rig.selectText(0, u"students study"_s);
        QApplication::sendEvent(reader->view()->viewport(), &menu);
        QTRY_VERIFY(bar->button(0)->hasFocus());
        // Escape closes the bar and returns focus to the view with the selection still in place.
        QTest::keyClick(bar->button(0), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QVERIFY(reader->view()->hasFocus());
        QVERIFY(reader->view()->hasSelection());
    }
};

QTEST_MAIN(TestReaderMarks)
#include "tst_reader_marks.moc"
