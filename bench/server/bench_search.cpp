// Latency of GET /search against four local stand-ins of the scholarly sources, each replaying
// a recorded answer after a fixed delay (200 ms by default):
//   - all four at once, uncached, against the same four asked one after the other (the time a
//     server that asked them in turn would need);
//   - with one source never answering, against the time limit;
//   - a repeat of the same search, served from the cache, against GET /health.
//
//   build/default/bench/bench_search [delay-ms=200] [runs=9] [limit-seconds=2]
//
// arXiv's three-second pace is switched off here (arxiv_interval_seconds 0): the searches
// follow each other much faster than arXiv allows, and the pace is not what is measured.
#include "support/server_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds since start as a fraction, read from the steady clock so that wall-clock changes
// cannot bend a sample.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sorts a copy, leaving the caller's order alone; with an even count it returns the upper middle
// value, e.g. [3, 5, 7, 9] gives 7. Every caller passes at least one sample.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double maxOf(const std::vector<double>& samples) {
    return *std::max_element(samples.begin(), samples.end());
}

// Loads one recorded answer from the shared test data; a missing file ends the process, so no
// source ever replays an empty body.
std::string recorded(const char* relative) {
    QFile file(QStringLiteral(SORVEL_SHARED_TESTDATA "/search/") + QLatin1String(relative));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "missing %s\n", relative);
        std::exit(1);
    }
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// The four sources on one local port, each behind its own path.
class FakeSources {
public:
    // Each handler blocks for the whole delay, so the pool needs enough threads for every request
    // in flight to wait side by side; with too few, calls made at once would queue and look like
    // calls made in turn.
    explicit FakeSources(int delayMs) : m_delayMs(delayMs) {
        m_server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        route("/openalex/works",
              recorded("openalex/works_filter_title_search_chemistry_tools_2024-12.json"),
              "application/json", "openalex");
        route("/arxiv/query", recorded("arxiv/query_all_testing_start0_max10_2026-04.xml"),
              "application/atom+xml", "arxiv");
        route("/crossref/works", recorded("crossref/works_query_ecology_2017-04.json"),
              "application/json", "crossref");
        route("/s2/paper/search",
              recorded("semanticscholar/paper_search_turing_all_fields_2023-12.json"),
              "application/json", "semanticscholar");
        // Binding first fixes m_port before the constructor returns, so base() can build the URLs
        // at once; the listening loop then runs on its own thread until stop().
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~FakeSources() {
        // Clearing the hung source first wakes any handler stuck in its second wait; without it
        // that handler never returns and the join would not finish.
        hang("");
        m_server.stop();
        m_thread.join();
    }
    FakeSources(const FakeSources&) = delete;
    FakeSources& operator=(const FakeSources&) = delete;

    [[nodiscard]] std::string base(const char* prefix) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + prefix;
    }
    // The named source stops answering until another (or none) is named.
    void hang(const std::string& source) {
        {
            std::lock_guard lock(m_mutex);
            m_hanging = source;
        }
        m_changed.notify_all();
    }

private:
    void route(const char* path, std::string body, const char* type, std::string source) {
        m_server.Get(path, [this, body = std::move(body), type, source = std::move(source)](
                               const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(m_mutex);
            // The predicate is always false, so this sleeps the full delay even when hang()
            // notifies; the wait releases m_mutex meanwhile, letting all handlers serve their
            // delays in parallel.
            m_changed.wait_for(lock, std::chrono::milliseconds(m_delayMs), [] { return false; });
            // After the delay, waits for as long as this source is the one named by hang(); when
            // no source is named it passes at once.
            m_changed.wait(lock, [this, &source] { return m_hanging != source; });
            res.set_content(body, type);
        });
    }

    int m_delayMs;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Name of the source that must not answer; shared by every handler thread and only touched
    // under m_mutex.
    std::string m_hanging;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int delayMs = argc > 1 ? std::atoi(argv[1]) : 200;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    // Handed to the server as its search time limit and used below to report how far the hanging
    // case overshoots it.
    const double limitSeconds = argc > 3 ? std::atof(argv[3]) : 2;

