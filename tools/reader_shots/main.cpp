// Screenshots of the reader for review, over shared test PDFs converted by sorvel-server: the
// three reader themes, both reading fonts, wide and narrow, a figure and an equation in the dark
// theme, the settings sheet, the original PDF, the find bar with its matches and a selection
// across two blocks with the selection bar; highlights and excerpts in the three themes, the
// references panel with a just-saved excerpt, the save sheet (without works, with works, with a
// translated passage) and the selection bar on a narrow window.
#include "../tool_command_line.h"
#include "annotations/save_sheet.h"
#include "reader/article_view.h"
#include "reader/find_bar.h"
#include "reader/pdf_screen.h"
#include "reader/picture_loader.h"
#include "reader/reader_screen.h"
#include "reader/reader_settings_sheet.h"
#include "reading/anchor.h"
#include "state/annotations_controller.h"
#include "support/library_rig.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QProcess>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>

namespace {

void readerShotsSettle() {
    for (int i = 0; i < 8; ++i) {
        PictureLoader::instance()->waitForIdle();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Converts a PDF with the server's converter into the article's folder of the store.
bool readerShotsConvert(const QString& server, const QString& pdf, const QString& articleDir) {
    // The folder is removed first, so a content.json left by an earlier run cannot make a failed
    // conversion pass the final check.
    QDir(articleDir).removeRecursively();
    QProcess converter;
    converter.start(server,
                    {QStringLiteral("--convert-pdf"), pdf, QStringLiteral("--out"), articleDir});
    // Waits at most 180000 ms. A timeout or a nonzero exit code both count as failure.
    if (!converter.waitForFinished(180000) || converter.exitCode() != 0)
        return false;
    // Success rests on content.json being present; original.pdf is copied beside it for the PDF
    // view.
    QFile::copy(pdf, articleDir + QStringLiteral("/original.pdf"));
    return QFile::exists(articleDir + QStringLiteral("/content.json"));
}

// The first block of a kind in a converted article, or 0.
int readerShotsBlockOf(const QString& contentFile, const QString& type) {
    // Returns 0 also when the file cannot be read or no block has that type, so 0 does not tell
    // "not found" from a real first block. For example, blocks [heading, paragraph, figure] asked
    // for "figure" give 2.
    QFile file(contentFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QJsonArray blocks =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("blocks")).toArray();
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (blocks[i].toObject().value(QStringLiteral("type")).toString() == type)
            return int(i);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Without the SORVEL_SERVER_BIN build macro the default is empty, and unless --server is
    // given, conversion is refused and main exits with 1.
    QString defaultServer;
#ifdef SORVEL_SERVER_BIN
    defaultServer = QStringLiteral(SORVEL_SERVER_BIN);
#endif
    QCommandLineParser parser;
    const QCommandLineOption outOption = toolOutOption();
    const QCommandLineOption pdfsOption(QStringLiteral("pdfs"), QStringLiteral("The PDFs to read."),
                                        QStringLiteral("dir"),
                                        QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs"));
    const QCommandLineOption serverOption(QStringLiteral("server"),
                                          QStringLiteral("The sorvel-server program."),
                                          QStringLiteral("path"), defaultServer);
    // --only matches as a substring of the shot name without its "reader-" prefix. Shots filtered
    // out still settle and still run their steps, only the file is skipped.
    const QCommandLineOption onlyOption(QStringLiteral("only"),
                                        QStringLiteral("Only the shots whose names contain it."),
                                        QStringLiteral("text"));
    parser.addOptions({outOption, pdfsOption, serverOption, onlyOption});
    parseToolCommandLine(parser, argc, argv);
    const QString out = parser.value(outOption);
    const QString pdfs = parser.value(pdfsOption);
    const QString server = parser.value(serverOption);
    const QString only = parser.value(onlyOption);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadSorvelFonts();
    setMotionEnabled(false);
    QDir().mkpath(out);

    // The stand-in server: the pictures need no server, and its made-up ids keep the files named.
    LibraryRig rig(RigServer::fake);
    struct Paper {
        QString id;
        QString file;
        QString title;
    };
    // Each id names the article's folder in the store and appears in shot names; the title goes to
    // rig.add.
    const QList<Paper> papers = {
        {QStringLiteral("mvt"), QStringLiteral("MVT_Rnews.pdf"),
         QStringLiteral("Multivariate t distributions in R")},
        {QStringLiteral("flexmix"), QStringLiteral("flexmix-intro.pdf"),
         QStringLiteral("FlexMix: a general framework for finite mixture models")}};
    // Any paper that fails to convert ends the run with exit 1 before a window exists. An empty
    // server short-circuits the conversion call.
    for (const Paper& paper : papers) {
        if (server.isEmpty() || !readerShotsConvert(server, pdfs + QLatin1Char('/') + paper.file,
                                                    rig.store.articleDir(paper.id))) {
            std::fprintf(stderr, "could not convert %s\n", qPrintable(paper.file));
            return 1;
        }
        rig.add(paper.id, paper.title);
    }

    // One window holds every reader in turn. Its palette stays light; the reader themes come from
    // the settings instead.
    QWidget window;
    ThemeScope::install(&window, SorvelPalette::light());
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QList<QWidget*> pages;
    ScreenContext context;
    context.library = rig.controller.get();
    context.settings = rig.settings.get();
    context.locale = rig.locale.get();
    // Pages the reader pushes, such as the PDF screen, cover the whole window and are recorded in
    // pages so they can be deleted later. Close only schedules a deletion.
    context.navigator.push = [&](QWidget* page) {
        page->setParent(&window);
        page->setGeometry(window.rect());
        page->show();
        page->raise();
        pages.append(page);
    };
    context.navigator.close = [](QWidget* page) { page->deleteLater(); };
    // Failed writes are counted rather than fatal; main returns 1 when any occurred.
    int failures = 0;
    // Settles before checking the filter, so skipped shots leave the window in the same state as
    // written ones.
    auto shoot = [&](const QString& name) {
        readerShotsSettle();
        if (!only.isEmpty() && !name.contains(only))
            return;
        const QString file = out + QStringLiteral("/reader-") + name + QStringLiteral(".png");
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
    };
    // Resizes, then builds a ReaderScreen at the given start block inside the layout. The caller
    // owns the returned reader and deletes it.
    auto open = [&](const QString& id, std::optional<int> start, QSize size) {
        window.resize(size);
        auto* reader = new ReaderScreen(context, id, start, &window);
        layout->addWidget(reader);
        window.show();
        readerShotsSettle();
        return reader;
    };
    const QSize wide(1280, 800);
    const QSize narrow(420, 820);
    // The block mvt opens at in most shots; the long paragraph search below also starts here.
    const int mvtText = 2;

    struct Look {
        ReaderTheme theme;
        QString family;
        QString name;
    };
    // The three reader themes, each paired with a reading font, all on the wide window.
    for (const Look& look :
         {Look{ReaderTheme::light, QStringLiteral("Literata"),
               QStringLiteral("light-literata-wide")},
          Look{ReaderTheme::sepia, QStringLiteral("Literata"),
               QStringLiteral("sepia-literata-wide")},
          Look{ReaderTheme::dark, QStringLiteral("Inter"), QStringLiteral("dark-inter-wide")}}) {
        rig.settings->setTheme(look.theme);
        rig.settings->setFontFamily(look.family);
        ReaderScreen* reader = open(QStringLiteral("mvt"), mvtText, wide);
        shoot(look.name);
        delete reader;
    }
    rig.settings->setTheme(ReaderTheme::light);
    rig.settings->setFontFamily(QStringLiteral("Inter"));
    {
        ReaderScreen* reader = open(QStringLiteral("mvt"), mvtText, narrow);
        shoot(QStringLiteral("light-inter-narrow"));
        delete reader;
    }
    rig.settings->setFontFamily(QStringLiteral("Literata"));
    {
        ReaderScreen* reader = open(QStringLiteral("flexmix"), 0, narrow);
        shoot(QStringLiteral("light-literata-narrow"));
        delete reader;
    }

    // A figure and an equation in the dark theme.
    rig.settings->setTheme(ReaderTheme::dark);
    {
        // Opens one block before the figure. std::max keeps the start at 0 when the figure is
        // block 0 or missing (0 − 1 → −1 → 0); a figure at block 7 opens at 6.
        const int figure = readerShotsBlockOf(rig.store.contentFile(QStringLiteral("flexmix")),
                                              QStringLiteral("figure"));
        ReaderScreen* reader = open(QStringLiteral("flexmix"), std::max(0, figure - 1), wide);
        shoot(QStringLiteral("dark-figure"));
        delete reader;
        const int equation = readerShotsBlockOf(rig.store.contentFile(QStringLiteral("mvt")),
                                                QStringLiteral("equation"));
        reader = open(QStringLiteral("mvt"), std::max(0, equation - 1), wide);
        shoot(QStringLiteral("dark-equation"));
        delete reader;
    }

    // The settings sheet over the sepia page.
    rig.settings->setTheme(ReaderTheme::sepia);
    {
        ReaderScreen* reader = open(QStringLiteral("mvt"), mvtText, wide);
        // When the button is not found the shot still runs and shows the page without the sheet.
        auto* button = reader->findChild<QAbstractButton*>(QStringLiteral("readerSettingsButton"));
        if (button)
            button->click();
        shoot(QStringLiteral("settings-sheet"));
        delete reader;
        // Settles after deletion so the removed reader's deferred work is done before the next
        // open.
        readerShotsSettle();
    }

    // Find with its matches, and a selection across two blocks with the bar.
    rig.settings->setTheme(ReaderTheme::light);
    {
        ReaderScreen* reader = open(QStringLiteral("flexmix"), 0, wide);
        reader->openFind();
        reader->findBar()->setQuery(QStringLiteral("mixture"));
        shoot(QStringLiteral("find"));
        reader->findBar()->close();
        ArticleView* view = reader->view();
        // At least block 1. The selection runs from the start of the block after the top one to
        // offset 40 of the next, so it crosses two blocks.
        const int top = std::max(1, view->topBlock() + 1);
        view->select({top, 0}, {top + 1, 40});
        // Calls selectionMenuRequested by name, as a request from the reader would, so the
        // selection bar is part of the grab.
        QMetaObject::invokeMethod(view, "selectionMenuRequested");
        shoot(QStringLiteral("selection"));
        // The keyboard alone: from the top of the view, Shift+Down three times and
        // Ctrl+Shift+Right twice, then Shift let go.
        view->clearSelection();
        view->setFocus(Qt::OtherFocusReason);
        // Sends press and release straight to the view, whatever widget holds the focus.
        auto key = [&](int code, Qt::KeyboardModifiers modifiers) {
            QKeyEvent down(QEvent::KeyPress, code, modifiers);
            QApplication::sendEvent(view, &down);
            QKeyEvent up(QEvent::KeyRelease, code, modifiers);
            QApplication::sendEvent(view, &up);
        };
        for (int i = 0; i < 3; ++i)
            key(Qt::Key_Down, Qt::ShiftModifier);
        for (int i = 0; i < 2; ++i)
            key(Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier);
        // A lone Shift release after the moves, as a keyboard user letting go would send.
        key(Qt::Key_Shift, Qt::NoModifier);
        shoot(QStringLiteral("keyboard-selection"));
        delete reader;
    }

    // Marks. The first save goes through the sheet, as no work exists yet.
    AnnotationsController annotations(rig.controller.get());
    // Readers opened from here on get the annotations controller; it is taken away again before
    // the PDF shot.
    context.annotations = &annotations;
    const ArticleContent mvt = [&] {
        QFile file(rig.store.contentFile(QStringLiteral("mvt")));
        file.open(QIODevice::ReadOnly);
        return ArticleContent::fromJsonData(file.readAll());
    }();
    QList<int> paragraphs; // long paragraphs from the first one shown
    // Paragraphs longer than 240 characters, from mvtText on, so each selection below stays inside
    // one paragraph.
    for (int i = mvtText; i < mvt.blocks.size(); ++i) {
        if (mvt.blocks[i].type == QLatin1String("paragraph") && mvt.blocks[i].textLength() > 240)
            paragraphs.append(i);
    }
    // The steps below index paragraphs[0] to paragraphs[2]; fewer than four long paragraphs ends
    // the run with exit 1.
    if (paragraphs.size() < 4) {
        std::fprintf(stderr, "the article has too few long paragraphs\n");
        return 1;
    }
    // Whole words around a stretch of a block, as a reader selects them.
    auto words = [&](int block, int from, int length) {
        // Clamps the stretch to the text, then widens both ends out to whitespace. In "alpha beta
        // gamma", from 7 with length 3 gives 7..10, widened to 6..10, "beta".
        const QString text = mvt.blocks[block].textOrEmpty();
        int start = std::clamp(from, 0, int(text.size()));
        int end = std::clamp(from + length, start, int(text.size()));
        while (start > 0 && !text[start - 1].isSpace())
            --start;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        return Anchor{block, start, block, end};
    };
    // Pairs the widened anchor with its text as textAt reads it from the parsed content.
    auto passage = [&](int block, int from, int length) {
        const Anchor anchor = words(block, from, length);
        return std::make_pair(anchor, textAt(mvt, anchor));
    };
    // Dismisses the open save sheet if one exists, then settles, so the next reader starts with no
    // sheet over it.
    auto dismissSheet = [&] {
        if (auto* sheet = window.findChild<SaveSheet*>(QStringLiteral("save-sheet")))
            sheet->dismiss();
        readerShotsSettle();
    };
    // A selection inside one block, word-widened like a reader's own.
    auto selectIn = [&](ReaderScreen* reader, int block, int from, int length) {
        const Anchor anchor = words(block, from, length);
        reader->view()->select({block, anchor.startOffset}, {block, anchor.endOffset});
    };
    rig.settings->setTheme(ReaderTheme::light);
    {
        // No work exists yet, so the plain reference opens the sheet in its empty form.
        ReaderScreen* reader = open(QStringLiteral("mvt"), mvtText, narrow);
        selectIn(reader, paragraphs[0], 0, 90);
        reader->reference(false);
        shoot(QStringLiteral("marks-save-sheet-empty-narrow"));
        dismissSheet();
        delete reader;
        readerShotsSettle();
    }
    // setLastWorkId picks the work that a plain reference saves into later.
    const Work thesis =
        annotations.createWork(QStringLiteral("Dissertação de mestrado"), CitationStyle::abnt);
    annotations.createWork(QStringLiteral("Literature review"), CitationStyle::apa);
    rig.settings->setLastWorkId(thesis.id);
    {
        // Marks over the first three long paragraphs: an excerpt with a note, a highlight inside
        // that excerpt, a highlight in the second paragraph and an excerpt without a note in the
        // third.
        const auto [excerptAnchor, excerptText] = passage(paragraphs[0], 0, 140);
        annotations.saveExcerpt(excerptAnchor, QStringLiteral("mvt"), excerptText, thesis.id,
                                QStringLiteral("Definição usada no capítulo 2"));
        const auto [inside, insideText] = passage(paragraphs[0], 20, 40); // over the excerpt
        annotations.addHighlight(QStringLiteral("mvt"), inside, insideText);
        const auto [second, secondText] = passage(paragraphs[1], 30, 120);
        annotations.addHighlight(QStringLiteral("mvt"), second, secondText);
        const auto [third, thirdText] = passage(paragraphs[2], 0, 200);
        annotations.saveExcerpt(third, QStringLiteral("mvt"), thirdText, thesis.id);
    }
    // The same marks in each reader theme, on the wide window.
    for (const auto& [theme, name] :
         {std::pair{ReaderTheme::light, "light"}, std::pair{ReaderTheme::sepia, "sepia"},
          std::pair{ReaderTheme::dark, "dark"}}) {
        rig.settings->setTheme(theme);
        ReaderScreen* reader = open(QStringLiteral("mvt"), mvtText, wide);
        shoot(QStringLiteral("marks-%1-wide").arg(QLatin1String(name)));
        delete reader;
    }
    rig.settings->setTheme(ReaderTheme::light);
    {
        ReaderScreen* reader = open(QStringLiteral("mvt"), mvtText, wide);
        // Starts at offset 300, past the excerpt saved over the opening of paragraphs[0].
        selectIn(reader, paragraphs[0], 300, 120);
        reader->reference(false); // straight into the thesis, emphasised in the panel
        shoot(QStringLiteral("marks-panel-saved-wide"));
        selectIn(reader, paragraphs[1], 10, 100);
        reader->reference(true); // Shift: the sheet with the works
        shoot(QStringLiteral("marks-save-sheet-works-wide"));
        dismissSheet();
        delete reader;
        readerShotsSettle();
    }
    {
        ReaderScreen* reader = open(QStringLiteral("mvt"), mvtText, narrow);
        shoot(QStringLiteral("marks-light-narrow"));
        // The block after the top one, selected from 0 to offset 60, then the selection bar
        // requested by name as before.
        const int block = reader->view()->topBlock() + 1;
        reader->view()->select({block, 0}, {block, 60});
        QMetaObject::invokeMethod(reader->view(), "selectionMenuRequested");
        shoot(QStringLiteral("marks-selection-narrow"));
        // A passage read in the translation: the original with the translated text under it.
        reader->view()->clearSelection();
        const auto [anchor, text] = passage(paragraphs[1], 0, 160);
        // The sheet is opened directly with a passage that carries a translation, with no
        // selection behind it.
        auto shown = SaveSheet::show(
            &window, context,
            SaveSheet::Passage{QStringLiteral("mvt"), anchor, text,
                               QStringLiteral("A distribuição t multivariada generaliza a t de "
                                              "Student para vários componentes correlacionados, "
                                              "com caudas mais pesadas que a normal.")});
        shoot(QStringLiteral("marks-quote-translated-narrow"));
        dismissSheet();
        delete reader;
        readerShotsSettle();
    }
    // Readers opened after this get no annotations controller.
    context.annotations = nullptr;

    // The original PDF at the page of the block read.
    {
        // flexmix opened at block 30, so the PDF opens at the page holding that block.
        ReaderScreen* reader = open(QStringLiteral("flexmix"), 30, wide);
        reader->openPdf();
        readerShotsSettle();
        // A fixed 300 ms pause after the settle, before the grab.
        QThread::msleep(300);
        shoot(QStringLiteral("pdf"));
        // Deletes the pages pushed through the navigator and clears the list, so it holds no
        // deleted pointers.
        qDeleteAll(pages);
        pages.clear();
        delete reader;
    }
    readerShotsSettle();
    // Settles, then disposes the annotations controller before main returns.
    annotations.dispose();
    return failures == 0 ? 0 : 1;
}
