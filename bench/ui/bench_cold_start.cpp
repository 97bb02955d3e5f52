// Cold start: the time from starting the real sorvel program to the first painted frame of its
// shelf, for a signed-in library of 10,000 articles with covers (on disk, with a local
// sorvel-server on 127.0.0.1 for the session check), beside an empty Qt window started the same
// way in the same run, and the library's load (read and decode, as bench_library_document
// measures it) in this process. Each program runs in a home and XDG folders of its own, with no
// session bus (so no keychain: the session comes from the preferences, as when the desktop has no
// Secret Service), on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
// With `silent` the server accepts connections and never answers (a captive portal, a dead
// Wi-Fi): the library recorded as the session's shows without waiting for it. With `unknown`
// too, the library is not recorded as the session's, so the program waits for the answer until
// its time limit, as every start did before the library's account was kept beside it.
//
//   bench_cold_start [articles=10000] [runs=5] [live|silent] [known|unknown]
#include "bench_ui.h"
#include "data/auth_api.h"
#include "data/local_store.h"
#include "support/library_generator.h"
#include "support/seeded_server.h"
#include "theme/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

qint64 benchStartNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

double benchStartMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts a program in the prepared environment and waits for its line "<tag> NS [COUNT]" on
// stderr: the milliseconds from the start to NS, and the count when there is one. Ends the
// program either way.
std::optional<std::pair<double, int>> benchStartRun(const QString& program,
                                                    const QProcessEnvironment& environment,
                                                    const QByteArray& tag, QString* output) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProgram(program);
    const qint64 started = benchStartNow();
    process.start();
    QByteArray seen;
    std::optional<std::pair<double, int>> result;
    QElapsedTimer limit;
    limit.start();
    while (!result && limit.elapsed() < 60000 && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        seen += process.readAllStandardError();
        for (const QByteArray& line : seen.split('\n')) {
            const QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() >= 2 && parts[0] == tag) {
                const double ms = double(parts[1].toLongLong() - started) / 1e6;
                result = std::pair(ms, parts.size() > 2 ? parts[2].toInt() : 0);
            }
        }
    }
    process.kill();
    process.waitForFinished(5000);
    seen += process.readAllStandardError();
    if (output)
        *output = QString::fromLocal8Bit(seen);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    loadSorvelFonts();
    const int articles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const bool silent = argc > 3 && std::strcmp(argv[3], "silent") == 0;
    const bool known = !(argc > 4 && std::strcmp(argv[4], "unknown") == 0);

    // The server: one account that accepted the terms (the session check at start-up).
    ServerSeed seed;
    const QString email = QStringLiteral("reader@example.org");
    seed.account(email);
    SeededServer server(seed);
    if (!server.start()) {
        std::fprintf(stderr, "the server did not start:\n%s\n", qPrintable(server.log()));
        return 1;
    }
    const AuthTokens tokens = server.signIn(email);
    const QString accountId = QCoro::waitFor(AuthApi(server.baseUrl()).me(tokens.accessToken)).id;
    // A server that accepts connections and never answers: the kernel completes the handshake
    // of every connection in the backlog, and nothing ever reads or writes them.
    QTcpServer blackHole;
    if (silent && !blackHole.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "the silent server did not listen\n");
        return 1;
    }
    const QUrl serverUrl =
        silent ? QUrl(QStringLiteral("http://127.0.0.1:%1").arg(blackHole.serverPort()))
               : server.baseUrl();

    // The program's folders.
    QTemporaryDir home;
    const QString config = home.filePath(QStringLiteral("config"));
    const QString data = home.filePath(QStringLiteral("data"));
    const QString runtime = home.filePath(QStringLiteral("runtime"));
    for (const QString& dir : {config, data, runtime, home.filePath(QStringLiteral("cache"))})
        QDir().mkpath(dir);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    {
        QSettings preferences(config + QStringLiteral("/Sorvel/Sorvel.conf"), QSettings::IniFormat);
        preferences.setValue(QStringLiteral("server_url"), serverUrl.toString());
        // The session as a run that reached the server leaves it: confirmed as the account's.
        preferences.setValue(QStringLiteral("account_id"), accountId);
        preferences.setValue(QStringLiteral("session_account_id"), accountId);
        preferences.setValue(QStringLiteral("token"), tokens.accessToken);
        preferences.setValue(QStringLiteral("refresh_token"), tokens.refreshToken);
        preferences.setValue(QStringLiteral("app_locale"), QStringLiteral("en"));
        preferences.setValue(QStringLiteral("library_view"), QStringLiteral("grid"));
    }

    // The library: articles with annotations, every one with its cover (20 pictures, each
    // article with a file of its own, linked to save the disk).
    LibraryShape shape;
    shape.articles = articles;
    shape.highlights = articles * 2;
    shape.excerpts = articles;
    shape.works = 200;
    shape.collections = 100;
    shape.uploads = 0;
    LocalLibrary library = generateLibrary(shape, 20240601);
    const QString libraryDir = data + QStringLiteral("/Sorvel/Sorvel/library");
    LocalStore store(libraryDir);
    QDir().mkpath(libraryDir);
    std::vector<QString> pictures;
    for (int variant = 0; variant < 20; ++variant) {
        pictures.push_back(home.filePath(QStringLiteral("cover%1.jpg").arg(variant)));
        QFile file(pictures.back());
        if (!file.open(QIODevice::WriteOnly) || file.write(benchUi::coverJpeg(variant)) <= 0)
            return 1;
    }
    int index = 0;
    for (const LocalArticlePtr& article : std::as_const(library.articles)) {
        article->meta.coverAt = article->meta.coverAt.value_or(1);
        article->downloadedCoverAt = article->meta.coverAt;
        QDir().mkpath(store.articleDir(article->meta.id));
        const QByteArray from = QFile::encodeName(pictures[std::size_t(index++) % pictures.size()]);
        const QByteArray to = QFile::encodeName(store.coverFile(article->meta.id));
        if (::link(from.constData(), to.constData()) != 0)
            return 1;
    }
    QCoro::waitFor(store.save(library));
    if (known)
        QCoro::waitFor(store.setOwner({serverUrl.toString(), accountId}));
    const QString pristine = home.filePath(QStringLiteral("library.json"));
    QFile::copy(store.libraryFile(), pristine);

    // The library's load, as the program does it at start-up.
    std::vector<double> loads;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        const LocalLibrary loaded = QCoro::waitFor(store.load());
        loads.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (loaded.articles.size() != articles)
            return 1;
    }
    const double load = benchStartMedian(loads);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), qEnvironmentVariable("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("SORVEL_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    // Alternating runs, after one of each that is not counted (the files in the page cache).
    std::vector<double> empty;
    std::vector<double> sorvel;
    int shown = 0;
    for (int run = -1; run < runs; ++run) {
        QString output;
        const auto window = benchStartRun(QStringLiteral(SORVEL_EMPTY_WINDOW_BIN), environment,
                                          "first-frame", &output);
        if (!window) {
            std::fprintf(stderr, "the empty window did not paint:\n%s\n", qPrintable(output));
            return 1;
        }
        // Every start finds the library as prepared (a run may have begun to sync it).
        QFile::remove(store.libraryFile());
        QFile::copy(pristine, store.libraryFile());
        const auto program = benchStartRun(QStringLiteral(SORVEL_APP_BIN), environment,
                                           "first-shelf-frame", &output);
        if (!program) {
            std::fprintf(stderr, "sorvel did not paint its shelf:\n%s\n", qPrintable(output));
            return 1;
        }
        if (run >= 0) {
            empty.push_back(window->first);
            sorvel.push_back(program->first);
        }
        shown = program->second;
    }
    const double emptyMs = benchStartMedian(empty);
    const double sorvelMs = benchStartMedian(sorvel);
    std::printf("cold start, %d articles with covers (%d on the shelf's first frame), platform %s, "
                "median of %d runs, %s, library %s\n",
                articles, shown, qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM")), runs,
                silent ? "server accepts and never answers" : "live server",
                known ? "recorded as the session's" : "not recorded as the session's");
    std::printf("empty Qt window, start to first frame: %.1f ms (%.1f .. %.1f)\n", emptyMs,
                *std::min_element(empty.begin(), empty.end()),
                *std::max_element(empty.begin(), empty.end()));
    std::printf("library load (read and decode): %.1f ms\n", load);
    std::printf("sorvel, start to first painted shelf frame: %.1f ms (%.1f .. %.1f)\n", sorvelMs,
                *std::min_element(sorvel.begin(), sorvel.end()),
                *std::max_element(sorvel.begin(), sorvel.end()));
    std::printf("ratio against empty window + library load: %.2f (target 2 at most)\n",
                sorvelMs / (emptyMs + load));
    return 0;
}
