// Sync pass against a local sorvel-server.
//
// 1. First pass: a fresh library's first pass over an account with 1,000 converted articles and
//    20,000 annotations (target under 15 s; the server converts one article, and the account is
//    seeded with 1,000 copies of it), with where its time went: the requests as the
//    server timed them, the library document's encoding and its writes (write, fsync, rename),
//    and the rest (the event loop, parsing, the downloaded files). Baseline: curl fetching the
//    same files with six transfers at a time (--parallel --parallel-max 6).
// 2. Idle pass: the same account, a client library that already holds everything. A pass with
//    nothing to do should make the two list calls and nothing else, write no file, and take
//    well under 250 ms on loopback. Baseline: the same two list calls made bare, without the
//    pass around them.
// 3. Downloads: a fresh library's first pass over 50 converted articles (content, pictures,
//    cover, PDF). Throughput in MB/s against curl fetching the same files six at a time, as
//    the pass does (target >= 0.7), and one after another over one connection; medians of
//    five rounds.
//
//   build/default/bench/bench_sync [--https] [articles] [annotations] [downloads] [wait s]
//
// --https: the client and curl reach the server through nginx over HTTPS (HTTP/2 and HTTP/1.1
// offered), with a certificate made for the run. The client trusts the run's authority as a
// site's own authority is trusted (added to the default TLS settings beside the system's), curl
// through --cacert; nothing is ignored. Targets over HTTPS: first pass under 3 s, downloads
// >= 0.8 x curl.
//
// SORVEL_BENCH_SYNC_DATA=<folder> keeps the servers' data there, so that a later run (of this
// build or another) skips the uploads and the conversions.
#include "data/api_client.h"
#include "data/file_ops.h"
#include "data/library_codec.h"
#include "data/local_store.h"
#include "data/sync_service.h"
#include "support/await.h"
#include "support/seeded_server.h"
#include "support/server_process.h"
#include "support/tls_proxy.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double benchMsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double benchMedian(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

