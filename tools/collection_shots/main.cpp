// Screenshots of the collections for review: the collections view, a collection's page, the
// edit sheet and the add-to-collection sheet, light and dark, wide and narrow, over the shared
// test PDFs with their first pages as covers.
#include "../shots_library.h"
#include "collections/collection_parts.h"
#include "collections/collection_screen.h"
#include "collections/collection_sheets.h"
#include "collections/collections_view.h"
#include "data/api_client.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "shelf/cover_image.h"
#include "shelf/library_screen.h"
#include "shell/app_shell.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"
#include "widgets/lazy_item_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {} // namespace

// Loads the test PDFs into a shared library, adds six collections, then renders four shots in two
// brightnesses at two widths, sixteen images, stopping with exit code 1 at the first failure.
int main(int argc, char** argv) {
    const auto [out, pdfs] = shotsOptions(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setMotionEnabled(false);
    loadSorvelFonts();
    QDir().mkpath(out);

    ShotsLibrary library;
    LocalStore& store = library.store;
    const std::unique_ptr<AppSettings>& settings = library.settings;
    LocaleController& locale = library.locale;
    LibraryController& controller = library.controller;
    const std::vector<LocalArticlePtr> articles = shotsArticles(pdfs, store);

    // Articles go straight into the controller's library, keyed by their id.
    for (const LocalArticlePtr& article : articles)
        controller.library().articles.insert(article->meta.id, article);

    AnnotationsController annotations(&controller);
    // Collections of the test articles, as a user might make them.
    const auto ids = [&](std::initializer_list<int> indexes) {
        QStringList out;
        for (int i : indexes) {
            if (i < int(articles.size()))
                out << articles[std::size_t(i)]->meta.id;
        }
        return out;
    };
    // The id is kept so the loop below can find this collection's card and open its page.
    const QString thesis = annotations.createCollection(
        QStringLiteral("Thesis chapter 2"), CollectionColor::teal, ids({0, 1, 2, 3, 4}),
        QStringLiteral("Sources on statistical software for the literature review."));
    annotations.createCollection(QStringLiteral("R packages"), CollectionColor::orange,
                                 ids({1, 3, 5}));
    annotations.createCollection(QStringLiteral("Teaching"), CollectionColor::pink, ids({6, 7}));
    annotations.createCollection(QStringLiteral("Econometrics"), CollectionColor::blue,
                                 ids({2, 8}));
    annotations.createCollection(QStringLiteral("To read this summer"), CollectionColor::purple,
                                 ids({4}));
    annotations.createCollection(QStringLiteral("Methods"), CollectionColor::green, {});

    int written = 0;
    enum class What { view, screen, edit, add };
    struct Shot {
        const char* name;
        What what;
    };
    const Shot shots[] = {{"view", What::view},
                          {"screen", What::screen},
                          {"edit-sheet", What::edit},
                          {"add-sheet", What::add}};
    // Set before any shell is built, so the library section shows the collections view.
    settings->setLibraryView(ShelfView::collections);
    for (const Shot& shot : shots) {
        for (Brightness brightness : {Brightness::light, Brightness::dark}) {
            // 1280 is named wide and 420 narrow in the file name. The height is 820 for the wide
            // width and 860 for the narrow one.
            for (int width : {1280, 420}) {
                ScreenContext context;
                context.library = &controller;
                context.annotations = &annotations;
                context.settings = settings.get();
                context.locale = &locale;
                // A fresh shell is built for every image; the context is moved into it.
                AppShell shell(std::move(context));
                // The shell is rendered and can be grabbed without appearing on screen.
                shell.setAttribute(Qt::WA_DontShowOnScreen);
                ThemeScope::install(&shell, paletteFor(brightness));
                // Fills the background with the theme's colour so the grabbed image is not
                // transparent.
                shell.setAutoFillBackground(true);
                shell.resize(width, width > 1000 ? 820 : 860);
                shell.show();
                shotsSettle(shell);
                CollectionsView* view = shell.sectionAs<LibraryScreen>()->collectionsView();
                auto* grid = static_cast<LazyItemView*>(view->grid());
                std::optional<QCoro::Task<>> sheet;
                if (shot.what != What::view) {
                    // ensureItem builds a card for each index, since a lazy view may not have made
                    // it yet. Only the card of the thesis collection is clicked, opening its page.
                    for (int i = 0; i < grid->itemCount(); ++i) {
                        auto* card = qobject_cast<CollectionCard*>(grid->ensureItem(i));
                        if (card && card->collectionId() == thesis)
                            card->click();
                    }
                    shotsSettle(shell);
                    // If the click did not open a CollectionScreen, the tool stops with exit code
                    // 1.
                    auto* page = qobject_cast<CollectionScreen*>(shell.currentPage());
                    if (!page) {
                        std::fprintf(stderr, "the collection's page did not open\n");
                        return 1;
                    }
                    // The returned task is kept in sheet until the end of the iteration, while its
                    // sheet is grabbed.
                    if (shot.what == What::edit)
                        sheet.emplace(page->addArticles());
                    else if (shot.what == What::add && !articles.empty())
                        sheet.emplace(AddToCollectionSheet::show(page, &annotations, &locale.l10n(),
                                                                 articles[1]));
                }
                shotsSettle(shell);
                // For example: <out>/collections-edit-sheet-dark-narrow.png.
                const QString file =
                    QStringLiteral("%1/collections-%2-%3-%4.png")
                        .arg(out, QLatin1String(shot.name),
                             brightness == Brightness::dark ? QStringLiteral("dark")
                                                            : QStringLiteral("light"),
                             width > 1000 ? QStringLiteral("wide") : QStringLiteral("narrow"));
                if (!shell.grab().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                ++written;
                // Closes what is open before the window goes.
                for (ModalOverlay* overlay : shell.findChildren<ModalOverlay*>())
                    overlay->dismiss();
                shotsSettle(shell);
            }
        }
    }
    // Called once all shells are gone, before the locals of main are destroyed.
    annotations.dispose();
    std::printf("%d images written to %s\n", written, qPrintable(QDir(out).absolutePath()));
    return 0;
}
