/*
 * Qt Test cases that drive the reader screen through ReaderRig. Each test builds a fresh rig, adds
 * an article, and writes its content blocks to the store, sometimes with a translation file or a
 * PDF. It then opens a ReaderScreen and checks what the reader shows, saves, finds, selects or
 * hands on. Saved positions, snack bars and file deletions arrive asynchronously, so many checks
 * poll with QTRY_ rather than comparing at once. Data-driven cases pair a _data slot that adds
 * columns and rows with a slot that reads them back through QFETCH.
 */
#include "reader_rig.h"
#include "support/test_paths.h"

#include "l10n/app_localizations.h"
#include "reader/find_bar.h"
#include "reader/pdf_screen.h"
#include "reader/picture_loader.h"
#include "reader/reader_metrics.h"
#include "reader/reader_settings_sheet.h"
#include "reader/selection_bar.h"
#include "reader/translate_action.h"
#include "reading/reading_position.h"
#include "theme/theme.h"
#include "widgets/app_bar.h"
#include "widgets/button.h"
#include "widgets/chip.h"
#include "widgets/label.h"
#include "widgets/painted_button.h"
#include "widgets/slider.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QDir>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>

namespace rm = reader_metrics;

namespace {

// An article of `count` paragraphs of 1,000 code units each (weights equal to the lengths).
void writeLong(ReaderRig& rig, const QString& id, int count, std::optional<int> pageEvery = {}) {
    QList<QJsonObject> blocks;
    // With pageEvery set, block i gets page 1 + i / pageEvery, so with 4 blocks 0–3 are page 1 and
    // blocks 8–11 are page 3. Without pageEvery no page is given.
    for (int i = 0; i < count; ++i)
        blocks.append(
            ReaderRig::block(QStringLiteral("paragraph"), ReaderRig::words(i, 1000), 1000,
                             pageEvery ? std::optional<int>(1 + i / *pageEvery) : std::nullopt));
    rig.writeContent(id, blocks);
}

// Waits at most 200 ms for one positionsChanged from the view. The spy's result is ignored, so a
// view that never emits only costs the full wait and does not fail the test.
void waitForPositions(ReaderScreen* reader) {
    QSignalSpy spy(reader->view(), &ArticleView::positionsChanged);
    spy.wait(200);
}

} // namespace

