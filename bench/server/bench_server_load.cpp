// Throughput and tail latency of sorvel-server under 16 clients with kept-alive connections,
// each sending a mix of the app's everyday requests (the article list, one article, the
// profile, a progress update). Given another server binary, it measures that one in the same
// run, alternating rounds, and prints this build's figures as ratios against it.
//
//   build/ci/bench/bench_server_load [baseline-sorvel-server] [clients] [seconds-per-round]
#include "support/server_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Figures of one timed round; failures counts replies that were missing or not 200.
struct Round {
    double requestsPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    int failures = 0;
};

// What the load needs from one server: a bearer token and the ids of the uploaded articles.
struct Target {
    std::string token;
    std::vector<std::string> articles;
};

// Registers and logs in one account, then uploads 30 copies of a test PDF, each with its number
// appended so no two are alike. A failed login returns an empty target, and only uploads answered
// with 201 add an id; main treats an empty id list as a failed preparation.
Target prepare(int port) {
    httplib::Client client("127.0.0.1", port);
    const nlohmann::json account = {{"email", "load@example.org"},
                                    {"password", "correct horse battery"},
                                    {"name", "Load"},
                                    {"locale", "en"},
                                    {"accepted_terms", true}};
    client.Post("/auth/register", account.dump(), "application/json");
    const auto login = client.Post(
        "/auth/login",
        nlohmann::json{{"email", "load@example.org"}, {"password", "correct horse battery"}}.dump(),
        "application/json");
    Target target;
    if (!login || login->status != 200) {
        return target;
    }
    target.token = nlohmann::json::parse(login->body).value("access_token", "");
    const httplib::Headers auth = {{"Authorization", "Bearer " + target.token}};
    QFile pdf(QStringLiteral(SORVEL_SHARED_TESTDATA "/pdfs/zoo-design.pdf"));
    pdf.open(QIODevice::ReadOnly);
    const std::string bytes = pdf.readAll().toStdString();
    for (int i = 0; i < 30; ++i) {
        httplib::MultipartFormDataItems items = {{"file",
                                                  bytes + "\n% copy " + std::to_string(i) + "\n",
                                                  "paper.pdf", "application/pdf"}};
        const auto reply = client.Post("/articles", auth, items);
        if (reply && reply->status == 201) {
            target.articles.push_back(nlohmann::json::parse(reply->body).value("id", ""));
        }
    }
    return target;
}