httplib::Headers benchAuth(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

std::string benchSignIn(httplib::Client& client, const std::string& email) {
    const nlohmann::json account = {{"email", email},
                                    {"password", "benchmark password"},
                                    {"name", "Bench"},
                                    {"accepted_terms", true}};
    client.Post("/auth/register", account.dump(), "application/json");
    const nlohmann::json login = {{"email", email}, {"password", "benchmark password"}};
    auto answer = client.Post("/auth/login", login.dump(), "application/json");
    if (!answer || answer->status != 200) {
        std::fprintf(stderr, "sign-in failed\n");
        std::exit(1);
    }
    return nlohmann::json::parse(answer->body)["access_token"];
}

void benchUpload(httplib::Client& client, const std::string& token, const std::string& name,
                 const std::string& pdf) {
    httplib::MultipartFormDataItems items = {{"file", pdf, name, "application/octet-stream"}};
    auto res = client.Post("/articles", benchAuth(token), items);
    if (!res || res->status >= 300) {
        std::fprintf(stderr, "upload of %s failed\n", name.c_str());
        std::exit(1);
    }
}

std::string benchHighlight(int i, const std::string& articleId) {
    const nlohmann::json record = {
        {"id", "h" + std::to_string(i)},
        {"article_id", articleId},
        {"anchor",
         {{"start_block", i % 50}, {"start_offset", 3}, {"end_block", i % 50}, {"end_offset", 40}}},
        {"text", "a highlighted passage of some length, as readers make them"},
        {"created_at", 1700000000000 + i},
        {"updated_at", 1700000000000 + i},
        {"deleted", false}};
    return record.dump();
}

// Waits until no article is queued or converting (or nothing moved for a while). Answers the
// article list and how many are ready.
nlohmann::json benchAwaitConversion(httplib::Client& client, const std::string& token,
                                    int waitSeconds, int* ready) {
    const auto deadline = Clock::now() + std::chrono::seconds(waitSeconds);
    nlohmann::json list;
    int lastPending = -1;
    auto lastMove = Clock::now();
    for (;;) {
        auto res = client.Get("/articles", benchAuth(token));
        list = nlohmann::json::parse(res->body);
        int pending = 0;
        *ready = 0;
        for (const auto& article : list) {
            const std::string status = article["status"];
            pending += status == "queued" || status == "converting";
            *ready += status == "ready";
        }
        if (pending != lastPending) {
            lastPending = pending;
            lastMove = Clock::now();
        }
        // A server without a converter leaves everything queued.
        if (pending == 0 || Clock::now() > deadline ||
            Clock::now() - lastMove > std::chrono::seconds(20))
            return list;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// Request lines the server logged ("... GET /articles 200 1.2").
int benchRequestLines(const ServerProcess& server) {
    int n = 0;
    for (const QString& line : server.log().split(QLatin1Char('\n'))) {
        const QString word = line.section(QLatin1Char(' '), 1, 1);
        n += word == QLatin1String("GET") || word == QLatin1String("PUT") ||
             word == QLatin1String("POST") || word == QLatin1String("DELETE");
    }
    return n;
}

using BenchSnapshot = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

BenchSnapshot benchSnapshot(const QString& root) {
    BenchSnapshot files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root.toStdString(), error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file())
            files[it->path().string()] = {it->file_size(), it->last_write_time()};
    }
    return files;
}

std::uintmax_t benchBytes(const QString& dir) {
    std::uintmax_t total = 0;
    for (const auto& [path, entry] : benchSnapshot(dir))
        total += entry.first;
    return total;
}

// The data folder of a benchmark's server: kept under SORVEL_BENCH_SYNC_DATA when it is set
// (empty: a temporary one).
QString benchDataDir(const char* name) {
    const QByteArray kept = qgetenv("SORVEL_BENCH_SYNC_DATA");
    return kept.isEmpty() ? QString()
                          : QString::fromLocal8Bit(kept) + QLatin1Char('/') + QLatin1String(name);
}

int benchArticleCount(httplib::Client& client, const std::string& token) {
    auto res = client.Get("/articles", benchAuth(token));
    return res && res->status == 200 ? int(nlohmann::json::parse(res->body).size()) : 0;
}

double benchCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The store's file calls, timed: the writes of the library document.
class BenchTimedFileOps : public FileOps {
public:
    int open(const char* path, int flags, mode_t mode) override {
        return timed([&] { return FileOps::open(path, flags, mode); });
    }
    ssize_t write(int fd, const void* data, size_t size) override {
        return timed([&] { return FileOps::write(fd, data, size); });
    }
    int fsync(int fd) override {
        ++fsyncs;
        return timed([&] { return FileOps::fsync(fd); });
    }
    int close(int fd) override {
        return timed([&] { return FileOps::close(fd); });
    }
    int rename(const char* from, const char* to) override {
        ++renames;
        return timed([&] { return FileOps::rename(from, to); });
    }
    double ms = 0;
    int fsyncs = 0;
    int renames = 0; // one per document written

private:
    template <typename F> auto timed(F call) -> decltype(call()) {
        const auto start = Clock::now();
        auto result = call();
        ms += benchMsSince(start);
        return result;
    }
};

// Time the server spent on the requests it logged after line `from` ("... GET /path 200 1.2
// ms"), by kind of request.
std::map<std::string, std::pair<int, double>> benchServerTime(const ServerProcess& server,
                                                              int from) {
    std::map<std::string, std::pair<int, double>> kinds;
    int n = 0;
    for (const QString& line : server.log().split(QLatin1Char('\n'))) {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.size() < 6 ||
            (words[1] != QLatin1String("GET") && words[1] != QLatin1String("PUT") &&
             words[1] != QLatin1String("POST")))
            continue;
        if (n++ < from)
            continue;
        const QStringList parts = words[2].split(QLatin1Char('/'));
        std::string kind = words[1].toStdString() + " ";
        if (parts.size() >= 4 && parts[1] == QLatin1String("articles"))
            kind += "/articles/<id>/" + parts[3].toStdString();
        else
            kind += words[2].toStdString();
        kinds[kind].first += 1;
        kinds[kind].second += words[4].toDouble();
    }
    return kinds;
}

