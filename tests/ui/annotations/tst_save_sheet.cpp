/*
 * Tests the save sheet that files a selected passage as an excerpt, along with the dialog that
 * creates a work, the side panel that lists a work's excerpts, the citation format tag and the
 * quote box. Each test builds a SheetRig: a library with one two-author article, an annotations
 * controller driven by a clock that only moves forward, and a shown 700 by 800 window. A test
 * either opens the sheet through SaveSheet::show and awaits the returned task for the saved
 * excerpt, or constructs and opens the sheet directly. Widgets are found by their object names, so
 * the tests rely on those names staying fixed.
 */
#include "annotations/annotation_parts.h"
#include "annotations/new_work_dialog.h"
#include "annotations/save_sheet.h"
#include "annotations/side_panel.h"
#include "state/annotations_controller.h"
#include "support/library_rig.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "widgets/button.h"
#include "widgets/chip.h"
#include "widgets/clamped_text.h"
#include "widgets/label.h"
#include "widgets/text_area.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A signed-in library with its annotations, and one article with two authors (so that ABNT and
// APA citations differ): "Silva; Souza, 2021" against "Silva & Souza, 2021".
struct SheetRig : LibraryRig {
    // Annotations layered on the rig's library controller; the destructor disposes of it before
    // the members go away.
    std::unique_ptr<AnnotationsController> annotations;
    // Starting value of the fake clock, moved forward by 1000 on every read.
    qint64 now = 1'700'000'000'000;
    QWidget window;

    SheetRig() {
        annotations = std::make_unique<AnnotationsController>(controller.get());
        // Each read adds 1000 to now and returns it times 1000, so the first read gives
        // 1'700'000'001'000'000 and the second 1'700'000'002'000'000; stamps never repeat, so
        // newest-first orders can be checked. The lambda captures this, so the controller must not
        // read the clock after the rig is gone.
        annotations->setClock([this] { return (now += 1000) * 1000; });
        Article article = LibraryRig::article(u"a1"_s, u"Deep reading"_s);
        // CSL-JSON author list and issued date-parts, from which the preview builds its in-text
        // citation.
        article.csl = QJsonObject{
            {u"author"_s, QJsonArray{QJsonObject{{u"family"_s, u"Silva"_s}},
                                     QJsonObject{{u"family"_s, u"Souza"_s}}}},
            {u"issued"_s, QJsonObject{{u"date-parts"_s, QJsonArray{QJsonArray{2021}}}}}};
        add(article);
        // Shown at 700 by 800 so that visibility and geometry checks on children parented to it
        // hold.
        window.resize(700, 800);
        window.show();
    }
    // Disposed explicitly so the controller stops before the rig's other members are destroyed.
    ~SheetRig() { annotations->dispose(); }

    // Gathers the rig's controllers, settings and locale into the ScreenContext that every screen
    // takes; navigator and platform keep their defaults.
    ScreenContext context() const {
        ScreenContext context;
        context.library = controller.get();
        context.annotations = annotations.get();
        context.settings = settings.get();
        context.locale = locale.get();
        return context;
    }

    // The passage always belongs to article a1 with the text "Reading deeply"; an optional
    // translation is passed through unchanged so tests can check it is shown but not saved.
    SaveSheet::Passage passage(std::optional<QString> translated = std::nullopt) const {
        return {id(u"a1"_s), Anchor{0, 0, 0, 12}, u"Reading deeply"_s, std::move(translated)};
    }

    // Searches the whole window, so it also finds sheets and dialogs laid over it.
    template <typename T> T* find(const QString& name) const { return window.findChild<T*>(name); }
};

// Gathers the text of every QLabel and ClampedText under root, hidden ones included, so a test can
// check that a string appears without knowing which widget holds it.
QStringList saveSheetTestTexts(QWidget* root) {
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>())
        texts << label->text();
    for (auto* text : root->findChildren<ClampedText*>())
        texts << text->text();
    return texts;
}

} // namespace

