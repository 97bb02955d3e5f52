// Screenshots of the References and Search sections for review: the works and a work's page,
// the new-project dialog and a comment prompt; the search's recent searches, placeholders,
// results with a failed source, empty and offline messages and the sources dialog. Light and
// dark, wide and narrow, Portuguese once.
#include "../tool_command_line.h"
#include "annotations/references_screen.h"
#include "annotations/work_view.h"
#include "l10n/locale_controller.h"
#include "search/search_screen.h"
#include "search/sources_screen.h"
#include "shell/app_shell.h"
#include "state/annotations_controller.h"
#include "support/library_rig.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"
#include "widgets/dialog.h"
#include "widgets/text_prompt_dialog.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <thread>

namespace {

// Runs six rounds of event processing, each followed by an explicit delivery of deferred
// deletions, since outside a running event loop nothing else delivers them; unlike shotsSettle it
// does not wait for covers and always stops after six rounds.
void sectionShotsSettle() {
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// One search result as the server sends it: an empty `doi` or `pdf` becomes JSON null, and `url`
// is always the DOI resolver prefix followed by `doi`.
QJsonObject sectionShotsResult(const QString& title, const QStringList& authors, int year,
                               const QString& venue, const QString& doi, const QString& pdf) {
    return {{QStringLiteral("title"), title},
            {QStringLiteral("authors"), QJsonArray::fromStringList(authors)},
            {QStringLiteral("year"), year},
            {QStringLiteral("venue"), venue},
            {QStringLiteral("doi"), doi.isEmpty() ? QJsonValue() : QJsonValue(doi)},
            {QStringLiteral("url"), QStringLiteral("https://doi.org/") + doi},
            {QStringLiteral("pdf_url"), pdf.isEmpty() ? QJsonValue() : QJsonValue(pdf)}};
}

// The whole /search answer as compact JSON text, ready for answerRaw: the results plus the names
// of the sources that failed.
std::string sectionShotsPage(const QJsonArray& results, const QStringList& failed) {
    return QJsonDocument(
               QJsonObject{{QStringLiteral("results"), results},
                           {QStringLiteral("failed"), QJsonArray::fromStringList(failed)}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

} // namespace

int main(int argc, char** argv) {
    // Parsed before QApplication exists, so `--help` exits with 0 and a bad argument exits with 2
    // before any window is made.
    const QString out = toolOutFolder(argc, argv);
    // QApplication picks its platform plugin when it is constructed, so this must come first; a
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setMotionEnabled(false);
    loadSorvelFonts();
    // Makes parent folders too; a folder that cannot be made shows up later as a failed save.
    QDir().mkpath(out);

    // The stand-in server: the pictures need no server, and its made-up ids keep the files named.
    LibraryRig rig(RigServer::fake);
    AnnotationsController annotations(rig.controller.get());
    const auto first = rig.add(QStringLiteral("a1"), QStringLiteral("The design of zoo"));
    // CSL-JSON metadata for "a1": two authors by family name and the issue year in date-parts
    // form.
    first->meta.csl = QJsonObject{
        {QStringLiteral("author"),
         QJsonArray{QJsonObject{{QStringLiteral("family"), QStringLiteral("Zeileis")}},
                    QJsonObject{{QStringLiteral("family"), QStringLiteral("Grothendieck")}}}},
        {QStringLiteral("issued"),
         QJsonObject{{QStringLiteral("date-parts"), QJsonArray{QJsonArray{2005}}}}}};
    rig.add(QStringLiteral("a2"), QStringLiteral("Seamless R and C++ integration"));
    // The thesis is kept because its id is opened in every References picture and both excerpts
    // are attached to it; the reading group stays empty, with a different citation style.
    const Work thesis =
        annotations.createWork(QStringLiteral("Master's thesis"), CitationStyle::abnt);
    annotations.createWork(QStringLiteral("Reading group"), CitationStyle::apa);
    annotations.saveExcerpt(Anchor{2, 0, 2, 40}, QStringLiteral("a1"),
                            QStringLiteral("Time series are ordered observations whose index "
                                           "need not be regular."),
                            thesis.id, QStringLiteral("Use in chapter 2"));
    // Unlike the first excerpt, this one is saved without a comment.
    annotations.saveExcerpt(Anchor{5, 0, 5, 40}, QStringLiteral("a2"),
                            QStringLiteral("Attributes remove most of the glue code between R "
                                           "and C++."),
                            thesis.id);
    // These fill the recent searches that the search-initial pictures show.
    rig.settings->addRecentSearch(QStringLiteral("reproducible research"));
    rig.settings->addRecentSearch(QStringLiteral("time series econometrics"));

    int written = 0;
    QList<QWidget*> pages;
    // Settles events, then grabs `widget` into `<out>/<name>.png`; a failed save prints the path
    // and ends the process with 1 at once.
    const auto save = [&](QWidget* widget, const QString& name) {
        sectionShotsSettle();
        const QString file = QStringLiteral("%1/%2.png").arg(out, name);
        if (!widget->grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            std::exit(1);
        }
        ++written;
    };
    // Builds a new shell over the shared rig and annotations state on each call; a width over 1000
    // gets height 820, and 420 gets 860.
    const auto shell = [&](Brightness brightness, int width) {
        ScreenContext context;
        context.library = rig.controller.get();
        context.annotations = &annotations;
        context.settings = rig.settings.get();
        context.locale = rig.locale.get();
        auto* window = new AppShell(std::move(context));
        // show() still polishes and lays out the widgets, so grab() has a sized tree, but no
        // window appears.
        window->setAttribute(Qt::WA_DontShowOnScreen);
        ThemeScope::install(window, paletteFor(brightness));
        // Without filling its background the grab would not include the themed ground behind the
        // widgets.
        window->setAutoFillBackground(true);
        window->resize(width, width > 1000 ? 820 : 860);
        window->show();
        return window;
    };
    const auto themeName = [](Brightness brightness) {
        return brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
    };

    // The references and search passes run once per brightness, each with newly built windows.
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        // References: wide with a project chosen, narrow list and a project's page.
        AppShell* wide = shell(brightness, 1280);
        wide->select(AppShell::references);
        auto* references = qobject_cast<ReferencesScreen*>(wide->sectionBody());
        references->openWork(thesis.id);
        save(wide, QStringLiteral("references-wide-") + themeName(brightness));
        // The narrow shell is grabbed twice: first the bare list, then the same window after the
        // thesis is opened.
        AppShell* narrow = shell(brightness, 420);
        narrow->select(AppShell::references);
        save(narrow, QStringLiteral("references-narrow-list-") + themeName(brightness));
        qobject_cast<ReferencesScreen*>(narrow->sectionBody())->openWork(thesis.id);
        save(narrow, QStringLiteral("references-narrow-project-") + themeName(brightness));
        // The new-project dialog is grabbed while it is open, then dismissed before the await, so
        // the pending task can finish.
        auto creating = references->newWork();
        save(wide, QStringLiteral("references-new-project-") + themeName(brightness));
        if (auto* dialog = wide->findChild<Dialog*>())
            dialog->dismiss();
        await(std::move(creating));
        // Opens the comment prompt for the thesis's first excerpt; the prompt is then found by its
        // object name "text-prompt".
        auto prompt =
            references->workView()->editComment(annotations.excerptsOf(thesis.id).first().id);
        save(wide, QStringLiteral("references-comment-") + themeName(brightness));
        if (auto* dialog = wide->findChild<Dialog*>(QStringLiteral("text-prompt")))
            dialog->dismiss();
        await(std::move(prompt));

        // Search: recent searches, placeholders, results, empty and offline, the sources.
        for (int width : {1280, 420}) {
            AppShell* window = shell(brightness, width);
            window->select(AppShell::search);
            auto* search = qobject_cast<SearchScreen*>(window->sectionBody());
            const QString suffix = QStringLiteral("-%1-%2").arg(
                width > 1000 ? QStringLiteral("wide") : QStringLiteral("narrow"),
                themeName(brightness));
            save(window, QStringLiteral("search-initial") + suffix);
            if (width < 1000)
                continue;
            // Holds each /search answer for 400 ms, so the grab taken right after search() still
            // shows the loading state.
            rig.server.setHook([](const std::string&, const std::string& path) {
                if (path == "/search")
                    std::this_thread::sleep_for(std::chrono::milliseconds(400));
            });
            // The three results differ in what they carry: DOI and PDF, DOI only, and PDF without
            // DOI or venue; the answer also lists arxiv as failed.
            QJsonArray results;
            results.append(sectionShotsResult(
                QStringLiteral("zoo: S3 infrastructure for regular and irregular time series"),
                {QStringLiteral("Achim Zeileis"), QStringLiteral("Gabor Grothendieck")}, 2005,
                QStringLiteral("Journal of Statistical Software"),
                QStringLiteral("10.18637/jss.v014.i06"),
                QStringLiteral("https://www.jstatsoft.org/index.php/jss/article/view/v014i06/49")));
            results.append(sectionShotsResult(
                QStringLiteral(
                    "Econometric computing with HC and HAC covariance matrix estimators"),
                {QStringLiteral("Achim Zeileis")}, 2004,
                QStringLiteral("Journal of Statistical Software"),
                QStringLiteral("10.18637/jss.v011.i10"), QString()));
            results.append(sectionShotsResult(
                QStringLiteral("The design of zoo"), {QStringLiteral("A. Zeileis")}, 2005,
                QString(), QString(), QStringLiteral("https://example.org/zoo.pdf")));
            rig.server.answerRaw("GET", "/search",
                                 sectionShotsPage(results, {QStringLiteral("arxiv")}));
            // The task is kept unawaited so the loading picture can be taken first.
            auto loading = search->search(QStringLiteral("time series"));
            save(window, QStringLiteral("search-loading") + suffix);
            await(std::move(loading));
            save(window, QStringLiteral("search-results") + suffix);
            // The delay is removed so the later searches answer at once.
            rig.server.setHook({});
            // No results and no failed sources: the empty picture.
            rig.server.answerRaw("GET", "/search", sectionShotsPage({}, {}));
            await(search->search(QStringLiteral("xyzzy plugh")));
            save(window, QStringLiteral("search-empty") + suffix);
            // No results, with all three sources failed: the offline picture.
            rig.server.answerRaw(
                "GET", "/search",
                sectionShotsPage({}, {QStringLiteral("openalex"), QStringLiteral("arxiv"),
                                      QStringLiteral("crossref")}));
            await(search->search(QStringLiteral("time series")));
            save(window, QStringLiteral("search-offline") + suffix);
            auto sources = openSources(window, window->context());
            save(window, QStringLiteral("search-sources") + suffix);
            // The sources dialog is found by its object name and dismissed, so the awaited task
            // can finish.
            if (auto* dialog = window->findChild<Dialog*>(QStringLiteral("sources-dialog")))
                dialog->dismiss();
            await(std::move(sources));
            search->clear();
        }
    }
    // Portuguese once.
    rig.settings->setAppLocale(QStringLiteral("pt"));
    AppShell* pt = shell(Brightness::light, 1280);
    pt->select(AppShell::references);
    qobject_cast<ReferencesScreen*>(pt->sectionBody())->openWork(thesis.id);
    save(pt, QStringLiteral("references-wide-light-pt"));
    // The same window is switched to Search rather than a new one being built.
    pt->select(AppShell::search);
    save(pt, QStringLiteral("search-initial-wide-light-pt"));
    annotations.dispose();
    // Reports how many PNGs were written and the absolute output folder.
    std::printf("%d images written to %s\n", written, qPrintable(QDir(out).absolutePath()));
    return 0;
}
