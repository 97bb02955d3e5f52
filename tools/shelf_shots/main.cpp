// Screenshots of the main window's Library section for review: the grid, the list, the filters
// and a selection, light and dark, wide and narrow, over the shared test PDFs with their first
// pages as covers.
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
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

namespace {

void shotsSettle() {
    // Widgets replaced by a redraw go with the deferred deletions, which only a running event
    // loop delivers by itself.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

int main(int argc, char** argv) {
    QString out = QStringLiteral("docs/screenshots");
    QString pdfs = QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--pdfs") == 0 && i + 1 < argc)
            pdfs = QString::fromLocal8Bit(argv[++i]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setMotionEnabled(false);
    loadSorvelFonts();
    QDir().mkpath(out);

    QTemporaryDir dir;
    LocalStore store(dir.filePath(QStringLiteral("library")));
    QSettings prefs(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    MemorySecureStore secure;
    const std::unique_ptr<AppSettings> settings = await(AppSettings::load(&prefs, &secure));
    settings->setAppLocale(QStringLiteral("en"));
    LocaleController locale(settings.get());
    // Nothing here talks to the server: the address only has to be well formed.
    LibraryController controller(
        std::make_shared<ApiClient>(QUrl(QStringLiteral("http://127.0.0.1:9")), QString()), &store);
    await(controller.init());
    std::vector<LocalArticlePtr> articles;
    const QStringList topics{QStringLiteral("Statistics"), QStringLiteral("Software"),
                             QStringLiteral("Economics"), QStringLiteral("Education")};
    int index = 0;
    for (const QFileInfo& file :
         QDir(pdfs).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name)) {
        QPdfDocument document;
        document.load(file.absoluteFilePath());
        auto article = std::make_shared<LocalArticle>();
        article->meta.id = QStringLiteral("a%1").arg(index);
        article->meta.filename = file.fileName();
        const QString title = document.metaData(QPdfDocument::MetaDataField::Title).toString();
        if (!title.trimmed().isEmpty())
            article->meta.title = title;
        article->meta.createdAt = 1000 - index;
        if (document.status() == QPdfDocument::Status::Ready && document.pageCount() > 0) {
            const QSizeF page = document.pagePointSize(0);
            const QImage page0 =
                document.render(0, QSize(600, int(600 * page.height() / page.width())));
            // Pages render on a transparent ground; paper is white.
            QImage cover(page0.size(), QImage::Format_RGB32);
            cover.fill(Qt::white);
            QPainter(&cover).drawImage(0, 0, page0);
            QDir().mkpath(store.articleDir(article->meta.id));
            cover.save(store.coverFile(article->meta.id), "JPG", 85);
            article->downloadedCoverAt = 1;
            article->meta.status = ArticleStatus::ready;
            article->downloadedConvertedAt =
                index % 5 == 3 ? std::nullopt : std::optional<qint64>(1);
            article->progress =
                std::make_shared<const Progress>(Progress{0, 0, (index * 23 % 100) / 100.0, 1});
        } else {
            article->meta.status = index % 2 ? ArticleStatus::error : ArticleStatus::converting;
            if (article->meta.status == ArticleStatus::error)
                article->meta.error = QStringLiteral("pdf_read_failed");
        }
        if (index % 3 != 2)
            article->meta.journal = QStringLiteral("The R Journal");
        if (index % 4 != 1)
            article->meta.publisher = QStringLiteral("CRAN");
        article->meta.topics = {topics[index % topics.size()]};
        if (index % 2 == 0)
            article->meta.topics.append(topics[(index + 1) % topics.size()]);
        const ReadingState states[] = {ReadingState::reading, ReadingState::want,
                                       ReadingState::read, ReadingState::notStarted,
                                       ReadingState::abandoned};
        article->mark =
            std::make_shared<const ReadingMark>(ReadingMark{states[index % 5], 1, false});
        articles.push_back(article);
        ++index;
    }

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
    for (const Shot& shot : shots) {
        for (Brightness brightness : {Brightness::light, Brightness::dark}) {
            for (int width : {1280, 420}) {
                settings->setLibraryView(shot.view);
                ScreenContext context;
                context.library = &controller;
                context.settings = settings.get();
                context.locale = &locale;
                AppShell shell(std::move(context));
                shell.setAttribute(Qt::WA_DontShowOnScreen);
                ThemeScope::install(&shell, paletteFor(brightness));
                shell.setAutoFillBackground(true);
                shell.resize(width, width > 1000 ? 820 : 860);
                shell.show();
                LibraryScreen* screen = shell.libraryScreen();
                if (shot.filtered && !articles.empty())
                    screen->setQuery(ShelfQuery{}
                                         .withState(ReadingState::reading)
                                         .withTopic(QStringLiteral("Software")));
                if (shot.selection && articles.size() > 2) {
                    screen->actions().select(articles[0]);
                    screen->actions().select(articles[2]);
                }
                shotsSettle();
                const QString file =
                    QStringLiteral("%1/shelf-%2-%3-%4.png")
                        .arg(out, QLatin1String(shot.name),
                             brightness == Brightness::dark ? QStringLiteral("dark")
                                                            : QStringLiteral("light"),
                             width > 1000 ? QStringLiteral("wide") : QStringLiteral("narrow"));
                if (!shell.grab().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                ++written;
            }
        }
    }
    std::printf("%d images written to %s\n", written, qPrintable(QDir(out).absolutePath()));
    return 0;
}