// Qt Test runs each private slot as one test case, in the order the slots are declared, with
// cleanup() after each one.
class TestReaderScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test: fonts are loaded and motion is switched off for the whole run,
    // since neither call is repeated per test.
    void initTestCase() {
        loadSorvelFonts();
        setMotionEnabled(false);
    }
    // Runs after each test, so picture loads started by one reader are finished before the next
    // rig is built.
    void cleanup() { PictureLoader::instance()->waitForIdle(); }

    // The third argument false adds an article whose content is not yet downloaded. The reader
    // shows the waiting message, never begins reading, and drops the article from openInReader.
    void notYetDownloadedStaysSo() {
        ReaderRig rig;
        const LocalArticlePtr article =
            rig.add(QStringLiteral("a1"), QStringLiteral("Paper"), false);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        QVERIFY(reader);
        QCOMPARE(reader->message(), QStringLiteral("Still downloading this article…"));
        QVERIFY(!reader->beganReading());
        // Polled because the article leaves openInReader after the open call has returned.
        QTRY_VERIFY(!rig.controller->library().openInReader.contains(rig.id(QStringLiteral("a1"))));
        // The download arriving changes nothing on this page.
        article->downloadedConvertedAt = 5;
        // Marks the article converted and writes three blocks, then persists and syncs. The open
        // page must still show the waiting message and must not start reading.
        writeLong(rig, rig.id(QStringLiteral("a1")), 3);
        await(rig.controller->persistAndSync());
        QCOMPARE(reader->message(), QStringLiteral("Still downloading this article…"));
        rig.closeReader();
        // Closing a reader that never began reading stores no progress.
        QVERIFY(!rig.controller->byId(rig.id(QStringLiteral("a1")))->progress);
    }

    // Every row is a content file the reader cannot use. The empty row writes no file at all (see
    // the isEmpty check below), which covers a missing file.
    void unreadableContentSaysSoAndEndsTheSession_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("missing file") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{\"blocks\": [");
        QTest::newRow("weight missing") << QByteArray(
            R"({"total_weight": 3, "blocks": [{"index": 0, "type": "paragraph", "text": "x"}]})");
        QTest::newRow("blocks of the wrong type")
            << QByteArray(R"({"total_weight": 3, "blocks": {}})");
        QTest::newRow("a block that is no object")
            << QByteArray(R"({"total_weight": 3, "blocks": [7]})");
    }
    void unreadableContentSaysSoAndEndsTheSession() {
        QFETCH(QByteArray, bytes);
        ReaderRig rig;
        rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        // An empty byte array means no content file is written, so the reader finds nothing.
        if (!bytes.isEmpty())
            ReaderRig::write(rig.store.contentFile(rig.id(QStringLiteral("a1"))), bytes);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        // A failed load shows the error message and disables the PDF button. The article stays in
        // openInReader until the reader is closed; only then is it removed.
        QVERIFY(reader->loadFailed());
        QCOMPARE(reader->message(), QStringLiteral("Could not open this article"));
        QVERIFY(!reader->pdfButton()->isEnabled());
        QVERIFY(rig.controller->library().openInReader.contains(rig.id(QStringLiteral("a1"))));
        rig.closeReader();
        QTRY_VERIFY(!rig.controller->library().openInReader.contains(rig.id(QStringLiteral("a1"))));
    }

    // Opening at block 12 of an article with blocks 0–7 clamps the start to the last block, 7.
    void startBlockBeyondTheEndOpensAtTheLast() {
        ReaderRig rig;
        rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        writeLong(rig, rig.id(QStringLiteral("a1")), 8);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")), 12);
        QCOMPARE(reader->restoreBlock(), 7);
        waitForPositions(reader);
        QVERIFY(reader->view()->visibleItems().first().index <= 7);
        // Reaching the clamped start is not a user move, so nothing is pending to be saved.
        QVERIFY(!reader->pendingProgress());
    }

    // Saved at block 5, offset 300: the list starts at block 5, then jumps so that the line at
    // 300 comes to the top; that jump saves nothing. Scrolling by the user saves after 800 ms.
    void restoresTheLastLineWithoutSaving() {
        ReaderRig rig;
        const LocalArticlePtr article = rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        // Block 5, offset 300, percent 0.2; the percent is shown as "20%" before any layout is
        // done.
        article->progress = std::make_shared<const Progress>(Progress{5, 300, 0.2, 1});
        writeLong(rig, rig.id(QStringLiteral("a1")), 40);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        QCOMPARE(reader->restoreBlock(), 5);
        QCOMPARE(reader->percentText(), QStringLiteral("20%"));
        // Polls until the top item starts above the viewport, which is when the jump to offset 300
        // has happened.
        QTRY_VERIFY(reader->view()->visibleItems().value(0).leadingEdge < 0);
        const VisibleItem top = reader->view()->visibleItems().first();
        QCOMPARE(top.index, 5);
        // The line at 300 of 1,000 is at the top: 30 % of the block is above the viewport.
        QVERIFY(qAbs(-top.leadingEdge / (top.trailingEdge - top.leadingEdge) - 0.3) < 0.02);
        // Waiting past the save delay proves the restore jump queued no save: nothing is pending
        // and the stored offset is still 300.
        QTest::qWait(rm::saveDelay + 200);
        QVERIFY(!reader->pendingProgress());
        QCOMPARE(rig.controller->byId(rig.id(QStringLiteral("a1")))->progress->charOffset, 300);

        // The user scrolls: a new position, saved after the pause.
        reader->view()->scrollByPixels(900);
        // A 900-pixel scroll creates a pending position. It stays pending until the save delay
        // passes, then it is written to the library unchanged.
        QTRY_VERIFY(reader->pendingProgress());
        const Progress pending = *reader->pendingProgress();
        QVERIFY(pending.blockIndex >= 5);
        QTRY_VERIFY_WITH_TIMEOUT(!reader->pendingProgress(), 3000);
        QTRY_COMPARE(rig.controller->byId(rig.id(QStringLiteral("a1")))->progress->blockIndex,
                     pending.blockIndex);
        QCOMPARE(rig.controller->byId(rig.id(QStringLiteral("a1")))->progress->charOffset,
                 pending.charOffset);
    }

    // Two PageDown presses make a pending position. Closing the reader before the save delay runs
    // out must still write exactly that position.
    void closingSavesThePendingPosition() {
        ReaderRig rig;
        rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        writeLong(rig, rig.id(QStringLiteral("a1")), 30);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        waitForPositions(reader);
        QTest::keyClick(reader->view(), Qt::Key_PageDown);
        QTest::keyClick(reader->view(), Qt::Key_PageDown);
        QTRY_VERIFY(reader->pendingProgress());
        const Progress pending = *reader->pendingProgress();
        rig.closeReader();
        // Polled because the save on close completes after closeReader() returns.
        QTRY_VERIFY(rig.controller->byId(rig.id(QStringLiteral("a1")))->progress);
        const auto saved = rig.controller->byId(rig.id(QStringLiteral("a1")))->progress;
        QVERIFY(saved);
        QCOMPARE(saved->blockIndex, pending.blockIndex);
        QCOMPARE(saved->charOffset, pending.charOffset);
        QTRY_VERIFY(!rig.controller->library().openInReader.contains(rig.id(QStringLiteral("a1"))));
    }

    // The weights would give less, but the bottom of the last block in view is the end.
    void theEndInViewIsAHundredPercent() {
        ReaderRig rig;
        rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        QList<QJsonObject> blocks;
        // The last block's weight is 100,000 out of a total of 19 × 600 + 100,000 = 111,400. A
        // position taken from the weights while the last block is only partly read would stay far
        // below 100%.
        for (int i = 0; i < 20; ++i)
            blocks.append(ReaderRig::block(QStringLiteral("paragraph"), ReaderRig::words(i, 600),
                                           i == 19 ? 100000 : 600));
        rig.writeContent(rig.id(QStringLiteral("a1")), blocks);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        waitForPositions(reader);
        QTest::keyClick(reader->view(), Qt::Key_End);
        // Key_End scrolls to the bottom; the shown share must become exactly 1.0 and read "100%".
        QTRY_COMPARE(reader->shownPercentage(), 1.0);
        QCOMPARE(reader->percentText(), QStringLiteral("100%"));
    }

    // Reading the translation stores positions of the original text; switching back keeps the
    // block.
    void translatedReadingStoresOriginalPositions() {
        ReaderRig rig(RigServer::fake); // a translation the server holds
        const LocalArticlePtr article = rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        // The server holds a ready translation with translatedAt 77, put there through the fake
        // server.
        article->meta.translation.status = QStringLiteral("ready");
        article->meta.translation.translatedAt = 77;
        rig.fake().putArticle(article->meta);
        QList<QJsonObject> blocks;
        QJsonArray translated;
        for (int i = 0; i < 30; ++i) {
            blocks.append(
                ReaderRig::block(QStringLiteral("paragraph"), ReaderRig::words(i, 1000), 1000));
            // The translation is half as long: every position maps to half of it.
            translated.append(QJsonObject{
                {QStringLiteral("text"), ReaderRig::words(100 + i, 500)},
                {QStringLiteral("sentences"), QJsonArray{QJsonArray{0, 1000, 0, 500}}}});
        }
        rig.writeContent(rig.id(QStringLiteral("a1")), blocks);
        // converted_at 1 is kept here. In aTranslationOfAnotherConversionIsDropped, a file with
        // converted_at 99 is deleted.
        ReaderRig::write(
            rig.store.translationFile(rig.id(QStringLiteral("a1"))),
            QJsonDocument(QJsonObject{{QStringLiteral("converted_at"), 1},
                                      {QStringLiteral("title"), QStringLiteral("Artigo")},
                                      {QStringLiteral("blocks"), translated}})
                .toJson());
        // With read-translated set before opening, the reader starts on the translation. The app
        // bar takes the translated title, and block 3 holds words(103, 500).
        rig.settings->setReadTranslated(true);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        QVERIFY(reader->hasTranslation());
        QVERIFY(reader->showsTranslation());
        QCOMPARE(reader->appBar()->findChild<Label*>()->text(), QStringLiteral("Artigo"));
        QCOMPARE(reader->translateAction()->kind(), TranslateAction::Kind::toggle);
        QCOMPARE(reader->view()->content().blocks[3].textOrEmpty(), ReaderRig::words(103, 500));
        waitForPositions(reader);
        // Jumping to the top of block 6 and scrolling half its height puts the middle of
        // translated block 6 at the top of the view.
        reader->view()->jumpTo(6, 0);
        reader->view()->scrollByPixels(reader->view()->blockRect(6).height() / 2);
        QTRY_VERIFY(reader->pendingProgress());
        const Progress progress = *reader->pendingProgress();
        QCOMPARE(progress.blockIndex, 6);
        // Half of the translated block is half of the original one: about 500, not 250.
        QVERIFY2(qAbs(progress.charOffset - 500) < 40,
                 qPrintable(QString::number(progress.charOffset)));
        // The percent counts six full original blocks of 1,000 plus the offset, out of 30,000. For
        // example, offset 500 gives 6,500 / 30,000 ≈ 0.217.
        QVERIFY(qAbs(progress.percent - (6000 + progress.charOffset) / 30000.0) < 1e-9);

        // Switching back to the original keeps block 6 on top, and the blocks again hold the
        // original words.
        reader->toggleTranslation();
        QVERIFY(!reader->showsTranslation());
        QCOMPARE(reader->view()->topBlock(), 6);
        QCOMPARE(reader->view()->content().blocks[3].textOrEmpty(), ReaderRig::words(3, 1000));
    }

    // This rig has no fake server. The translation file's converted_at 99 does not match the
    // content, so the reader reports no translation and the file is removed later, hence the QTRY.
    void aTranslationOfAnotherConversionIsDropped() {
        ReaderRig rig;
        const LocalArticlePtr article = rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        article->meta.translation.status = QStringLiteral("ready");
        writeLong(rig, rig.id(QStringLiteral("a1")), 3);
        ReaderRig::write(rig.store.translationFile(rig.id(QStringLiteral("a1"))),
                         R"({"converted_at": 99, "blocks": []})");
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        QVERIFY(!reader->hasTranslation());
        QTRY_VERIFY(!QFile::exists(rig.store.translationFile(rig.id(QStringLiteral("a1")))));
    }

    // While the server says translating, the reader polls and the action shows work in progress.
    void aFailedTranslationIsToldOnce() {
        ReaderRig rig(RigServer::fake); // a translation the server holds
        const LocalArticlePtr article = rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        article->meta.translation.status = QStringLiteral("translating");
        rig.fake().putArticle(article->meta);
        writeLong(rig, rig.id(QStringLiteral("a1")), 3);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        QVERIFY(reader->isPolling());
        QCOMPARE(reader->translateAction()->kind(), TranslateAction::Kind::working);

        Article failed = article->meta;
        failed.translation.status = QStringLiteral("error");
        failed.translation.error = QStringLiteral("Cota de tradução esgotada");
        // The server turns to error with its own message. After a sync the snack bar shows that
        // text unchanged, polling stops, and the action offers to request the translation again.
        rig.fake().putArticle(failed);
        await(rig.controller->sync().wait());
        QTRY_VERIFY(SnackBar::current(reader));
        QCOMPARE(SnackBar::current(reader)->message(), QStringLiteral("Cota de tradução esgotada"));
        QVERIFY(!reader->isPolling());
        QCOMPARE(reader->translateAction()->kind(), TranslateAction::Kind::request);
        SnackBar::current(reader)->close();
        QTRY_VERIFY(!SnackBar::current(reader));
        // A second sync after the snack bar is closed must not bring it back. The 50 ms wait gives
        // a late snack bar time to appear before the check.
        await(rig.controller->sync().wait());
        QTest::qWait(50);
        QVERIFY(!SnackBar::current(reader));
    }

    // In Portuguese: a translation that arrives while the reader waits is announced, with the
    // way to read it; the switch then says what a press does, and its whole label fits in the
    // bar after every switch.
    void translationArrivesAndTheSwitchSaysWhatItDoes() {
        ReaderRig rig(RigServer::fake);
        rig.settings->setAppLocale(QStringLiteral("pt"));
        const LocalArticlePtr article = rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        article->meta.translation.status = QStringLiteral("translating");
        rig.fake().putArticle(article->meta);
        writeLong(rig, rig.id(QStringLiteral("a1")), 3);
        // The window is resized before opening. label() below casts the control to Button, so the
        // action is expected as a text button at this width.
        rig.window.resize(1280, 700);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        QCOMPARE(reader->translateAction()->kind(), TranslateAction::Kind::working);
        QJsonArray translated;
        for (int i = 0; i < 3; ++i)
            translated.append(QJsonObject{
                {QStringLiteral("text"), ReaderRig::words(100 + i, 500)},
                {QStringLiteral("sentences"), QJsonArray{QJsonArray{0, 1000, 0, 500}}}});
        ReaderRig::write(rig.store.translationFile(rig.id(QStringLiteral("a1"))),
                         QJsonDocument(QJsonObject{{QStringLiteral("converted_at"), 1},
                                                   {QStringLiteral("blocks"), translated}})
                             .toJson());
        Article done = article->meta;
        done.translation.status = QStringLiteral("ready");
        done.translation.translatedAt = 9;
        rig.fake().putArticle(done);
        // As a pass leaves it once it downloaded the translation; the next look tells the reader.
        article->meta = done;
        article->downloadedTranslatedAt = 9;
        // Refreshing the article lets the reader see the ready, downloaded translation. It loads
        // the translation and announces it with an action button.
        await(rig.controller->refreshArticle(rig.id(QStringLiteral("a1"))));
        QTRY_VERIFY(reader->hasTranslation());
        QTRY_VERIFY(SnackBar::current(reader));
        QCOMPARE(SnackBar::current(reader)->message(), QStringLiteral("A tradução está pronta"));
        QVERIFY(SnackBar::current(reader)->actionButton());
        QCOMPARE(SnackBar::current(reader)->actionButton()->text(),
                 QStringLiteral("Ler em português"));
        // Reads the translate action's text; the cast gives null if the control is not a Button.
        const auto label = [reader] {
            return qobject_cast<Button*>(reader->translateAction()->control())->text();
        };
        // True when both the control and the whole action are at least as wide as the control's
        // size hint, so the label is not cut.
        const auto fits = [reader] {
            QWidget* control = reader->translateAction()->control();
            return control->width() >= control->sizeHint().width() &&
                   reader->translateAction()->width() >= control->sizeHint().width();
        };
        QCOMPARE(label(), QStringLiteral("Ler em português"));
        QTRY_VERIFY(fits());
        // The snack bar's action switches to the translation, after which the switch offers to go
        // back to the original.
        QTest::mouseClick(SnackBar::current(reader)->actionButton(), Qt::LeftButton);
        QVERIFY(reader->showsTranslation());
        QCOMPARE(label(), QStringLiteral("Ver original"));
        QTRY_VERIFY(fits());
        reader->toggleTranslation();
        QCOMPARE(label(), QStringLiteral("Ler em português"));
        QTRY_VERIFY(fits());
    }

    // Block 0 is the heading and block 1 the mixed-case paragraph. Blocks 2–41 are filler, and
    // block 42 is the last paragraph.
    void findMatchesIgnoreCaseAndAccents() {
        ReaderRig rig;
        rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        QList<QJsonObject> blocks{
            ReaderRig::block(QStringLiteral("heading"), QStringLiteral("Café e ação"), 10),
            ReaderRig::block(QStringLiteral("paragraph"),
                             QStringLiteral("O CAFÉ da manhã; cafe frio."), 10)};
        for (int i = 0; i < 40; ++i)
            blocks.append(
                ReaderRig::block(QStringLiteral("paragraph"), ReaderRig::words(i, 800), 800));
        blocks.append(
            ReaderRig::block(QStringLiteral("paragraph"), QStringLiteral("Último café."), 10));
        rig.writeContent(rig.id(QStringLiteral("a1")), blocks);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        QTest::keyClick(reader->view(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(reader->findBar()->isVisible());
        QTest::keyClicks(reader->findBar()->field()->lineEdit(), QStringLiteral("cafe"));
        // "cafe" matches "Café" in block 0, "CAFÉ" and "cafe" in block 1, and "café" in block 42:
        // four matches.
        QCOMPARE(reader->findBar()->matches().size(), 4);
        // In "O CAFÉ" the C sits at index 2, and four characters end at 6, so the second match is
        // block 1, 2 to 6.
        QCOMPARE(reader->findBar()->matches()[1], (FindMatch{1, 2, 6}));
        QCOMPARE(reader->findBar()->countText(), QStringLiteral("1 of 4"));
        // Shift+Return steps back from the first match and wraps to the fourth. F3 then steps
        // forward and wraps to the first.
        QTest::keyClick(reader->findBar()->field()->lineEdit(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(reader->findBar()->countText(), QStringLiteral("4 of 4"));
        // The last match is brought into view.
        QTRY_VERIFY(reader->view()->topBlock() >= 30);
        QTest::keyClick(reader->findBar()->field()->lineEdit(), Qt::Key_F3);
        QCOMPARE(reader->findBar()->countText(), QStringLiteral("1 of 4"));
        // "AÇÃO" only matches "ação" in the heading. "xyz" matches nothing and shows the no-match
        // text.
        reader->findBar()->setQuery(QStringLiteral("AÇÃO"));
        QCOMPARE(reader->findBar()->countText(), QStringLiteral("1 of 1"));
        reader->findBar()->setQuery(QStringLiteral("xyz"));
        QCOMPARE(reader->findBar()->countText(), QStringLiteral("No matches"));

        // Escape closes the find bar, then the reader.
        QTest::keyClick(reader->findBar()->field()->lineEdit(), Qt::Key_Escape);
        QVERIFY(!reader->findBar()->isVisible());
        QTest::keyClick(reader->view(), Qt::Key_Escape);
        // The second Escape reaches the view with the find bar closed, so the reader itself closes
        // and the rig drops it.
        QTRY_VERIFY(!rig.reader);
    }

    // The font size starts at 18. Ctrl+= adds 1 and each Ctrl+- takes 1 away, giving 19 and then
    // 17. Ctrl+0 returns to 18.
    void keysChangeTheFontSize() {
        ReaderRig rig;
        rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        writeLong(rig, rig.id(QStringLiteral("a1")), 5);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        QCOMPARE(rig.settings->fontSize(), 18.0);
        QTest::keyClick(reader->view(), Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(rig.settings->fontSize(), 19.0);
        QCOMPARE(reader->view()->look().fontSize, 19.0);
        QTest::keyClick(reader->view(), Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(reader->view(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(rig.settings->fontSize(), 17.0);
        QTest::keyClick(reader->view(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(rig.settings->fontSize(), 18.0);
        // The view's look follows the settings, so a theme set on the settings object shows at
        // once.
        rig.settings->setTheme(ReaderTheme::dark);
        QCOMPARE(reader->view()->look().theme, ReaderTheme::dark);
    }

    void selectionBarCopiesTheTrimmedText() {
        ReaderRig rig;
        rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        rig.writeContent(
            rig.id(QStringLiteral("a1")),
            {ReaderRig::block(QStringLiteral("paragraph"), QStringLiteral("First block text "), 10),
             ReaderRig::block(QStringLiteral("paragraph"), QStringLiteral("Second block"), 10)});
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")));
        ArticleView* view = reader->view();
        // From {0, 6} to {1, 6}: "First block text " from index 6 gives "block text ", "Second
        // block" up to 6 gives "Second", and a newline joins them.
        view->select({0, 6}, {1, 6});
        QCOMPARE(*reader->selectedText(), QStringLiteral("block text \nSecond"));
        // A release with no press before it must not open the bar or change the selection.
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {},
                            QPoint(1, 1)); // no press: ignored
        // The bar is shown by invoking the view's selectionMenuRequested by name.
        QMetaObject::invokeMethod(view, "selectionMenuRequested");
        QVERIFY(reader->selectionBar() && reader->selectionBar()->isVisible());
        // Above the selection: the bar's bottom 8 px over the selection's top.
        const QPoint primary = *view->selectionPrimaryAnchor();
        // When there is enough room above the primary anchor, the bar sits above it, a gap away.
        // Otherwise it goes below the anchor.
        if (primary.y() - rm::selectionBarMargin >= rm::selectionBarRoomAbove)
            QCOMPARE(reader->selectionBar()->geometry().bottom() + 1,
                     primary.y() - rm::selectionBarGapAbove);
        else
            QVERIFY(reader->selectionBar()->geometry().top() > primary.y());
        // The bar's button 2 copies. trimmed() only strips the ends, so the inner space and
        // newline are copied too. Copying hides the bar but keeps the selection.
        QTest::mouseClick(reader->selectionBar()->button(2), Qt::LeftButton);
        QCOMPARE(rig.copied, QStringList{QStringLiteral("block text \nSecond").trimmed()});
        QVERIFY(!reader->selectionBar()->isVisible());
        QVERIFY(view->hasSelection()); // the selection stays
    }

    // Viewport 800×600, offset 0, bar 200×60.
    void selectionBarPlacement_data() {
        QTest::addColumn<QPoint>("primary");
        QTest::addColumn<QPoint>("secondary");
        QTest::addColumn<QRect>("expected");
        const QSize bar(200, 60);
        Q_UNUSED(bar);
        // With room above, the bar is centred on x 400, so its left edge is 300. Its top 232 plus
        // height 60 ends 8 px above y 300.
        QTest::newRow("room above")
            << QPoint(400, 300) << QPoint(400, 340) << QRect(300, 232, 200, 60);
        // At y 50 there is no room above, so the bar goes 20 px below the secondary point at y 90,
        // with its top at 110.
        QTest::newRow("near the top goes below")
            << QPoint(400, 50) << QPoint(400, 90) << QRect(300, 110, 200, 60);
        // Centring on x 20 would give a left edge of -80; the bar is kept at x 8 instead.
        QTest::newRow("kept inside the left edge")
            << QPoint(20, 300) << QPoint(20, 340) << QRect(8, 232, 200, 60);
    }
    void selectionBarPlacement() {
        QFETCH(QPoint, primary);
        QFETCH(QPoint, secondary);
        QFETCH(QRect, expected);
        QCOMPARE(SelectionBar::placement(QSize(800, 600), 0, QSize(200, 60), primary, secondary),
                 expected);
    }

    // With pageEvery 4, block 9 is on page 1 + 9 / 4 = 3. The PDF button pushes a PdfScreen that
    // opens on that page.
    void pdfOpensAtTheCurrentBlocksPage() {
        ReaderRig rig;
        rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        writeLong(rig, rig.id(QStringLiteral("a1")), 30, 4);
        QFile pdf((testpaths::sharedTestData() + QStringLiteral("/pdfs/flexmix-intro.pdf")));
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        ReaderRig::write(rig.store.pdfFile(rig.id(QStringLiteral("a1"))), pdf.readAll());
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")), 9);
        QCOMPARE(reader->pdfPage(), 3);
        QTest::mouseClick(reader->pdfButton(), Qt::LeftButton);
        QCOMPARE(rig.pushed.size(), 1);
        auto* screen = qobject_cast<PdfScreen*>(rig.pushed.first().data());
        QVERIFY(screen);
        QVERIFY(screen->document()->pageCount() > 3);
        // Polled because the PDF screen reaches its start page after it is pushed.
        QTRY_COMPARE(screen->currentPage(), 3);
        QTest::keyClick(screen, Qt::Key_PageDown);
        QTRY_COMPARE(screen->currentPage(), 4);
        // Zooming in switches the view to a custom zoom; fitWidth switches it back to
        // fit-to-width.
        screen->zoomIn();
        QCOMPARE(screen->view()->zoomMode(), QPdfView::ZoomMode::Custom);
        screen->fitWidth();
        QCOMPARE(screen->view()->zoomMode(), QPdfView::ZoomMode::FitToWidth);
    }

    // The sheet is built on the rig's settings with English strings. Each control writes straight
    // to the settings.
    void settingsSheetWritesTheSettings() {
        ReaderRig rig;
        std::unique_ptr<QWidget> content(
            ReaderSettingsSheet::content(rig.settings.get(), &AppLocalizations::english()));
        auto* slider = content->findChild<Slider*>(QStringLiteral("readerFontSize"));
        QVERIFY(slider);
        QCOMPARE(slider->minimum(), 14);
        QCOMPARE(slider->maximum(), 28);
        // The slider runs from 14 to 28, which is 15 sizes, and starts at the current size 18.
        QCOMPARE(slider->maximum() - slider->minimum() + 1, 15);
        QCOMPARE(slider->value(), 18);
        slider->setValue(28);
        QCOMPARE(rig.settings->fontSize(), 28.0);
        slider->setValue(14);
        QCOMPARE(rig.settings->fontSize(), 14.0);
        QCOMPARE(slider->valueText(), QStringLiteral("14"));
        auto* themes = content->findChild<SegmentedButton*>(QStringLiteral("readerThemes"));
        QCOMPARE(themes->segment(1)->text(), QStringLiteral("Sepia"));
        themes->setCurrentIndex(1);
        QCOMPARE(rig.settings->theme(), ReaderTheme::sepia);
        auto* families = content->findChild<SegmentedButton*>(QStringLiteral("readerFamilies"));
        families->setCurrentIndex(1);
        QCOMPARE(rig.settings->fontFamily(), QStringLiteral("Inter"));
        // The sheet follows the settings changed elsewhere.
        rig.settings->setTheme(ReaderTheme::dark);
        // The theme set on the settings object moves the segmented button to index 2, so the sheet
        // follows outside changes.
        QCOMPARE(themes->currentIndex(), 2);
    }

    // Blocks written without page numbers open the PDF at page 1, whatever the block.
    void pdfWithoutPageNumbersOpensAtPageOne() {
        ReaderRig rig;
        rig.add(QStringLiteral("a1"), QStringLiteral("Paper"));
        writeLong(rig, rig.id(QStringLiteral("a1")), 5);
        ReaderScreen* reader = rig.open(rig.id(QStringLiteral("a1")), 3);
        QCOMPARE(reader->pdfPage(), 1);
    }

    void translateActionFollowsTheStatus_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("narrow");
        // The kind is stored as an int so the enum can go through a data column.
        QTest::addColumn<int>("kind");
        QTest::newRow("loaded, wide: text button")
            << "ready" << true << false << int(TranslateAction::Kind::toggle);
        QTest::newRow("loaded, narrow: icon")
            << "ready" << true << true << int(TranslateAction::Kind::toggleCompact);
        QTest::newRow("ready but not downloaded")
            << "ready" << false << false << int(TranslateAction::Kind::working);
        // Queued, translating, and ready but not yet downloaded all show work in progress.
        QTest::newRow("queued") << "queued" << false << false
                                << int(TranslateAction::Kind::working);
        QTest::newRow("translating")
            << "translating" << false << false << int(TranslateAction::Kind::working);
        QTest::newRow("same language")
            << "same_language" << false << false << int(TranslateAction::Kind::sameLanguage);
        QTest::newRow("failed: offered again")
            << "error" << false << false << int(TranslateAction::Kind::request);
        QTest::newRow("none") << "none" << false << false << int(TranslateAction::Kind::request);
    }
    // The first callback counts requests and the second does nothing. The state passes the status,
    // whether the translation is loaded, and the narrow flag, with false and black for the other
    // fields.
    void translateActionFollowsTheStatus() {
        QFETCH(QString, status);
        QFETCH(bool, loaded);
        QFETCH(bool, narrow);
        QFETCH(int, kind);
        TranslationInfo info;
        info.status = status;
        int requests = 0;
        TranslateAction action(
            &AppLocalizations::english(), [&] { ++requests; }, [] {});
        action.setState({info, loaded, false, Qt::black, narrow});
        QCOMPARE(int(action.kind()), kind);
        // Only the request kind is clicked, and one click must make exactly one request.
        if (action.kind() == TranslateAction::Kind::request) {
            QTest::mouseClick(action.control(), Qt::LeftButton);
            QCOMPARE(requests, 1);
        }
        // When the article is already in the target language, the control is shown but disabled.
        if (action.kind() == TranslateAction::Kind::sameLanguage)
            QVERIFY(!action.control()->isEnabled());
    }
};

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestReaderScreen)
#include "tst_reader_screen.moc"