// How the client and curl reach a server: straight over HTTP, or through nginx over HTTPS.
class BenchRoute {
public:
    BenchRoute(const ServerProcess& server, bool https) : m_base(server.baseUrl()) {
        if (!https)
            return;
        m_proxy = std::make_unique<TlsProxy>(server.port());
        if (!TlsProxy::available() || !m_proxy->start()) {
            std::fprintf(stderr, "--https needs nginx and openssl: %s\n",
                         qPrintable(m_proxy->log()));
            std::exit(1);
        }
        m_proxy->trustInApplication();
        m_base = m_proxy->baseUrl();
    }
    [[nodiscard]] const QUrl& base() const { return m_base; }
    // What curl needs besides the files: the run's authority over HTTPS.
    [[nodiscard]] QStringList curlArgs() const {
        if (!m_proxy)
            return {};
        return {QStringLiteral("--cacert"), m_proxy->caFile()};
    }
    [[nodiscard]] const char* name() const { return m_proxy ? "HTTPS via nginx" : "HTTP"; }

private:
    QUrl m_base;
    std::unique_ptr<TlsProxy> m_proxy;
};

// Fetches with curl what the library holds of its downloaded articles (content, pictures,
// cover, PDF), each file once, with `parallel` transfers at a time (1: one after another over
// one connection). Answers the time in ms and the bytes fetched.
std::pair<double, double> benchCurl(const BenchRoute& route, const std::string& token,
                                    const LocalLibrary& library, const LocalStore& store,
                                    int parallel, int* fileCount = nullptr) {
    QTemporaryDir curlDir;
    QFile config(curlDir.filePath(QStringLiteral("curl.conf")));
    config.open(QIODevice::WriteOnly);
    const QByteArray base = route.base().toString().toUtf8();
    config.write("header = \"Authorization: Bearer " + QByteArray::fromStdString(token) + "\"\n");
    int files = 0;
    const auto add = [&](const QString& path) {
        config.write("url = \"" + base + path.toUtf8() + "\"\noutput = \"" +
                     curlDir.filePath(QStringLiteral("f%1").arg(files++)).toUtf8() + "\"\n");
    };
    for (const LocalArticlePtr& article : library.articles) {
        if (!article->isDownloaded())
            continue;
        const QString id = article->meta.id;
        add(QStringLiteral("/articles/") + id + QStringLiteral("/content"));
        const QDir assets(store.articleDir(id) + QStringLiteral("/assets"));
        for (const QString& name : assets.entryList(QDir::Files))
            add(QStringLiteral("/articles/") + id + QStringLiteral("/assets/") +
                QString::fromLatin1(QUrl::toPercentEncoding(name)));
        if (article->meta.coverAt)
            add(QStringLiteral("/articles/") + id + QStringLiteral("/cover"));
        add(QStringLiteral("/articles/") + id + QStringLiteral("/pdf"));
    }
    config.close();
    QStringList args = route.curlArgs() +
                       QStringList{QStringLiteral("-s"), QStringLiteral("-K"), config.fileName()};
    if (parallel > 1)
        args += {QStringLiteral("--parallel"), QStringLiteral("--parallel-max"),
                 QString::number(parallel)};
    QProcess curl;
    const auto start = Clock::now();
    curl.start(QStringLiteral("curl"), args);
    curl.waitForFinished(600000);
    const double ms = benchMsSince(start);
    if (fileCount)
        *fileCount = files;
    return {ms, double(benchBytes(curlDir.path())) - double(config.size())};
}

QCoro::Task<> benchBareListCalls(ApiClient* api, qint64 rev) {
    co_await api->listAnnotations(rev);
    co_await api->listArticles();
}

