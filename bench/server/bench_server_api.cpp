// Latency of the library server with a big account: 1,000 articles and 20,000 annotations.
// Measures GET /articles and GET /annotations?since=0, and 200 annotation writes sent at once
// over 8 connections. Every figure is also given against GET /health measured in the same run.
//
//   build/default/bench/bench_server_api [articles] [annotations]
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

// Elapsed milliseconds on the steady clock, as a fraction.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Summary of one set of timings, filled by stats().
struct Stats {
    double p50 = 0;
    double p90 = 0;
    double p99 = 0;
    double max = 0;
};

// Sorts a copy and picks percentiles by index floor(q × (n − 1)): with 200 samples p50 is index
// 99, p90 index 179 and p99 index 197; max is the last element.
Stats stats(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    auto at = [&samples](double q) { return samples[size_t(q * double(samples.size() - 1))]; };
    return {at(0.5), at(0.9), at(0.99), samples.back()};
}

httplib::Headers auth(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
}

// Builds one highlight record: id h<i>, article a<i mod 1000>, a span in block i mod 50, and
// timestamps that grow with i so no two records share one.
std::string annotationBody(int i) {
    nlohmann::json record = {
        {"id", "h" + std::to_string(i)},
        {"article_id", "a" + std::to_string(i % 1000)},
        {"anchor",
         {{"start_block", i % 50}, {"start_offset", 3}, {"end_block", i % 50}, {"end_offset", 40}}},
        {"text", "a highlighted passage of some length, as readers make them"},
        {"created_at", 1700000000000 + i},
        {"updated_at", 1700000000000 + i},
        {"deleted", false}};
    return record.dump();
}

// Times count GETs of one path on the given connection, exiting on any failure; bytes, when given,
// receives the body size of the last response.
std::vector<double> timeRequests(httplib::Client& client, const std::string& path,
                                 const httplib::Headers& headers, int count, size_t* bytes) {
    // The body goes into one reused buffer, so the client's own memory handling stays out of
    // the figures as far as possible.
    static std::string body;
    // Reserved at 16 MiB on the first call; later calls find the capacity already there. Being
    // static, the buffer is shared by every call, and only the main thread makes them.
    body.reserve(16 * 1024 * 1024);
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        body.clear();
        int status = 0;
        const auto start = Clock::now();
        // The response handler records the status; the content receiver appends each chunk to the
        // buffer without capturing anything, which the static allows.
        auto res = client.Get(
            path, headers,
            [&status](const httplib::Response& response) {
                status = response.status;
                return true;
            },
            [](const char* data, size_t size) {
                body.append(data, size);
                return true;
            });
        // The sample is kept even for a failed request, but a failure ends the process right
        // after.
        samples.push_back(msSince(start));
        if (!res || status != 200) {
            std::fprintf(stderr, "GET %s failed\n", path.c_str());
            std::exit(1);
        }
        if (bytes) {
            *bytes = body.size();
        }
    }
    return samples;
}

