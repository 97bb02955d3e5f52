// A work exported from the References section by the real sorvel-server: two shared PDFs
// converted, three excerpts with a comment, saved as Word and as PDF, and both files opened.
#include "annotations/work_view.h"
#include "data/api_client.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "l10n/locale_controller.h"
#include "state/annotations_controller.h"
#include "state/library_controller.h"
#include "state/settings.h"
#include "support/await.h"
#include "support/memory_secure_store.h"
#include "support/server_process.h"
#include "support/test_paths.h"
#include "theme/motion.h"
#include "theme/theme.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Writes the bytes to path and yields that path. A failed open or a short write yields nullopt
// instead.
QCoro::Task<std::optional<QString>> referencesEndToEndWrite(QString path, QByteArray bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        co_return std::nullopt;
    co_return path;
}

// The text of a saved file: the Word document's paragraphs, or what pdftotext reads in a PDF.
QString referencesEndToEndText(const QString& path) {
    QProcess process;
    // A .docx is read by a Python script from word/document.xml inside the zip. Any other file is
    // treated as a PDF and given to pdftotext, which writes to standard output because of the "-"
    // argument.
    if (path.endsWith(u".docx"_s)) {
        // The paragraphs' texts, their runs joined.
        const QString script =
            u"import re, sys, zipfile\n"
            "xml = zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode('utf-8')\n"
            "paragraphs = re.findall(r'<w:p[ >].*?</w:p>', xml)\n"
            "sys.stdout.write(' '.join(''.join(re.findall(r'<w:t[^>]*>([^<]*)</w:t>', p))"
            " for p in paragraphs))\n"_s;
        // Each <w:p> paragraph's <w:t> texts are joined with no separator, so a passage split
        // across runs reads whole. Paragraphs are then joined by one space.
        process.start(u"/usr/bin/python3"_s, {u"-c"_s, script, path});
    } else {
        process.start(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, path, u"-"_s});
    }
    // Waits up to 60 seconds. simplified() collapses line breaks and runs of spaces, so a passage
    // wrapped across PDF lines still matches with contains().
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).simplified();
}

} // namespace

class TestReferencesEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        loadSorvelFonts();
        // Fonts are loaded and motion switched off once, before any widget in the tests below is
        // built.
        setMotionEnabled(false);
    }

    void aWorkIsExportedAsWordAndPdf() {
        // A real server in --dev mode. Its log is printed if it fails to start, and again if an
        // export leaves an empty file.
        ServerProcess server(QStringList{u"--dev"_s});
        QVERIFY2(server.start(), qPrintable(server.log()));
        AuthApi auth(server.baseUrl());
        await(auth.registerAccount(u"writer@example.org"_s, u"Writer"_s, u"a long password"_s));
        // The token from logging in the newly registered account authorises the ApiClient the
        // library uses.
        const QString token =
            await(auth.login(u"writer@example.org"_s, u"a long password"_s)).accessToken;

        QTemporaryDir dir;
        // The library, preferences and settings all live in the temporary directory, so each run
        // starts empty. Secrets stay in a memory store.
        LocalStore store(dir.filePath(u"library"_s));
        QSettings prefs(dir.filePath(u"prefs.ini"_s), QSettings::IniFormat);
        MemorySecureStore secure;
        const auto settings = await(AppSettings::load(&prefs, &secure));
        settings->setAppLocale(u"en"_s);
        LocaleController locale(settings.get());
        LibraryController library(std::make_shared<ApiClient>(server.baseUrl(), token), &store);
        await(library.init());
        AnnotationsController annotations(&library);

        const QString pdfs = testpaths::sharedTestData() + u"/pdfs/"_s;
        // importFiles takes source path and name pairs and returns the ones that failed. An empty
        // result means both were accepted.
        const auto failed =
            await(library.importFiles({{pdfs + u"zoo-design.pdf"_s, u"zoo.pdf"_s},
                                       {pdfs + u"abntex2-modelo-artigo.pdf"_s, u"abntex.pdf"_s}}));
        QVERIFY(failed.isEmpty());
        // Syncs until the server converted both.
        QElapsedTimer timer;
        timer.start();
        QStringList ready;
        // Polls for up to 90 seconds. Each pass syncs and rebuilds the ready list from scratch, so
        // no article is counted twice. It sleeps 300 ms only while fewer than two are ready.
        while (timer.elapsed() < 90000 && ready.size() < 2) {
            await(library.sync().wait());
            ready.clear();
            for (const LocalArticlePtr& article : library.articles()) {
                if (article->meta.status == ArticleStatus::ready)
                    ready << article->meta.id;
            }
            if (ready.size() < 2)
                QTest::qWait(300);
        }
        QCOMPARE(ready.size(), 2);

        const Work work = annotations.createWork(u"Thesis chapter"_s, CitationStyle::abnt);
        // Two excerpts come from the first ready article and one from the second, and only the
        // first has a comment. Each export must therefore carry text from both articles and that
        // one remark.
        annotations.saveExcerpt(Anchor{0, 0, 0, 10}, ready[0], u"First quoted passage"_s, work.id,
                                u"my first remark"_s);
        annotations.saveExcerpt(Anchor{1, 0, 1, 10}, ready[0], u"Second quoted passage"_s, work.id);
        annotations.saveExcerpt(Anchor{0, 0, 0, 10}, ready[1], u"Third quoted passage"_s, work.id);

        ScreenContext context;
        context.library = &library;
        context.annotations = &annotations;
        context.settings = settings.get();
        context.locale = &locale;
        QStringList saved;
        // Records each name the view asks to save and writes the file into the temporary directory
        // under that name. That is why the file is read back as "Thesis chapter." plus the format.
        context.platform.saveBytes = [&dir, &saved](QWidget*, QByteArray bytes, QString name) {
            saved << name;
            return referencesEndToEndWrite(dir.filePath(name), std::move(bytes));
        };
        WorkView view(context, work.id, false, {});
        view.resize(900, 700);
        view.show();
        // Word is exported before PDF, which is the order saved must show afterwards.
        for (const QString& format : {u"docx"_s, u"pdf"_s}) {
            await(view.exportAs(format));
            const QString path = dir.filePath(u"Thesis chapter."_s + format);
            QVERIFY2(QFileInfo(path).size() > 0, qPrintable(server.log()));
            const QString text = referencesEndToEndText(path);
            for (const QString& passage : {u"First quoted passage"_s, u"Second quoted passage"_s,
                                           u"Third quoted passage"_s, u"Thesis chapter"_s})
                QVERIFY2(text.contains(passage),
                         qPrintable(format + u": "_s + passage + u" in "_s + text.left(600)));
            // Comments go in while "Include my comments" is on.
            QVERIFY2(text.contains(u"my first remark"_s), qPrintable(format));
        }
        QCOMPARE(saved, (QStringList{u"Thesis chapter.docx"_s, u"Thesis chapter.pdf"_s}));
        QVERIFY(!view.isExporting());
        // dispose() runs first. The loop then waits on any sync still running, up to 30 seconds
        // each time, so none is left active when the local objects are destroyed.
        annotations.dispose();
        while (library.runningSync())
            await(library.runningSync()->waitFor(std::chrono::seconds(30)));
    }
};

QTEST_MAIN(TestReferencesEndToEnd)
#include "tst_references_end_to_end.moc"