// A short real article, made unique per copy so the server keeps each one.
std::string benchPdf(int i) {
    static const QByteArray original = [] {
        QFile file(QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs/zoo-design.pdf"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    return (original + "\n% copy " + QByteArray::number(i) + "\n").toStdString();
}

// One article as the server converted it: its listed record and its files, to be copied.
struct BenchConverted {
    QJsonObject record;
    SeedFiles files;
};

BenchConverted benchConvertOne(int waitSeconds) {
    ServerProcess server({QStringLiteral("--dev")});
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.log()));
        std::exit(1);
    }
    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    const std::string token = benchSignIn(client, "template@example.org");
    benchUpload(client, token, "template.pdf", benchPdf(0));
    int ready = 0;
    const nlohmann::json list = benchAwaitConversion(client, token, waitSeconds, &ready);
    if (ready == 0) {
        std::fprintf(stderr, "the server converted no article\n");
        std::exit(1);
    }
    const std::string id = list[0]["id"];
    const auto get = [&](const std::string& path) {
        auto res = client.Get("/articles/" + id + path, benchAuth(token));
        return res && res->status == 200 ? QByteArray::fromStdString(res->body) : QByteArray();
    };
    BenchConverted converted;
    converted.record = QJsonDocument::fromJson(QByteArray::fromStdString(list[0].dump())).object();
    const QJsonObject content = QJsonDocument::fromJson(get("/content")).object();
    converted.files.content = content;
    for (const QJsonValue& block : content.value(QStringLiteral("blocks")).toArray()) {
        const QString name = block.toObject().value(QStringLiteral("image")).toString();
        if (!name.isEmpty() && !converted.files.assets.contains(name))
            converted.files.assets.insert(
                name, get("/assets/" + QUrl::toPercentEncoding(name).toStdString()));
    }
    if (!converted.record.value(QStringLiteral("cover_at")).isNull())
        converted.files.cover = get("/cover");
    converted.files.pdf = get("/pdf");
    return converted;
}

