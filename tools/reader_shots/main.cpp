// Screenshots of the reader for review, over shared test PDFs converted by sorvel-server: the
// three reader themes, both reading fonts, wide and narrow, a figure and an equation in the dark
// theme, the settings sheet, the original PDF, the find bar with its matches and a selection
// across two blocks with the selection bar.
#include "reader/article_view.h"
#include "reader/find_bar.h"
#include "reader/pdf_screen.h"
#include "reader/picture_loader.h"
#include "reader/reader_screen.h"
#include "reader/reader_settings_sheet.h"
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
#include <QProcess>
#include <QThread>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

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
    QDir(articleDir).removeRecursively();
    QProcess converter;
    converter.start(server,
                    {QStringLiteral("--convert-pdf"), pdf, QStringLiteral("--out"), articleDir});
    if (!converter.waitForFinished(180000) || converter.exitCode() != 0)
        return false;
    QFile::copy(pdf, articleDir + QStringLiteral("/original.pdf"));
    return QFile::exists(articleDir + QStringLiteral("/content.json"));
}

// The first block of a kind in a converted article, or 0.
int readerShotsBlockOf(const QString& contentFile, const QString& type) {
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
    QString out = QStringLiteral("docs/screenshots");
    QString pdfs = QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs");
    QString server;
#ifdef SORVEL_SERVER_BIN
    server = QStringLiteral(SORVEL_SERVER_BIN);
#endif
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--pdfs") == 0 && i + 1 < argc)
            pdfs = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc)
            server = QString::fromLocal8Bit(argv[++i]);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadSorvelFonts();
    setMotionEnabled(false);
    QDir().mkpath(out);

    LibraryRig rig;
    struct Paper {
        QString id;
        QString file;
        QString title;
    };
    const QList<Paper> papers = {
        {QStringLiteral("mvt"), QStringLiteral("MVT_Rnews.pdf"),
         QStringLiteral("Multivariate t distributions in R")},
        {QStringLiteral("flexmix"), QStringLiteral("flexmix-intro.pdf"),
         QStringLiteral("FlexMix: a general framework for finite mixture models")}};
    for (const Paper& paper : papers) {
        if (server.isEmpty() || !readerShotsConvert(server, pdfs + QLatin1Char('/') + paper.file,
                                                    rig.store.articleDir(paper.id))) {
            std::fprintf(stderr, "could not convert %s\n", qPrintable(paper.file));
            return 1;
        }
        rig.add(paper.id, paper.title);
    }

    QWidget window;
    ThemeScope::install(&window, SorvelPalette::light());
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QList<QWidget*> pages;
    ScreenContext context;
    context.library = rig.controller.get();
    context.settings = rig.settings.get();
    context.locale = rig.locale.get();
    context.navigator.push = [&](QWidget* page) {
        page->setParent(&window);
        page->setGeometry(window.rect());
        page->show();
        page->raise();
        pages.append(page);
    };
    context.navigator.close = [](QWidget* page) { page->deleteLater(); };
    int failures = 0;
    auto shoot = [&](const QString& name) {
        readerShotsSettle();
        const QString file = out + QStringLiteral("/reader-") + name + QStringLiteral(".png");
        if (!window.grab().save(file)) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(file));
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(file));
        }
    };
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
    const int mvtText = 2;

    struct Look {
        ReaderTheme theme;
        QString family;
        QString name;
    };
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
        auto* button = reader->findChild<QAbstractButton*>(QStringLiteral("readerSettingsButton"));
        if (button)
            button->click();
        shoot(QStringLiteral("settings-sheet"));
        delete reader;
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
        const int top = std::max(1, view->topBlock() + 1);
        view->select({top, 0}, {top + 1, 40});
        QMetaObject::invokeMethod(view, "selectionMenuRequested");
        shoot(QStringLiteral("selection"));
        delete reader;
    }

    // The original PDF at the page of the block read.
    {
        ReaderScreen* reader = open(QStringLiteral("flexmix"), 30, wide);
        reader->openPdf();
        readerShotsSettle();
        QThread::msleep(300);
        shoot(QStringLiteral("pdf"));
        qDeleteAll(pages);
        pages.clear();
        delete reader;
    }
    readerShotsSettle();
    return failures == 0 ? 0 : 1;
}
