// Screenshots of the main window's Library section for review: the grid, the list, the filters
// and a selection, light and dark, wide and narrow, over the shared test PDFs with their first
// pages as covers.
#include "../shots_library.h"
#include "data/api_client.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "shelf/library_screen.h"
#include "shell/app_shell.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {} // namespace

int main(int argc, char** argv) {
    // `--out` and `--pdfs`, with their defaults in ShotsOptions; `--help` or a bad argument exits
    // here.
    const auto [out, pdfs] = shotsOptions(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setMotionEnabled(false);
    loadSorvelFonts();
    QDir().mkpath(out);

    // A temporary English library whose controller is already initialised; the references below
    // only shorten the names.
    ShotsLibrary library;
    LocalStore& store = library.store;
    const std::unique_ptr<AppSettings>& settings = library.settings;
    LocaleController& locale = library.locale;
    LibraryController& controller = library.controller;
    // Articles "a0", "a1"… in file-name order, with their covers written into the store.
    const std::vector<LocalArticlePtr> articles = shotsArticles(pdfs, store);

    // Keyed by article id; the ids are distinct, so no insert replaces another.
    for (const LocalArticlePtr& article : articles)
        controller.library().articles.insert(article->meta.id, article);

    int written = 0;
    struct Shot {
        const char* name;
        ShelfView view;
        bool selection;
        bool filtered;
    };
    const Shot shots[] = {{"grid", ShelfView::grid, false, false},
                          {"list", ShelfView::list, false, false},
                          {"filters", ShelfView::grid, false, true},
                          {"selection", ShelfView::grid, true, false}};
    // Four shots, two brightnesses and two widths give 16 files, for example
    // shelf-grid-dark-narrow.png.
    for (const Shot& shot : shots) {
        for (Brightness brightness : {Brightness::light, Brightness::dark}) {
            for (int width : {1280, 420}) {
                // Written before the shell is built, so the new Library screen opens in the shot's
                // view.
                settings->setLibraryView(shot.view);
                ScreenContext context;
                context.library = &controller;
                context.settings = settings.get();
                context.locale = &locale;
                // A fresh shell on the stack for each picture, destroyed at the end of the
                // iteration; its context has no annotations.
                AppShell shell(std::move(context));
                shell.setAttribute(Qt::WA_DontShowOnScreen);
                ThemeScope::install(&shell, paletteFor(brightness));
                shell.setAutoFillBackground(true);
                shell.resize(width, width > 1000 ? 820 : 860);
                shell.show();
                LibraryScreen* screen = shell.sectionAs<LibraryScreen>();
                // The filters picture: reading state "reading" plus the topic "Software".
                if (shot.filtered && !articles.empty())
                    screen->setQuery(ShelfQuery{}
                                         .withState(ReadingState::reading)
                                         .withTopic(QStringLiteral("Software")));
                // Selects "a0" and "a2", so this needs at least three articles.
                if (shot.selection && articles.size() > 2) {
                    screen->actions().select(articles[0]);
                    screen->actions().select(articles[2]);
                }
                // Waits until no cover is still decoding, for at most 5 seconds.
                shotsSettle(shell);
                const QString file =
                    QStringLiteral("%1/shelf-%2-%3-%4.png")
                        .arg(out, QLatin1String(shot.name),
                             brightness == Brightness::dark ? QStringLiteral("dark")
                                                            : QStringLiteral("light"),
                             width > 1000 ? QStringLiteral("wide") : QStringLiteral("narrow"));
                if (!shell.grab().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    // Returning rather than exiting lets the shell and the library be destroyed
                    // normally.
                    return 1;
                }
                ++written;
            }
        }
    }
    std::printf("%d images written to %s\n", written, qPrintable(QDir(out).absolutePath()));
    return 0;
}