void benchIdle(int articles, int annotations, int waitSeconds, bool https) {
    auto start = Clock::now();
    const BenchConverted converted = benchConvertOne(waitSeconds);
    const QString email = QStringLiteral("idle@example.org");
    ServerSeed seed;
    ServerSeed::Account& account = seed.account(email);
    for (int i = 0; i < articles; ++i) {
        QJsonObject record = converted.record;
        record.insert(QStringLiteral("id"), QStringLiteral("a%1").arg(i));
        record.insert(QStringLiteral("filename"), QStringLiteral("bench-%1.pdf").arg(i));
        record.insert(QStringLiteral("created_at"), qint64(1700000000000) + i);
        // A byte of difference per copy: the server keeps one article per PDF.
        SeedFiles files = converted.files;
        files.pdf += "\n% copy " + QByteArray::number(i) + "\n";
        account.article(record, files);
    }
    for (int i = 0; i < annotations; ++i) {
        const std::string articleId =
            account.id(QStringLiteral("a%1").arg(i % articles)).toStdString();
        account.annotation(
            QStringLiteral("highlight"),
            QJsonDocument::fromJson(QByteArray::fromStdString(benchHighlight(i, articleId)))
                .object());
    }
    SeededServer seeded(std::move(seed));
    if (!seeded.start(300000)) {
        std::fprintf(stderr, "%s\n", qPrintable(seeded.log()));
        std::exit(1);
    }
    const ServerProcess& server = seeded.process();
    const std::string token = seeded.signIn(email).accessToken.toStdString();
    const BenchRoute route(server, https);
    std::printf("account: %d converted articles (%d pictures each), %d annotations; made in "
                "%.1f s; reached over %s\n",
                articles, int(converted.files.assets.size()), annotations,
                benchMsSince(start) / 1000.0, route.name());

    QTemporaryDir dir;
    auto fileOps = std::make_shared<BenchTimedFileOps>();
    LocalStore store(dir.path() + QStringLiteral("/library"), fileOps);
    auto api = std::make_shared<ApiClient>(route.base(), QString::fromStdString(token));
    SyncService service(api, &store);
    auto library = std::make_shared<LocalLibrary>();
    int notifications = 0;
    const int linesBeforePass = benchRequestLines(server);
    const double cpuBefore = benchCpuMs();
    start = Clock::now();
    if (await(service.sync(library, [&notifications] { ++notifications; })) != SyncOutcome::ok) {
        std::fprintf(stderr, "the first pass failed\n");
        std::exit(1);
    }
    const double firstMs = benchMsSince(start);
    const double firstCpuMs = benchCpuMs() - cpuBefore;
    QThread::msleep(50); // the server logs a request just after answering it
    int downloaded = 0;
    for (const LocalArticlePtr& article : library->articles)
        downloaded += article->isDownloaded();

    // Where the first pass's time went.
    const auto serverTime = benchServerTime(server, linesBeforePass);
    double serverMs = 0;
    int requests = 0;
    for (const auto& [kind, entry] : serverTime) {
        requests += entry.first;
        serverMs += entry.second;
    }
    constexpr int kEncodes = 5;
    const auto encodeStart = Clock::now();
    qsizetype documentBytes = 0;
    for (int i = 0; i < kEncodes; ++i)
        documentBytes = encodeLibraryDocument(*library).size();
    const double encodeMs = benchMsSince(encodeStart) / kEncodes;
    const int documents = fileOps->renames;
    int curlFiles = 0;
    const auto [curlMs, curlBytes] = benchCurl(route, token, *library, store, 6, &curlFiles);
    const double pullAndListMs = [&] {
        const auto listStart = Clock::now();
        await(benchBareListCalls(api.get(), 0));
        return benchMsSince(listStart);
    }();
    const double baseline = curlMs + pullAndListMs;
    std::printf("first pass: %lld annotations pulled, %d of %d articles downloaded, "
                "%d notifications\n",
                static_cast<long long>(library->highlights.size()), downloaded,
                int(library->articles.size()), notifications);
    std::printf("baseline: curl, the same %d files 6 at a time (%.1f MB) + the two list calls "
                "%8.0f ms\n",
                curlFiles, curlBytes / 1e6, baseline);
    std::printf("first pass                                        %8.0f ms  (%.2f x baseline; "
                "target < %d ms)\n",
                firstMs, firstMs / baseline, https ? 3000 : 15000);
    std::printf("  client CPU during the pass                      %8.0f ms (%.0f %% of the "
                "pass)\n",
                firstCpuMs, 100.0 * firstCpuMs / firstMs);
    std::printf("  library.json: %d documents of %.1f MB written\n", documents,
                double(documentBytes) / 1e6);
    std::printf("    encoding (%.1f ms each, measured after)        %8.0f ms\n", encodeMs,
                encodeMs * documents);
    std::printf("    open, write, fsync (%d), close, rename          %8.0f ms\n", fileOps->fsyncs,
                fileOps->ms);
    std::printf("  requests: %d, server time (as the server timed them) %8.0f ms\n", requests,
                serverMs);
    for (const auto& [kind, entry] : serverTime)
        std::printf("    %-40s %5d  %8.0f ms\n", kind.c_str(), entry.first, entry.second);
    std::printf("  rest (waiting on the wire, the event loop, parsing, downloaded files) "
                "%8.0f ms\n\n",
                firstMs - encodeMs * documents - fileOps->ms - serverMs);

    const BenchSnapshot before = benchSnapshot(store.root());
    std::vector<double> passes;
    std::vector<double> bare;
    int idleRequests = 0;
    constexpr int kRounds = 15;
    for (int round = 0; round < kRounds; ++round) {
        const int linesBefore = benchRequestLines(server);
        start = Clock::now();
        await(service.sync(library, {}));
        passes.push_back(benchMsSince(start));
        QThread::msleep(20); // the server logs a request just after answering it
        idleRequests = std::max(idleRequests, benchRequestLines(server) - linesBefore);

        start = Clock::now();
        await(benchBareListCalls(api.get(), library->annotationsRev));
        bare.push_back(benchMsSince(start));
    }
    const BenchSnapshot after = benchSnapshot(store.root());
    int changedFiles = 0;
    for (const auto& [path, entry] : after) {
        const auto it = before.find(path);
        changedFiles += it == before.end() || it->second != entry;
    }
    changedFiles += int(std::count_if(before.begin(), before.end(), [&after](const auto& item) {
        return !after.contains(item.first);
    }));
    const double pass = benchMedian(passes);
    const double bareMs = benchMedian(bare);
    std::printf("baseline: the two list calls alone       median %7.1f ms\n", bareMs);
    std::printf("idle pass                                median %7.1f ms  max %7.1f ms  "
                "(%.2f x baseline; target < 250 ms)\n",
                pass, *std::max_element(passes.begin(), passes.end()), pass / bareMs);
    std::printf("requests per idle pass: %d (expected 2); files written or removed: %d "
                "(expected 0)\n\n",
                idleRequests, changedFiles);
}