// Runs clients threads, each with its own kept-alive connection, until the stop flag is set after
// seconds; each thread writes only its own slot in samples and failures, which are merged after
// the join.
Round measure(int port, const Target& target, int clients, double seconds) {
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> samples(static_cast<size_t>(clients));
    std::vector<int> failures(static_cast<size_t>(clients), 0);
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            const httplib::Headers auth = {{"Authorization", "Bearer " + target.token}};
            // The flag is checked before each request, so one in flight when it is set still
            // completes and is counted.
            for (int i = 0; !stop; ++i) {
                // Starting each client at offset c spreads the clients over different articles;
                // target.articles is non-empty because main checks it.
                const std::string& id = target.articles[size_t(i + c) % target.articles.size()];
                const auto start = Clock::now();
                auto send = [&]() -> httplib::Result {
                    // i % 4 cycles through the list, one article, the profile and a progress
                    // update, so each kind makes about a quarter of the load.
                    switch (i % 4) {
                    case 0:
                        return client.Get("/articles", auth);
                    case 1:
                        return client.Get("/articles/" + id, auth);
                    case 2:
                        return client.Get("/me", auth);
                    default:
                        // block_index and updated_at grow with i, so each progress update differs
                        // from the last.
                        return client.Put("/articles/" + id + "/progress", auth,
                                          nlohmann::json{{"block_index", i},
                                                         {"char_offset", 3},
                                                         {"percent", 0.5},
                                                         {"updated_at", 1700000000000 + i}}
                                              .dump(),
                                          "application/json");
                    }
                };
                const httplib::Result reply = send();
                // Latency is kept even for failed requests, which are also counted.
                samples[size_t(c)].push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (!reply || reply->status != 200) {
                    ++failures[size_t(c)];
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Set only after the sleep; join then waits for each thread to finish its current request.
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<double> all;
    Round round;
    for (int c = 0; c < clients; ++c) {
        all.insert(all.end(), samples[size_t(c)].begin(), samples[size_t(c)].end());
        round.failures += failures[size_t(c)];
    }
    std::sort(all.begin(), all.end());
    // Divides by the planned seconds, e.g. 40000 requests in 5 s gives 8000 req/s; p99 for 40000
    // samples is index floor(0.99 × 39999) = 39599.
    round.requestsPerSecond = double(all.size()) / seconds;
    round.p50 = all.empty() ? 0 : all[all.size() / 2];
    round.p99 = all.empty() ? 0 : all[size_t(0.99 * double(all.size() - 1))];
    return round;
}

void print(const char* name, const Round& round) {
    std::printf("%-10s %8.0f req/s   p50 %6.2f ms   p99 %7.2f ms   failures %d\n", name,
                round.requestsPerSecond, round.p50, round.p99, round.failures);
}

// Averages rate, p50 and p99 across rounds, so its p99 is a mean of per-round p99s, not one over
// all samples; failures are summed.
Round mean(const std::vector<Round>& rounds) {
    Round out;
    for (const Round& r : rounds) {
        out.requestsPerSecond += r.requestsPerSecond / double(rounds.size());
        out.p50 += r.p50 / double(rounds.size());
        out.p99 += r.p99 / double(rounds.size());
        out.failures += r.failures;
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // An empty path means only this build is measured.
    const QString baseline = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int clients = argc > 2 ? std::atoi(argv[2]) : 16;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 5.0;

    // Holds each server's process, prepared account and rounds; a baseline, when given, is pushed
    // first so it sits at index 0.
    struct Server {
        const char* name;
        std::unique_ptr<ServerProcess> process;
        Target target;
        std::vector<Round> rounds;
    };
    std::vector<Server> servers;
    if (!baseline.isEmpty()) {
        servers.push_back({"baseline",
                           std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")},
                                                           QString(), baseline),
                           {},
                           {}});
    }
    servers.push_back({"this build",
                       std::make_unique<ServerProcess>(QStringList{QStringLiteral("--dev")}),
                       {},
                       {}});
    // Every server is started and prepared before any round, so all of them run during every
    // measurement.
    for (Server& server : servers) {
        QFile settings(server.process->dataDir() + QStringLiteral("/settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"conversion_workers": 0})");
        settings.close();
        if (!server.process->start()) {
            std::fprintf(stderr, "%s did not start:\n%s\n", server.name,
                         qPrintable(server.process->log()));
            return 1;
        }
        server.target = prepare(server.process->port());
        if (server.target.articles.empty()) {
            std::fprintf(stderr, "%s: could not prepare the account\n", server.name);
            return 1;
        }
    }
    std::printf("%d clients, kept-alive connections, rounds of %.1f s, alternating\n", clients,
                seconds);
    // Three rounds alternate between the servers, so slow drift in the machine falls on each
    // alike.
    for (int round = 0; round < 3; ++round) {
        for (Server& server : servers) {
            server.rounds.push_back(
                measure(server.process->port(), server.target, clients, seconds));
            print(server.name, server.rounds.back());
        }
    }
    std::printf("mean of the rounds:\n");
    for (Server& server : servers) {
        print(server.name, mean(server.rounds));
    }
    // Ratios only when a baseline was run; e.g. 8800 against 8000 req/s gives 1.10 x, and a p99
    // ratio below 1 means a shorter tail.
    if (servers.size() == 2) {
        const Round before = mean(servers[0].rounds);
        const Round after = mean(servers[1].rounds);
        std::printf("this build against the baseline: %.2f x requests/s, %.2f x p99\n",
                    after.requestsPerSecond / before.requestsPerSecond, after.p99 / before.p99);
    }
    return 0;
}