class TestSaveSheet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Fonts are loaded so text metrics such as the quote box's line height are predictable; motion
    // is off so sheets appear and settle without animation.
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }

    // With no works, the sheet offers no option and cannot save until a work is created through
    // the new-project dialog, which then becomes the chosen work.
    void withoutWorksSaveWaitsForANewProject() {
        SheetRig rig;
        auto shown = SaveSheet::show(&rig.window, rig.context(), rig.passage());
        auto* sheet = rig.find<SaveSheet>(u"save-sheet"_s);
        QVERIFY(sheet);
        // No works exist yet, so nothing is chosen and the options container holds no OptionRow.
        QVERIFY(!sheet->chosenWork());
        QVERIFY(sheet->findChild<QWidget*>(u"save-sheet-options"_s)
                    ->findChildren<OptionRow*>()
                    .isEmpty());
        // Save stays disabled while no work is chosen.
        QVERIFY(!sheet->saveButton()->isEnabled());
        // English interface without a work: the preview cites in APA.
        QVERIFY(saveSheetTestTexts(sheet).contains(u"Silva & Souza, 2021"_s));

        // "New project" opens the dialog; a blank name creates nothing.
        sheet->findChild<QAbstractButton*>(u"save-sheet-new-project"_s)->click();
        auto* dialog = rig.find<NewWorkDialog>(u"new-work-dialog"_s);
        QVERIFY(dialog);
        // The dialog's default style matches the English interface's APA preview.
        QCOMPARE(dialog->style(), CitationStyle::apa);
        // A name of spaces trims to empty, so create() leaves the dialog open.
        dialog->nameField()->setText(u"   "_s);
        dialog->create();
        QVERIFY(!dialog->isFinished());
        // Surrounding spaces are trimmed away (checked below); style index 2 is the one this test
        // expects to give IEEE.
        dialog->nameField()->setText(u"  Thesis  "_s);
        dialog->styles()->setCurrentIndex(2);
        // Return in the name field submits the dialog, just as create() does.
        QTest::keyClick(dialog->nameField()->lineEdit(), Qt::Key_Return);
        // The sheet only takes up the new work after the dialog finishes, so the check waits.
        QTRY_VERIFY(sheet->chosenWork().has_value());
        const std::optional<Work> work = rig.annotations->work(*sheet->chosenWork());
        QVERIFY(work);
        QCOMPARE(work->name, u"Thesis"_s);
        QCOMPARE(work->style, CitationStyle::ieee);
        QVERIFY(sheet->saveButton()->isEnabled());
        // Choosing does not move the last work used; saving does.
        QVERIFY(!rig.settings->lastWorkId());
        // The comment is saved trimmed: "  key idea " becomes "key idea".
        sheet->comment()->setText(u"  key idea "_s);
        sheet->saveButton()->click();
        // Saving completes the task started by show, which yields the stored excerpt.
        const std::optional<Excerpt> saved = await(std::move(shown));
        QVERIFY(saved);
        QCOMPARE(saved->workId, work->id);
        QCOMPARE(saved->text, u"Reading deeply"_s);
        QCOMPARE(saved->comment, std::optional<QString>(u"key idea"_s));
        QCOMPARE(rig.settings->lastWorkId(), std::optional<QString>(work->id));
        // Exactly one excerpt was stored for the new work.
        QCOMPARE(rig.annotations->excerptsOf(work->id).size(), 1);
    }

    // On a window 800 pixels high with many works, the body scrolls and Save stays whole in view.
    void saveStaysInViewOnAShortWindow() {
        // The size is set again here so this test's height does not depend on the rig's setup.
        SheetRig rig;
        rig.window.resize(700, 800);
        // Sixteen works, "Project 00" to "Project 15" (field width 2, base 10, padded with '0'),
        // give more options than the body can hold.
        for (int i = 0; i < 16; ++i)
            rig.annotations->createWork(u"Project %1"_s.arg(i, 2, 10, QLatin1Char('0')),
                                        CitationStyle::apa);
        auto shown = SaveSheet::show(&rig.window, rig.context(), rig.passage());
        auto* sheet = rig.find<SaveSheet>(u"save-sheet"_s);
        QVERIFY(sheet);
        // Lets posted layout events run before any geometry is read.
        QTest::qWait(0);
        QAbstractButton* save = sheet->saveButton();
        QVERIFY(save->isVisible());
        // The visible region's bounding rectangle equals the button's own rectangle only when no
        // ancestor clips it.
        QCOMPARE(save->visibleRegion().boundingRect(), save->rect());
        const QRect inWindow(save->mapTo(&rig.window, QPoint(0, 0)), save->size());
        QVERIFY(rig.window.rect().contains(inWindow));
        bool scrolls = false;
        // At least one scroll area inside the sheet must have room to scroll, proving the overflow
        // goes into the body.
        for (auto* area : sheet->findChildren<QScrollArea*>())
            scrolls = scrolls || area->verticalScrollBar()->maximum() > 0;
        QVERIFY(scrolls);
        // Dismissed so the show task completes before the rig is destroyed.
        sheet->dismiss();
    }

    // The last work points at a deleted work, so the current work falls back to the first by name:
    // Alpha comes before Zeta.
    void aDeletedLastWorkFallsBackToTheFirstByName() {
        SheetRig rig;
        const Work zeta = rig.annotations->createWork(u"Zeta"_s, CitationStyle::apa);
        const Work alpha = rig.annotations->createWork(u"Alpha"_s, CitationStyle::abnt);
        const Work gone = rig.annotations->createWork(u"Gone"_s, CitationStyle::apa);
        rig.settings->setLastWorkId(gone.id);
        rig.annotations->deleteWork(gone.id);
        QCOMPARE(SidePanel::currentWork(rig.annotations.get(), rig.settings.get())->id, alpha.id);
        // Constructed and opened directly, with no task to await.
        SaveSheet sheet(&rig.window, rig.context(), rig.passage());
        sheet.open();
        // The sheet starts on the same work the side panel reports as current.
        QCOMPARE(sheet.chosenWork(), std::optional<QString>(alpha.id));
        // The preview follows the chosen work's style.
        QVERIFY(saveSheetTestTexts(&sheet).contains(u"Silva; Souza, 2021"_s));
        // Option rows are named "save-option-" followed by the work's id.
        sheet.findChild<OptionRow*>(u"save-option-"_s + zeta.id)->click();
        QCOMPARE(sheet.chosenWork(), std::optional<QString>(zeta.id));
        QVERIFY(saveSheetTestTexts(&sheet).contains(u"Silva & Souza, 2021"_s));
        // Exactly one row shows as selected after the click.
        QVERIFY(sheet.findChild<OptionRow*>(u"save-option-"_s + zeta.id)->isSelected());
        QVERIFY(!sheet.findChild<OptionRow*>(u"save-option-"_s + alpha.id)->isSelected());
    }

    // The Portuguese interface also changes the default citation style and the labels.
    void theTranslationIsShownButNotStored() {
        SheetRig rig;
        rig.settings->setAppLocale(u"pt"_s);
        auto shown = SaveSheet::show(&rig.window, rig.context(), rig.passage(u"Lendo a fundo"_s));
        auto* sheet = rig.find<SaveSheet>(u"save-sheet"_s);
        QVERIFY(sheet);
        // The translation gets its own ClampedText, separate from the original quote.
        auto* translated = sheet->findChild<ClampedText*>(u"quote-translated"_s);
        QVERIFY(translated);
        QCOMPARE(translated->text(), u"Lendo a fundo"_s);
        QVERIFY(sheet->findChild<ClampedText*>(u"quote-text"_s)->text().contains(u"Reading"_s));
        // Portuguese interface without a work: ABNT.
        QVERIFY(saveSheetTestTexts(sheet).contains(u"Silva; Souza, 2021"_s));
        // A Portuguese label is present, showing the interface follows the app locale.
        QVERIFY(saveSheetTestTexts(sheet).contains(u"Guardar referência"_s));
        // A work created while the sheet is open is not chosen on its own; the comparison expects
        // the selection to stay empty.
        const Work work = rig.annotations->createWork(u"Artigo"_s, CitationStyle::abnt);
        QTRY_COMPARE(sheet->chosenWork(), std::optional<QString>());
        // choose selects a work by id, as a tap on its row would.
        sheet->choose(work.id);
        // Enter in the comment is a new line; Ctrl+Enter saves.
        QPlainTextEdit* editor = sheet->comment()->editor();
        editor->setFocus();
        QTest::keyClicks(editor, u"one"_s);
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, u"two"_s);
        // A plain Return added a line break instead of saving, so the sheet is still open.
        QVERIFY(!sheet->isFinished());
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        const std::optional<Excerpt> saved = await(std::move(shown));
        QVERIFY(saved);
        QCOMPARE(saved->text, u"Reading deeply"_s);
        // The line break typed with Return is kept inside the comment.
        QCOMPARE(saved->comment, std::optional<QString>(u"one\ntwo"_s));
        // The stored JSON carries none of the translated text.
        QVERIFY(!QJsonDocument(saved->toJson()).toJson().contains("Lendo"));
    }

    // Escape in the comment editor dismisses the sheet: the task yields an empty optional, no
    // excerpt is stored and the last work is not set.
    void dismissingSavesNothing() {
        SheetRig rig;
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        auto shown = SaveSheet::show(&rig.window, rig.context(), rig.passage());
        auto* sheet = rig.find<SaveSheet>(u"save-sheet"_s);
        QVERIFY(sheet);
        QTest::keyClick(sheet->comment()->editor(), Qt::Key_Escape);
        QCOMPARE(await(std::move(shown)), std::optional<Excerpt>());
        QVERIFY(rig.annotations->excerptsOf(work.id).isEmpty());
        QVERIFY(!rig.settings->lastWorkId());
    }

    // One takes the singular and both zero and two take the plural, in English and in Portuguese.
    void panelCounts_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("excerpts");
        QTest::addColumn<QString>("count");
        QTest::newRow("none, English") << u"en"_s << 0 << u"0 excerpts"_s;
        QTest::newRow("one, English") << u"en"_s << 1 << u"1 excerpt"_s;
        QTest::newRow("two, English") << u"en"_s << 2 << u"2 excerpts"_s;
        QTest::newRow("none, Portuguese") << u"pt"_s << 0 << u"0 trechos"_s;
        QTest::newRow("one, Portuguese") << u"pt"_s << 1 << u"1 trecho"_s;
        QTest::newRow("two, Portuguese") << u"pt"_s << 2 << u"2 trechos"_s;
    }

    void panelCounts() {
        QFETCH(QString, language);
        QFETCH(int, excerpts);
        QFETCH(QString, count);
        SheetRig rig;
        rig.settings->setAppLocale(language);
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        for (int i = 0; i < excerpts; ++i)
            rig.annotations->saveExcerpt(Anchor{i, 0, i, 4}, rig.id(u"a1"_s), u"text"_s, work.id);
        // The only work is the current one, so the count label shows its excerpts; the empty close
        // callback is never called here.
        SidePanel panel(rig.context(), {});
        QCOMPARE(panel.findChild<Label*>(u"side-panel-count"_s)->text(), count);
    }

    // The panel follows the current work, lists its excerpts newest first, marks the emphasised
    // one and switches when the last work changes.
    void panelFollowsTheLastWorkNewestFirst() {
        SheetRig rig;
        int closed = 0;
        SidePanel panel(rig.context(), [&closed] { ++closed; });
        // Sized to the panel's own width so the inset checks below are measured against it.
        panel.resize(SidePanel::panelWidth, 700);
        panel.show();
        // No work yet: the hint alone, inside the panel and inset like the title.
        auto* hint = panel.findChild<QLabel*>(u"side-panel-empty"_s);
        QVERIFY(hint);
        // Lets layout give the hint its geometry before it is mapped.
        QApplication::processEvents();
        // The hint's contents rectangle, margins excluded, mapped into panel coordinates must sit
        // at least 16 px in from each side.
        const QRect inPanel(hint->mapTo(&panel, hint->contentsRect().topLeft()),
                            hint->contentsRect().size());
        QVERIFY(inPanel.left() >= 16);
        QVERIFY(inPanel.right() <= panel.width() - 16);
        const Work first = rig.annotations->createWork(u"Alpha"_s, CitationStyle::apa);
        const Work second = rig.annotations->createWork(u"Beta"_s, CitationStyle::abnt);
        // Saved in reading order further down first, then higher up: the newest leads.
        const Excerpt older = rig.annotations->saveExcerpt(Anchor{9, 0, 9, 4}, rig.id(u"a1"_s),
                                                           u"late text"_s, first.id);
        const Excerpt newer = rig.annotations->saveExcerpt(Anchor{1, 0, 1, 4}, rig.id(u"a1"_s),
                                                           u"early text"_s, first.id);
        // Waits for the panel to rebuild after the saves; cards are named "excerpt-" followed by
        // the excerpt id.
        QTRY_VERIFY(panel.findChild<QWidget*>(u"excerpt-"_s + older.id));
        auto* newerCard = panel.findChild<QWidget*>(u"excerpt-"_s + newer.id);
        auto* olderCard = panel.findChild<QWidget*>(u"excerpt-"_s + older.id);
        QVERIFY(newerCard && olderCard);
        // The newer card lies above the older one although it comes earlier in reading order.
        QTRY_VERIFY(newerCard->y() < olderCard->y());
        // A just-saved excerpt is emphasised.
        panel.setEmphasised(newer.id);
        QVERIFY(panel.findChild<ExcerptCard*>(u"excerpt-"_s + newer.id)->isEmphasised());
        QVERIFY(!panel.findChild<ExcerptCard*>(u"excerpt-"_s + older.id)->isEmphasised());
        // The last work used wins over name order.
        rig.settings->setLastWorkId(second.id);
        QCOMPARE(panel.findChild<QAbstractButton*>(u"side-panel-work"_s)->text(), u"Beta"_s);
        QVERIFY(!panel.findChild<QWidget*>(u"excerpt-"_s + newer.id));
        // The close button calls the callback given to the constructor exactly once.
        panel.findChild<QAbstractButton*>(u"side-panel-close"_s)->click();
        QCOMPARE(closed, 1);
    }

    // Three steps' worth of excerpts, with the third step only partly filled.
    void aLongWorkIsBuiltAsItScrolls() {
        SheetRig rig;
        const Work work = rig.annotations->createWork(u"Thesis"_s, CitationStyle::apa);
        const int total = 2 * SidePanel::cardsPerStep + 5;
        for (int i = 0; i < total; ++i)
            rig.annotations->saveExcerpt(Anchor{i, 0, i, 4}, rig.id(u"a1"_s), u"text"_s, work.id);
        SidePanel panel(rig.context(), {});
        panel.resize(SidePanel::panelWidth, 700);
        panel.show();
        // Only the first step of cards is built when the panel is first shown.
        QCOMPARE(panel.builtCards(), SidePanel::cardsPerStep);
        // QPointer turns null if the card is deleted, showing whether the panel rebuilt its list.
        const QPointer<ExcerptCard> card = panel.findChild<ExcerptCard*>();
        QVERIFY(card);
        // A highlight changes nothing the panel shows: it is not drawn again.
        rig.annotations->addHighlight(rig.id(u"a1"_s), Anchor{0, 0, 0, 4}, u"text"_s);
        // Runs pending deferred deletions, so a card removed with deleteLater would already be
        // gone before the check.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(card);
        // Scrolled to its end, the list grows until every card is there.
        auto* list = panel.findChild<QScrollArea*>(u"side-panel-list"_s);
        // At most 20 rounds: each one waits 10 ms and scrolls to the bottom, which lets the panel
        // build the next step.
        for (int step = 0; step < 20 && panel.builtCards() < total; ++step) {
            QTest::qWait(10);
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        }
        QCOMPARE(panel.builtCards(), total);
    }

    // The style travels as an int in the data table and is cast back to CitationStyle in the test.
    void formatTagsName_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<QString>("label");
        QTest::newRow("abnt") << int(CitationStyle::abnt) << u"ABNT"_s;
        QTest::newRow("apa") << int(CitationStyle::apa) << u"APA"_s;
        QTest::newRow("ieee") << int(CitationStyle::ieee) << u"IEEE"_s;
    }

    void formatTagsName() {
        QFETCH(int, style);
        QFETCH(QString, label);
        FormatTag tag{CitationStyle(style)};
        QCOMPARE(tag.text(), label);
    }

    // Two hundred repetitions of "word " make 1000 characters, far more than six lines at a width
    // of 300 px.
    void quoteBoxCutsLongPassages() {
        SheetRig rig;
        QString longText;
        for (int i = 0; i < 200; ++i)
            longText += u"word "_s;
        QuoteBox box(longText, u"Silva, 2021"_s, std::nullopt, &rig.window);
        box.setFixedWidth(300);
        box.show();
        auto* quote = box.findChild<ClampedText*>(u"quote-text"_s);
        QVERIFY(quote);
        // Height with the box's own line limit in place.
        const int sixLines = quote->heightForWidth(quote->width());
        // A limit of 0 lifts the cap, so the full passage must come out taller.
        quote->setMaximumLines(0);
        QVERIFY(quote->heightForWidth(quote->width()) > sixLines);
        quote->setMaximumLines(6);
        // Six lines of 15 px Literata at 1.45.
        QCOMPARE(sixLines, qCeil(6 * 15 * 1.45));
    }
};

QTEST_MAIN(TestSaveSheet)
#include "tst_save_sheet.moc"