    // Declared before the server process, so it is destroyed after it and the sources keep
    // answering until the server is gone.
    FakeSources sources(delayMs);
    ServerProcess server({QStringLiteral("--dev")});
    {
        const nlohmann::json settings = {{"conversion_workers", 0},
                                         {"openalex_base_url", sources.base("/openalex")},
                                         {"arxiv_base_url", sources.base("/arxiv")},
                                         {"crossref_base_url", sources.base("/crossref")},
                                         {"semanticscholar_base_url", sources.base("/s2")},
                                         {"contact_email", "bench@example.org"},
                                         {"search_timeout_seconds", limitSeconds},
                                         {"arxiv_interval_seconds", 0}};
        QFile file(server.dataDir() + QStringLiteral("/settings.json"));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(settings.dump()));
    }
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.log()));
        return 1;
    }
    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    // 60 s, far above the search limit, so the client never cuts short a search that waits on the
    // hanging source.
    client.set_read_timeout(60);
    // An account may search 30 times in a burst; the benchmark moves to a new account well
    // before that.
    int accounts = 0;
    int searchesOnAccount = 0;
    httplib::Headers headers;
    // Registers a new numbered address each time and logs in with it; the register reply is not
    // checked, only the login's access token is used.
    auto nextAccount = [&] {
        const std::string email = "bench" + std::to_string(++accounts) + "@example.org";
        const std::string credentials =
            R"({"email":")" + email + R"(","password":"benchmark password")";
        client.Post("/auth/register", credentials + R"(,"name":"Bench","accepted_terms":true})",
                    "application/json");
        auto login = client.Post("/auth/login", credentials + "}", "application/json");
        const std::string token = nlohmann::json::parse(login->body)["access_token"];
        headers = {{"Authorization", "Bearer " + token}};
        searchesOnAccount = 0;
    };
    nextAccount();

    int queryNumber = 0;
    // One search; exits when the answer is not what the sources were set up to give.
    auto search = [&](const std::string& query, const std::string& names,
                      size_t expectFailed) -> double {
        // Counts this search first, so searches 1 to 25 use the current account and the 26th
        // registers a new one.
        if (++searchesOnAccount > 25) {
            nextAccount();
        }
        const auto start = Clock::now();
        auto res = client.Get("/search?q=" + query + "&sources=" + names, headers);
        const double ms = msSince(start);
        if (!res || res->status != 200) {
            std::fprintf(stderr, "search failed: %s\n", res ? res->body.c_str() : "no answer");
            std::exit(1);
        }
        const auto answer = nlohmann::json::parse(res->body);
        // The answer's failed list must have exactly the expected length: 0 normally, 1 while
        // crossref hangs.
        if (answer["failed"].size() != expectFailed) {
            std::fprintf(stderr, "unexpected failures: %s\n", res->body.c_str());
            std::exit(1);
        }
        return ms;
    };
    // A new query text on each call, so the search is never a repeat of an earlier one.
    auto fresh = [&] { return "bench" + std::to_string(++queryNumber); };
    const std::string all = "openalex,arxiv,crossref,semanticscholar";

    // Warm-up: connections to the sources are open afterwards, as on a running server.
    search(fresh(), all, 0);

    std::vector<double> health;
    for (int i = 0; i < 200; ++i) {
        const auto start = Clock::now();
        auto res = client.Get("/health");
        health.push_back(msSince(start));
    }
    std::vector<double> concurrent;
    std::vector<double> oneAfterAnother;
    // Each run times one search of all four sources with a fresh query, then the same fresh query
    // asked of each source alone; the four times are summed as the cost of asking in turn.
    for (int i = 0; i < runs; ++i) {
        concurrent.push_back(search(fresh(), all, 0));
        const std::string query = fresh();
        double sum = 0;
        for (const char* name : {"openalex", "arxiv", "crossref", "semanticscholar"}) {
            sum += search(query, name, 0);
        }
        oneAfterAnother.push_back(sum);
    }
    std::vector<double> cached;
    // The first search of this query is untimed; the 20 × runs repeats after it (180 with the
    // default 9) are the cached figures.
    const std::string repeated = fresh();
    search(repeated, all, 0);
    for (int i = 0; i < 20 * runs; ++i) {
        cached.push_back(search(repeated, all, 0));
    }
    std::vector<double> hanging;
    // While crossref hangs, each search must come back with exactly one failed source; max(3, runs
    // / 3) gives 3 searches for the default 9.
    sources.hang("crossref");
    for (int i = 0; i < std::max(3, runs / 3); ++i) {
        hanging.push_back(search(fresh(), all, 1));
    }
    sources.hang("");

    const double limitMs = limitSeconds * 1000;
    std::printf("GET /search against four local sources answering after %d ms, %d runs "
                "(medians; loopback)\n\n",
                delayMs, runs);
    std::printf("%-48s %8.2f ms\n", "baseline GET /health", median(health));
    std::printf("%-48s %8.1f ms\n", "four sources asked one after the other (sum)",
                median(oneAfterAnother));
    // Two ratios: against the summed serial time, e.g. 210 / 840 = 0.25, and against one delay,
    // e.g. 210 / 200 = 1.05.
    std::printf("%-48s %8.1f ms  max %6.1f  = %.2f x one after the other, %.2f x one delay\n",
                "four sources at once", median(concurrent), maxOf(concurrent),
                median(concurrent) / median(oneAfterAnother), median(concurrent) / delayMs);
    // Overshoot past the limit, e.g. a median of 2012 ms against 2000 ms prints limit + 12.0 ms.
    std::printf("%-48s %8.1f ms  max %6.1f  = limit + %.1f ms (max + %.1f ms)\n",
                "one source never answers (limit)", median(hanging), maxOf(hanging),
                median(hanging) - limitMs, maxOf(hanging) - limitMs);
    std::printf("%-48s %8.2f ms  max %6.2f  = %.1f x /health\n", "repeat served from the cache",
                median(cached), maxOf(cached), median(cached) / median(health));
    return 0;
}