void benchDownloads(int count, int waitSeconds, bool https) {
    ServerProcess server({QStringLiteral("--dev")}, benchDataDir("downloads"));
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.log()));
        std::exit(1);
    }
    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    const std::string token = benchSignIn(client, "downloads@example.org");
    if (benchArticleCount(client, token) < count) {
        const QStringList pdfs =
            QDir(QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs"))
                .entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name)
                .filter(QRegularExpression(QStringLiteral("^(?!broken|not-a)")));
        for (int i = 0; i < count; ++i) {
            QFile file(QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs/") + pdfs.at(i % pdfs.size()));
            file.open(QIODevice::ReadOnly);
            // A byte of difference per copy, so that the server keeps 50 articles, not 8.
            const QByteArray bytes = file.readAll() + "\n% copy " + QByteArray::number(i) + "\n";
            benchUpload(client, token, "article-" + std::to_string(i) + ".pdf",
                        bytes.toStdString());
        }
    }
    int ready = 0;
    const auto start = Clock::now();
    benchAwaitConversion(client, token, waitSeconds, &ready);
    const BenchRoute route(server, https);
    std::printf("downloads: %d articles uploaded, %d converted in %.1f s; reached over %s\n", count,
                ready, benchMsSince(start) / 1000.0, route.name());
    if (ready == 0) {
        std::printf("downloads: skipped, the server converted no article\n");
        return;
    }

    // Five rounds, each a fresh library's pass followed by curl with the same files; the
    // medians are compared (a single pass over loopback takes a few hundred milliseconds, so
    // one round is at the mercy of the scheduler).
    constexpr int kRounds = 5;
    std::vector<double> passes, serials, parallels;
    double bytes = 0, serialBytes = 0, parallelBytes = 0;
    int files = 0;
    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir dir;
        LocalStore store(dir.path() + QStringLiteral("/library"));
        auto api = std::make_shared<ApiClient>(route.base(), QString::fromStdString(token));
        SyncService service(api, &store);
        auto library = std::make_shared<LocalLibrary>();
        const auto passStart = Clock::now();
        await(service.sync(library, {}));
        passes.push_back(benchMsSince(passStart));
        bytes = double(benchBytes(store.articlesDir()));
        const auto [serialMs, serialSize] = benchCurl(route, token, *library, store, 1, &files);
        const auto [parallelMs, parallelSize] = benchCurl(route, token, *library, store, 6);
        serials.push_back(serialMs);
        parallels.push_back(parallelMs);
        serialBytes = serialSize;
        parallelBytes = parallelSize;
    }
    const double passMs = benchMedian(passes);
    const double serialMs = benchMedian(serials);
    const double parallelMs = benchMedian(parallels);

    const double passRate = bytes / (passMs / 1000.0) / 1e6;
    const double serialRate = serialBytes / (serialMs / 1000.0) / 1e6;
    const double parallelRate = parallelBytes / (parallelMs / 1000.0) / 1e6;
    std::printf("medians of %d rounds\n", kRounds);
    std::printf("curl, %d files one after another          %8.1f MB in %7.0f ms = %6.1f MB/s\n",
                files, serialBytes / 1e6, serialMs, serialRate);
    std::printf("baseline: curl, the same files 6 at a time %8.1f MB in %7.0f ms = %6.1f MB/s\n",
                parallelBytes / 1e6, parallelMs, parallelRate);
    std::printf("first pass of a fresh library             %8.1f MB in %7.0f ms = %6.1f MB/s "
                "(%.2f x baseline; target >= 0.8; %.2f x curl one after another)\n",
                bytes / 1e6, passMs, passRate, passRate / parallelRate, passRate / serialRate);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool https = args.removeAll(QStringLiteral("--https")) > 0;
    const auto number = [&args](qsizetype at, int fallback) {
        return at < args.size() ? args.at(at).toInt() : fallback;
    };
    const int articles = number(0, 1000);
    const int annotations = number(1, 20000);
    const int downloads = number(2, 50);
    const int waitSeconds = number(3, 600);
    benchIdle(articles, annotations, waitSeconds, https);
    benchDownloads(downloads, waitSeconds, https);
    return 0;
}