// One line per endpoint, with p50 also as a multiple of the /health median, e.g. 1.2 ms against
// 0.1 ms prints 12.0 x.
void print(const char* what, const Stats& s, double baseline) {
    std::printf("%-44s p50 %7.2f ms  p90 %7.2f ms  p99 %7.2f ms  (p50 = %6.1f x baseline)\n", what,
                s.p50, s.p90, s.p99, s.p50 / baseline);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int articles = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int annotations = argc > 2 ? std::atoi(argv[2]) : 20000;

    // Conversion is paused so that it does not compete with the requests measured here.
    ServerProcess server({QStringLiteral("--dev")});
    {
        QFile settings(server.dataDir() + QStringLiteral("/settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"conversion_workers": 0})");
    }
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.log()));
        return 1;
    }
    const int port = server.port();
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    // The register reply is not checked; the login's access token authorizes every later request.
    client.Post(
        "/auth/register",
        R"({"email":"bench@example.org","password":"benchmark password","name":"Bench","accepted_terms":true})",
        "application/json");
    auto login = client.Post("/auth/login",
                             R"({"email":"bench@example.org","password":"benchmark password"})",
                             "application/json");
    const std::string token = nlohmann::json::parse(login->body)["access_token"];
    const auto headers = auth(token);

    std::printf("sorvel-server API benchmark: %d articles, %d annotations, loopback\n", articles,
                annotations);
    auto start = Clock::now();
    for (int i = 0; i < articles; ++i) {
        // Each upload carries its index in the PDF text, so no two files have the same bytes, plus
        // 2000 bytes of filler.
        std::string pdf = "%PDF-1.4\n% benchmark article " + std::to_string(i) + "\n";
        pdf += std::string(2000, 'x') + "\n%%EOF\n";
        httplib::MultipartFormDataItems items = {
            {"file", pdf, "bench-" + std::to_string(i) + ".pdf", "application/octet-stream"}};
        auto res = client.Post("/articles", headers, items);
        // Only 201 counts as a successful upload.
        if (!res || res->status != 201) {
            std::fprintf(stderr, "upload %d failed\n", i);
            return 1;
        }
    }
    const double uploadMs = msSince(start);

    start = Clock::now();
    {
        // Four writer threads share one atomic counter: next++ hands each index to exactly one
        // thread, so every annotation from 0 to annotations − 1 is written once.
        std::vector<std::thread> writers;
        std::atomic<int> next{0};
        for (int t = 0; t < 4; ++t) {
            writers.emplace_back([&] {
                // Each thread opens its own connection; the shared headers are only read.
                httplib::Client c("127.0.0.1", port);
                c.set_keep_alive(true);
                c.set_tcp_nodelay(true);
                for (int i = next++; i < annotations; i = next++) {
                    auto res = c.Put("/annotations/highlight/h" + std::to_string(i), headers,
                                     annotationBody(i), "application/json");
                    if (!res || res->status != 200) {
                        std::fprintf(stderr, "annotation %d failed\n", i);
                        std::exit(1);
                    }
                }
            });
        }
        for (auto& t : writers) {
            t.join();
        }
    }
    const double fillMs = msSince(start);
    std::printf("filling: %d uploads in %.0f ms (%.2f ms each), %d annotation PUTs over 4 "
                "connections in %.0f ms\n\n",
                articles, uploadMs, uploadMs / articles, annotations, fillMs);

    // 300 unauthenticated /health calls form the baseline that every later p50 is divided by.
    const Stats health = stats(timeRequests(client, "/health", {}, 300, nullptr));
    std::printf("%-44s p50 %7.2f ms  p90 %7.2f ms  p99 %7.2f ms\n", "baseline GET /health",
                health.p50, health.p90, health.p99);
    const Stats me = stats(timeRequests(client, "/me", headers, 200, nullptr));
    print("GET /me (session check + profile)", me, health.p50);
    size_t listBytes = 0;
    // listBytes ends up as the size of the last /articles body, shown in KiB by integer division
    // by 1024.
    const Stats list = stats(timeRequests(client, "/articles", headers, 60, &listBytes));
    print(("GET /articles (" + std::to_string(listBytes / 1024) + " KiB)").c_str(), list,
          health.p50);
    size_t annBytes = 0;
    const Stats pull = stats(timeRequests(client, "/annotations?since=0", headers, 30, &annBytes));
    print(("GET /annotations?since=0 (" + std::to_string(annBytes / 1024) + " KiB)").c_str(), pull,
          health.p50);
    // since is the fill count minus 10, e.g. 19990 with the default 20000, the point the label
    // calls rev-10.
    const Stats tail = stats(timeRequests(
        client, "/annotations?since=" + std::to_string(annotations - 10), headers, 200, nullptr));
    print("GET /annotations?since=<rev-10>", tail, health.p50);

    // 200 writes at once over 8 connections.
    std::vector<double> samples(200);
    std::atomic<int> next{0};
    start = Clock::now();
    {
        std::vector<std::thread> senders;
        for (int t = 0; t < 8; ++t) {
            // Eight threads over one counter, each with its own kept-alive connection, so up to
            // eight writes are in flight at once.
            senders.emplace_back([&] {
                httplib::Client c("127.0.0.1", port);
                c.set_keep_alive(true);
                c.set_tcp_nodelay(true);
                for (int i = next++; i < 200; i = next++) {
                    const auto begin = Clock::now();
                    auto res = c.Put("/annotations/highlight/h" + std::to_string(annotations + i),
                                     headers, annotationBody(annotations + i), "application/json");
                    // Measured before the status check, so the slot is filled even if the run then
                    // exits.
                    samples[size_t(i)] = msSince(begin);
                    if (!res || res->status != 200) {
                        std::fprintf(stderr, "burst write %d failed: %s %s\n", i,
                                     res ? std::to_string(res->status).c_str()
                                         : httplib::to_string(res.error()).c_str(),
                                     res ? res->body.c_str() : "");
                        std::exit(1);
                    }
                }
            });
        }
        for (auto& t : senders) {
            t.join();
        }
    }
    const double burstMs = msSince(start);
    print("PUT /annotations (200 at once, 8 connections)", stats(samples), health.p50);
    // Throughput is 200 / (burst ms / 1000), e.g. 250 ms gives 800 writes/s.
    std::printf("  whole burst %.1f ms = %.0f writes/s, slowest write %.1f ms\n", burstMs,
                200.0 / (burstMs / 1000.0), stats(samples).max);

    // The server's own view (from its request log: routing to the last byte written).
    for (const char* what : {"GET /articles 200", "GET /annotations 200"}) {
        std::vector<double> serverMs;
        // Every log line containing the method, path and status text counts; its second-to-last
        // space-separated field is read as the server's milliseconds.
        for (const QString& line : server.log().split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String(what))) {
                serverMs.push_back(line.section(QLatin1Char(' '), -2, -2).toDouble());
            }
        }
        // Prints nothing for a path with no matching log line, which also keeps stats() off an
        // empty vector.
        if (!serverMs.empty()) {
            const Stats s = stats(serverMs);
            std::printf("server side %-32s p50 %7.2f ms  p90 %7.2f ms\n", what, s.p50, s.p90);
        }
    }
    return 0;
}
