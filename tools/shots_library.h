#pragma once

// What the screenshot tools share: a shelf made of the shared test PDFs (their first pages as
// covers, with journals, topics, states and progress as a user's shelf has them), and waiting
// until a window has settled before it is photographed.

#include "data/api_client.h"
#include "data/local_store.h"
#include "data/models.h"
#include "l10n/locale_controller.h"
#include "shelf/cover_image.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "tool_command_line.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <vector>

// The articles "a0", "a1"… made of the PDFs in `pdfs`, with their covers written into `store`.
inline std::vector<LocalArticlePtr> shotsArticles(const QString& pdfs, const LocalStore& store) {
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
    return articles;
}

// Runs the event loop until `window` has settled: widgets replaced by a redraw gone (deferred
// deletions, which only a running event loop delivers by itself) and the covers decoded in the
// background arrived (5 seconds at most).
inline void shotsSettle(const QWidget& window) {
    QElapsedTimer limit;
    limit.start();
    for (int i = 0; i < 5 || limit.elapsed() < 5000; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<CoverImage*> covers = window.findChildren<CoverImage*>();
        if (i >= 5 && std::none_of(covers.begin(), covers.end(),
                                   [](const CoverImage* cover) { return cover->isDecoding(); }))
            break;
    }
}

// The shelf tools' command line: `--out DIR` (docs/screenshots) and `--pdfs DIR` (the shared PDFs).
struct ShotsOptions {
    QString out = QStringLiteral("docs/screenshots");
    QString pdfs = QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs");
};

inline ShotsOptions shotsOptions(int argc, char** argv) {
    ShotsOptions options;
    QCommandLineParser parser;
    const QCommandLineOption out = toolOutOption(options.out);
    const QCommandLineOption pdfs(QStringLiteral("pdfs"), QStringLiteral("The PDFs to shelve."),
                                  QStringLiteral("dir"), options.pdfs);
    parser.addOptions({out, pdfs});
    parseToolCommandLine(parser, argc, argv);
    options.out = parser.value(out);
    options.pdfs = parser.value(pdfs);
    return options;
}

inline std::unique_ptr<AppSettings> shotsEnglishSettings(QSettings& prefs, SecureStore& secure) {
    std::unique_ptr<AppSettings> settings = await(AppSettings::load(&prefs, &secure));
    settings->setAppLocale(QStringLiteral("en"));
    return settings;
}

// A library in a temporary folder, in English, whose controller is ready. Nothing here talks to
// the server: the address only has to be well formed.
struct ShotsLibrary {
    QTemporaryDir dir;
    LocalStore store{dir.filePath(QStringLiteral("library"))};
    QSettings prefs{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    MemorySecureStore secure;
    std::unique_ptr<AppSettings> settings = shotsEnglishSettings(prefs, secure);
    LocaleController locale{settings.get()};
    LibraryController controller{
        std::make_shared<ApiClient>(QUrl(QStringLiteral("http://127.0.0.1:9")), QString()), &store};

    ShotsLibrary() { await(controller.init()); }
};
