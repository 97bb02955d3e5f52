// Screenshots of what a new user met in a walkthrough, for review: the comment dialog of an
// excerpt with typed text, then after a click outside it and after Escape; the library and the
// search when the server does not answer; the reader's translation control while the original
// is shown, after switching to the translation, and when a translation arrives. English and
// Portuguese, wide.
#include "../tool_command_line.h"
#include "annotations/references_screen.h"
#include "annotations/work_view.h"
#include "reader/reader_screen.h"
#include "reader/translate_action.h"
#include "search/search_screen.h"
#include "shell/app_shell.h"
#include "state/annotations_controller.h"
#include "support/library_rig.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"
#include "widgets/dialog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Runs the event loop for about ms milliseconds in 10 ms slices so layouts, repaints and queued
// signals land before a grab. Deferred deletes are sent explicitly because processEvents outside a
// running event loop does not deliver them, and widgets released with deleteLater would otherwise
// linger as children and show up in later grabs and findChild lookups.
void walkShotsSettle(int ms = 120) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Creates the parent folder first and aborts the whole run through qFatal if the file cannot be
// opened or fewer bytes than given were written.
void walkShotsWrite(const QString& file, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
}

} // namespace

int main(int argc, char** argv) {
    const QString out = toolOutFolder(argc, argv);
    // Falls back to the offscreen platform only when the caller has not chosen one, so the tool
    // runs without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Motion is switched off before any widget exists so that every screen is built without it.
    setMotionEnabled(false);
    loadSorvelFonts();
    QDir().mkpath(out);

    int written = 0;
    // Each shot settles the default 120 ms, then grabs the widget into out/name.png. A failed save
    // exits with status 1 at once; a good one prints the path and counts towards the final
    // summary.
    const auto save = [&](QWidget* widget, const QString& name) {
        walkShotsSettle();
        const QString file = QStringLiteral("%1/%2.png").arg(out, name);
        if (!widget->grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            std::exit(1);
        }
        std::printf("%s\n", qPrintable(file));
        ++written;
    };

    // Each language gets its own rig, controller and shell, so nothing typed, saved or stopped in
    // the English pass carries into the Portuguese one.
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("pt")}) {
        LibraryRig rig(RigServer::fake);
        rig.settings->setAppLocale(language);
        AnnotationsController annotations(rig.controller.get());
        rig.add(QStringLiteral("a1"), QStringLiteral("The design of zoo"));
        const Work thesis =
            annotations.createWork(QStringLiteral("Master's thesis"), CitationStyle::abnt);
        // The work gets exactly one excerpt here, which is what excerptsOf(thesis.id).first()
        // below relies on to find the comment to edit.
        annotations.saveExcerpt(Anchor{2, 0, 2, 40}, QStringLiteral("a1"),
                                QStringLiteral("Time series are ordered observations whose "
                                               "index need not be regular."),
                                thesis.id);
        ScreenContext context;
        context.library = rig.controller.get();
        context.annotations = &annotations;
        context.settings = rig.settings.get();
        context.locale = rig.locale.get();
        // The shell has no parent and is deleted by hand at the end of the pass, before the
        // annotations controller is disposed.
        auto* window = new AppShell(context);
        ThemeScope::install(window, paletteFor(Brightness::light));
        window->setAutoFillBackground(true);
        window->resize(1280, 820);
        window->show();

        // 1. The comment dialog: typed text, a click outside, Escape.
        window->select(AppShell::references);
        auto* references = qobject_cast<ReferencesScreen*>(window->sectionBody());
        references->openWork(thesis.id);
        walkShotsSettle();
        // The prompt stays pending while the shots are taken and is awaited only after the dialogs
        // have been dismissed further down.
        auto prompt =
            references->workView()->editComment(annotations.excerptsOf(thesis.id).first().id);
        walkShotsSettle();
        // If no editor is found the shot is still taken, just without typed text.
        if (auto* editor = window->findChild<QPlainTextEdit*>()) {
            editor->setFocus();
            QTest::keyClicks(editor, QStringLiteral("Compare with the irregular series in "
                                                    "chapter 3"));
            // The Return between the two phrases puts a line break into the typed comment.
            QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, QStringLiteral("and cite the zoo manual."));
        }
        save(window, QStringLiteral("comment-typed-") + language);
        // The point (20, 400) is in the dialog's own coordinates; the header describes this click
        // as landing outside the comment box.
        if (auto* dialog = window->findChild<Dialog*>(QStringLiteral("text-prompt"))) {
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(20, 400));
        }
        save(window, QStringLiteral("comment-click-outside-") + language);
        if (auto* editor = window->findChild<QPlainTextEdit*>())
            QTest::keyClick(editor, Qt::Key_Escape);
        save(window, QStringLiteral("comment-escape-") + language);
        // Dismissal is done twice with a settle in between, so any Dialog still a child after the
        // first round has been processed is closed too.
        for (Dialog* dialog : window->findChildren<Dialog*>())
            dialog->dismiss();
        walkShotsSettle();
        for (Dialog* dialog : window->findChildren<Dialog*>())
            dialog->dismiss();
        await(std::move(prompt));

        // 2. The server does not answer (the network is up).
        rig.server.stop();
        window->select(AppShell::library);
        // The pending sync is finished and its wait awaited before the shot, so the library shows
        // the sync's outcome rather than a sync in progress.
        rig.finishSync();
        await(rig.controller->sync().wait());
        save(window, QStringLiteral("library-server-down-") + language);
        window->select(AppShell::search);
        // The search is awaited so the failed result is on screen before the grab.
        await(qobject_cast<SearchScreen*>(window->sectionBody())
                  ->search(QStringLiteral("time series")));
        save(window, QStringLiteral("search-server-down-") + language);
        delete window;
        annotations.dispose();
    }

    // 3. The translation control, in Portuguese: a translation being made, arriving, shown.
    {
        LibraryRig rig(RigServer::fake);
        rig.settings->setAppLocale(QStringLiteral("pt"));
        // Reading translated is off, so the reader opens on the original text.
        rig.settings->setReadTranslated(false);
        const LocalArticlePtr article =
            rig.add(QStringLiteral("t1"), QStringLiteral("Multivariate t distributions in R"));
        // The translating status is set on the local copy and also stored on the fake server, so a
        // refresh would not contradict it.
        article->meta.translation.status = QStringLiteral("translating");
        rig.fake().putArticle(article->meta);
        QJsonArray blocks;
        QJsonArray translated;
        const QStringList english = {
            QStringLiteral("Multivariate t distributions in R"),
            QStringLiteral("The multivariate t distribution is a generalisation of the "
                           "univariate Student t distribution to several dimensions."),
            QStringLiteral("This note shows how to compute its density and its distribution "
                           "function in R with the package mvtnorm.")};
        const QStringList portuguese = {
            QStringLiteral("Distribuições t multivariadas em R"),
            QStringLiteral("A distribuição t multivariada generaliza a distribuição t de "
                           "Student univariada para várias dimensões."),
            QStringLiteral("Esta nota mostra como calcular a sua densidade e a sua função de "
                           "distribuição no R com o pacote mvtnorm.")};
        // Block 0 is a heading and the rest are paragraphs; weight is the text length. Each
        // translated block has one sentence pair mapping the whole source span to the whole
        // translation, e.g. block 0 gives [0, 33, 0, 34] for the 33-character English title and
        // the 34-character Portuguese one.
        for (qsizetype i = 0; i < english.size(); ++i) {
            blocks.append(
                QJsonObject{{QStringLiteral("index"), int(i)},
                            {QStringLiteral("type"),
                             i == 0 ? QStringLiteral("heading") : QStringLiteral("paragraph")},
                            {QStringLiteral("text"), english[i]},
                            {QStringLiteral("weight"), english[i].size()}});
            translated.append(QJsonObject{
                {QStringLiteral("text"), portuguese[i]},
                {QStringLiteral("sentences"),
                 QJsonArray{QJsonArray{0, english[i].size(), 0, portuguese[i].size()}}}});
        }
        walkShotsWrite(rig.store.contentFile(article->meta.id),
                       QJsonDocument(QJsonObject{{QStringLiteral("title"), english[0]},
                                                 {QStringLiteral("total_weight"), 300},
                                                 {QStringLiteral("blocks"), blocks}})
                           .toJson());
        QWidget window;
        ThemeScope::install(&window, paletteFor(Brightness::light));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(1280, 600);
        ScreenContext context;
        context.library = rig.controller.get();
        context.settings = rig.settings.get();
        context.locale = rig.locale.get();
        // Any page the reader pushes or closes is released with deleteLater instead of being
        // shown; the settle in save delivers those deletes.
        context.navigator.push = [&](QWidget* page) { page->deleteLater(); };
        context.navigator.close = [](QWidget* page) { page->deleteLater(); };
        auto* reader = new ReaderScreen(context, article->meta.id, std::nullopt, &window);
        layout->addWidget(reader);
        window.show();
        save(&window, QStringLiteral("reader-translating-pt"));
        // The server finishes: the translation arrives with the next look at the article.
        walkShotsWrite(rig.store.translationFile(article->meta.id),
                       QJsonDocument(QJsonObject{{QStringLiteral("converted_at"), 1},
                                                 {QStringLiteral("title"), portuguese[0]},
                                                 {QStringLiteral("blocks"), translated}})
                           .toJson());
        // The translation file is already on disk when the status turns ready. translatedAt and
        // the local downloadedTranslatedAt are both set to 5, so the local copy records the same
        // translation time as the server.
        Article done = article->meta;
        done.translation.status = QStringLiteral("ready");
        done.translation.translatedAt = 5;
        rig.fake().putArticle(done);
        article->downloadedTranslatedAt = 5;
        article->meta = done;
        // The refresh is awaited so the reader has seen the ready status before the next shot.
        await(rig.controller->refreshArticle(article->meta.id));
        save(&window, QStringLiteral("reader-translation-arrived-pt"));
        // Toggling twice brings the reader back to the original, taken again and then at a narrow
        // 520-pixel width.
        reader->toggleTranslation();
        save(&window, QStringLiteral("reader-translation-shown-pt"));
        reader->toggleTranslation();
        save(&window, QStringLiteral("reader-original-again-pt"));
        window.resize(520, 600);
        save(&window, QStringLiteral("reader-original-narrow-pt"));
        // The reader is deleted before the stack window goes out of scope, and the settle flushes
        // deletes it queued.
        delete reader;
        walkShotsSettle();
    }
    // The count includes only images saved successfully.
    std::printf("%d images written to %s\n", written, qPrintable(QDir(out).absolutePath()));
    return 0;
}
