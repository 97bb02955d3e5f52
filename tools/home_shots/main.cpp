// Screenshots for review of what a reader meets first: the Home section (wide and narrow, light
// and dark, English and Portuguese) over a shelf of the shared test PDFs read during the last
// days, and the keyboard's way from the window's start to the first article of the Library (the
// window after the first Tab press and once the first article has the focus, the number of
// presses in the file name).
#include "../shots_library.h"
#include "data/api_client.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "shell/app_shell.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "theme/motion.h"
#include "theme/theme.h"
#include "theme/theme_scope.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QKeyEvent>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

constexpr qint64 kHomeShotsHour = 60 * 60 * 1000;

// One press of Tab where the keyboard focus is (the window when nothing has it).
void homeShotsTab(QWidget& window) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &window,
                            &release);
    QCoreApplication::processEvents();
}

// Whether the keyboard focus is on the article's tile (or inside it).
bool homeShotsOnArticle(const QWidget& window, const QString& id) {
    const QWidget* focus = QApplication::focusWidget();
    for (; focus && focus != &window; focus = focus->parentWidget()) {
        if (focus->objectName() == QStringLiteral("tile-") + id ||
            focus->objectName() == QStringLiteral("cover-") + id)
            return true;
    }
    return false;
}

} // namespace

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
    // A shelf used during the last days: added a few hours apart, read and finished lately.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (std::size_t i = 0; i < articles.size(); ++i) {
        const LocalArticlePtr& article = articles[i];
        const qint64 at = now - qint64(i + 1) * 9 * kHomeShotsHour;
        article->meta.createdAt = at - 40 * kHomeShotsHour;
        if (article->progress) {
            Progress progress = *article->progress;
            progress.updatedAt = at;
            article->progress = std::make_shared<const Progress>(progress);
        }
        if (article->mark) {
            ReadingMark mark = *article->mark;
            mark.updatedAt = at;
            article->mark = std::make_shared<const ReadingMark>(mark);
        }
        controller.library().articles.insert(article->meta.id, article);
    }

    int written = 0;
    const auto save = [&](QWidget& window, const QString& name) {
        shotsSettle(window);
        const QString file = QStringLiteral("%1/%2.png").arg(out, name);
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            std::exit(1);
        }
        ++written;
    };
    const auto makeShell = [&](Brightness brightness, int width) {
        ScreenContext context;
        context.library = &controller;
        context.settings = settings.get();
        context.locale = &locale;
        auto shell = std::make_unique<AppShell>(std::move(context));
        shell->setAttribute(Qt::WA_DontShowOnScreen);
        ThemeScope::install(shell.get(), paletteFor(brightness));
        shell->setAutoFillBackground(true);
        shell->resize(width, width > 1000 ? 820 : 860);
        shell->show();
        return shell;
    };

    // Home.
    for (const char* language : {"en", "pt"}) {
        settings->setAppLocale(QString::fromLatin1(language));
        for (Brightness brightness : {Brightness::light, Brightness::dark}) {
            for (int width : {1280, 420}) {
                const auto shell = makeShell(brightness, width);
                shell->select(AppShell::home);
                save(*shell,
                     QStringLiteral("home-%1-%2-%3")
                         .arg(width > 1000 ? QStringLiteral("wide") : QStringLiteral("narrow"),
                              brightness == Brightness::dark ? QStringLiteral("dark")
                                                             : QStringLiteral("light"),
                              QString::fromLatin1(language)));
            }
        }
    }
    settings->setAppLocale(QStringLiteral("en"));

    // The keyboard's way to the first article of the shelf, from the window's start.
    if (!articles.empty()) {
        for (int width : {1280, 420}) {
            const QString shape = width > 1000 ? QStringLiteral("wide") : QStringLiteral("narrow");
            const auto shell = makeShell(Brightness::light, width);
            QApplication::setActiveWindow(shell.get());
            shotsSettle(*shell);
            homeShotsTab(*shell);
            save(*shell, QStringLiteral("tab-1-press-") + shape);
            int presses = 1;
            while (presses < 60 && !homeShotsOnArticle(*shell, articles.front()->meta.id)) {
                homeShotsTab(*shell);
                ++presses;
            }
            save(*shell, QStringLiteral("tab-first-article-%1-presses-").arg(presses) + shape);
            std::printf("%s: the first article after %d Tab presses\n", qPrintable(shape), presses);
        }
    }
    std::printf("%d images written to %s\n", written, qPrintable(QDir(out).absolutePath()));
    return 0;
}
