// Export of a work to Word and PDF: a work of 100 excerpts (half of them commented) from 20
// articles, exported through the running server, against the same pandoc command run by hand
// on the same input in the same run. The difference is the server's own share: reading the
// records, writing the document tree, starting the converter under its limits, answering.
//
//   build/default/bench/bench_export [runs]
#include "export/export_runner.h"
#include "export/work_export.h"
#include "support/server_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using sorvel::server::Json;

// Wall time on the monotonic clock, in seconds as a double, so a change of the system clock during
// a run cannot skew a sample.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// getrusage with RUSAGE_CHILDREN only counts children that have ended and been waited for, and the
// total only grows, so callers take the difference across one pandoc run rather than reading it
// once.
double childCpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Seconds and microseconds are summed apart; the microsecond sum may pass one million, which
    // the division by 1e6 still turns into the right fraction.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes the samples by value and sorts the copy; for an even count it returns the upper middle,
// e.g. {1, 2, 3, 4} gives index 2, so 3. Callers must pass at least one sample; the logged series
// are checked for emptiness before they get here.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Ten names, indexed modulo 10 when authors are built.
const char* const kFamilies[] = {"Silva",  "Souza",        "Lima", "Zeileis", "Hothorn",
                                 "Leisch", "Eddelbuettel", "Genz", "Bretz",   "Pereira"};

// Every seventh passage (0, 7, 14, ...) also gets dollar signs, an angle-bracket tag, a link and a
// line break, so the export has to carry markup-like text and newlines through to the document.
std::string sentence(int i) {
    std::string text = "Passage " + std::to_string(i) +
                       ": the estimators remain consistent under heteroskedasticity of unknown "
                       "form, and the sandwich covariance gives valid inference when the "
                       "model is misspecified in its variance but right in its mean.";
    if (i % 7 == 0) {
        text += " With symbols: $$x$$ <tag> [link](file:///x) and a second line.\nSecond line.";
    }
    return text;
}

} // namespace

// Builds the work over HTTP on a fresh server, rebuilds the same export input locally from the
// records read back, then per format times pandoc by hand and the server's export alternately and
// compares their medians.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A count that atoi cannot read gives 0 and is raised to 1; without an argument there are 5
    // runs.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int kArticles = 20;
    constexpr int kExcerpts = 100;

    // Conversion is paused: the articles only need their bibliographic data.
    ServerProcess server({QStringLiteral("--dev")});
    {
        // Written into the data folder before start(), so the server finds the setting when it
        // starts.
        QFile settings(server.dataDir() + QStringLiteral("/settings.json"));
        settings.open(QIODevice::WriteOnly);
        settings.write(R"({"conversion_workers": 0})");
    }
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.log()));
        return 1;
    }
    // Keep-alive reuses one connection for every request; the 300 s read timeout gives a slow PDF
    // export time to answer.
    httplib::Client client("127.0.0.1", server.port());
    client.set_keep_alive(true);
    client.set_read_timeout(300);
    // The account is registered and then logged in with the same credentials; only the login
    // answer's access_token is used, as a bearer header on every later request.
    client.Post(
        "/auth/register",
        R"({"email":"bench@example.org","password":"benchmark password","name":"Bench","accepted_terms":true,"locale":"pt"})",
        "application/json");
    auto login = client.Post("/auth/login",
                             R"({"email":"bench@example.org","password":"benchmark password"})",
                             "application/json");
    const std::string token = nlohmann::json::parse(login->body)["access_token"];
    const httplib::Headers headers = {{"Authorization", "Bearer " + token}};

    std::vector<std::string> articleIds;
    for (int i = 0; i < kArticles; ++i) {
        // A minimal PDF-shaped body: header, a comment carrying the index so each upload differs,
        // 500 filler bytes and the end marker.
        const std::string pdf = "%PDF-1.4\n% export benchmark article " + std::to_string(i) + "\n" +
                                std::string(500, 'x') + "\n%%EOF\n";
        httplib::MultipartFormDataItems items = {
            {"file", pdf, "article-" + std::to_string(i) + ".pdf", "application/octet-stream"}};
        auto res = client.Post("/articles", headers, items);
        // An upload must answer 201; any other answer or no answer ends the benchmark with exit
        // code 1.
        if (!res || res->status != 201) {
            std::fprintf(stderr, "upload %d failed\n", i);
            return 1;
        }
        const std::string id = nlohmann::json::parse(res->body)["id"];
        articleIds.push_back(id);
        // Numeric fields follow the index, e.g. i = 3 gives volume "13", issue "4" (1 + 3 % 4) and
        // page "4-23".
        nlohmann::json csl = {
            {"type", "article-journal"},
            {"title", "A study of robust covariance estimation, part " + std::to_string(i + 1)},
            {"container-title", "Journal of Statistical Software"},
            {"volume", std::to_string(10 + i)},
            {"issue", std::to_string(1 + i % 4)},
            {"page", std::to_string(1 + i) + "-" + std::to_string(20 + i)},
            {"_replace", true}};
        // Some articles with one author, some with several, some with none (incomplete).
        if (i % 5 != 4) {
            nlohmann::json authors = nlohmann::json::array();
            // The article has i % 4 + 1 authors taken from the name list at consecutive indexes,
            // e.g. i = 6 gives three authors, Eddelbuettel, Genz and Bretz, issued 1996. Articles
            // 4, 9, 14 and 19 skip this block and get neither authors nor a date.
            for (int a = 0; a <= i % 4; ++a) {
                authors.push_back({{"family", kFamilies[(i + a) % 10]}, {"given", "Ana"}});
            }
            csl["author"] = authors;
            csl["issued"] = {{"date-parts", {{1990 + i}}}};
        }
        // The CSL replace must answer 200, or the run stops.
        res = client.Put("/articles/" + id + "/csl", headers, csl.dump(), "application/json");
        if (!res || res->status != 200) {
            std::fprintf(stderr, "csl %d failed\n", i);
            return 1;
        }
    }
    // The work record carries the ABNT style that the header line printed later names.
    const std::string workId = "bench-work";
    client.Put("/annotations/work/" + workId, headers,
               nlohmann::json{{"id", workId},
                              {"name", "Revisão sistemática"},
                              {"style", "abnt"},
                              {"updated_at", 1},
                              {"deleted", false}}
                   .dump(),
               "application/json");
    // Excerpt i belongs to article i % 20, so each article gets five excerpts. Odd indexes get a
    // comment and even ones a null, so 50 of the 100 are commented. Excerpt i is anchored to block
    // i, offsets 0 to 200.
    for (int i = 0; i < kExcerpts; ++i) {
        const std::string id = "bench-excerpt-" + std::to_string(i);
        nlohmann::json excerpt = {
            {"id", id},
            {"work_id", workId},
            {"article_id", articleIds[size_t(i % kArticles)]},
            {"anchor",
             {{"start_block", i}, {"start_offset", 0}, {"end_block", i}, {"end_offset", 200}}},
            {"text", sentence(i)},
            {"comment", i % 2 ? nlohmann::json("A comment on passage " + std::to_string(i) +
                                               ", to check against the second article.")
                              : nlohmann::json(nullptr)},
            {"source", nlohmann::json::object()},
            {"created_at", 1000 + i},
            {"updated_at", 1000 + i},
            {"deleted", false}};
        // Every excerpt PUT must answer 200.
        auto res =
            client.Put("/annotations/excerpt/" + id, headers, excerpt.dump(), "application/json");
        if (!res || res->status != 200) {
            std::fprintf(stderr, "excerpt %d failed\n", i);
            return 1;
        }
    }

    // The same input the server builds, from the same records read back over HTTP.
    auto annotations = client.Get("/annotations?since=0", headers);
    // The article list supplies the titles, file names and CSL that the locally built input needs.
    auto articles = client.Get("/articles", headers);
    Json work;
    std::vector<Json> excerpts;
    // Excerpts of other works are skipped. Only the work record whose id matches is kept as the
    // work. Records of other kinds and other works fall through both branches and are ignored.
    const Json pulled = Json::parse(annotations->body);
    for (const Json& item : pulled["items"]) {
        if (item["kind"] == "excerpt" && item["work_id"] != workId) {
            continue;
        }
        if (item["kind"] == "work" && item["id"] == workId) {
            work = item;
        } else if (item["kind"] == "excerpt") {
            excerpts.push_back(item);
        }
    }
    sorvel::server::ExportInput input =
        sorvel::server::exportInputFromRecords(work, excerpts, true);
    // Each article is keyed by its id, with a display title built from its title when that is a
    // string, else from the file name alone.
    const Json library = Json::parse(articles->body);
    for (const Json& article : library) {
        sorvel::server::ExportArticle known;
        known.title = sorvel::server::articleDisplayTitle(
            article["title"].is_string() ? std::optional(article["title"].get<std::string>())
                                         : std::nullopt,
            article["filename"].get<std::string>());
        known.csl = article["csl"];
        input.articles.emplace(article["id"].get<std::string>(), known);
    }
    QTemporaryDir scratch;
    // The pandoc API version is asked once and reused for both formats' files.
    const Json apiVersion = sorvel::server::pandocApiVersion(scratch.path().toStdString(), {});
    // If the read-back records do not give exactly 100 excerpts and 20 articles, the hand-run
    // input would differ from the work being exported, so the timings would not compare.
    if (input.excerpts.size() != size_t(kExcerpts) || input.articles.size() != size_t(kArticles)) {
        std::fprintf(stderr, "the records read back are not the work's\n");
        return 1;
    }

    std::printf("Export of a work: %d excerpts from %d articles, ABNT, comments, %d runs each\n",
                kExcerpts, kArticles, runs);
    bool withinTarget = true;
    for (const auto format :
         {sorvel::server::ExportFormat::docx, sorvel::server::ExportFormat::pdf}) {
        const char* name = sorvel::server::exportFormatName(format);
        // Each format writes into its own subfolder of the scratch folder, named after the format.
        const std::string dir = scratch.filePath(QString::fromLatin1(name)).toStdString();
        std::filesystem::create_directories(dir);
        // The folder receives the files built from the same input, so pandoc by hand reads what
        // the server's converter would.
        sorvel::server::writeExportFolder(dir, format,
                                          sorvel::server::buildExportFiles(input, apiVersion));
        std::vector<std::string> args = sorvel::server::pandocArguments(format, input.style);
        QStringList arguments;
        // Element 0 is not passed; the program is started below by the name pandoc and gets only
        // the remaining arguments.
        for (size_t i = 1; i < args.size(); ++i) {
            arguments << QString::fromStdString(args[i]);
        }
        const std::string path = "/works/" + workId + "/export?comments=1&format=" + name;

        // One of each first: pandoc's and the fonts' caches warm, the server's version check
        // done.
        auto warm = client.Get(path, headers);
        // The warm-up answer must be 200. On failure its body, or "no answer", is printed before
        // exiting.
        if (!warm || warm->status != 200) {
            std::fprintf(stderr, "export to %s failed: %s\n", name,
                         warm ? warm->body.c_str() : "no answer");
            return 1;
        }
        std::vector<double> byHand;
        std::vector<double> served;
        double handCpu = 0;
        size_t bytes = 0;
        for (int run = 0; run < runs; ++run) {
            // Alternate, so that both see the same machine load.
            QProcess pandoc;
            pandoc.setWorkingDirectory(QString::fromStdString(dir));
            // Sampling child CPU just before start and just after waitForFinished captures this
            // pandoc alone, since it has been reaped by then.
            const double cpuBefore = childCpuSeconds();
            auto start = Clock::now();
            pandoc.start(QStringLiteral("pandoc"), arguments);
            // Waits at most 300000 ms, five minutes, for pandoc to finish.
            pandoc.waitForFinished(300000);
            byHand.push_back(secondsSince(start));
            // CPU is summed over the runs and divided by the run count when printed.
            handCpu += childCpuSeconds() - cpuBefore;
            if (pandoc.exitCode() != 0) {
                std::fprintf(stderr, "pandoc by hand failed: %s\n",
                             pandoc.readAllStandardError().constData());
                return 1;
            }

            // The served time includes the HTTP round trip and the transfer of the document, not
            // only the server's work.
            start = Clock::now();
            auto res = client.Get(path, headers);
            served.push_back(secondsSince(start));
            if (!res || res->status != 200) {
                std::fprintf(stderr, "export to %s failed\n", name);
                return 1;
            }
            // Only the size of the last answer is kept for the report.
            bytes = res->body.size();
        }
        const double hand = median(byHand);
        const double throughServer = median(served);
        // Example: 2.0 s by hand and 2.6 s served gives 1.30, within the 1.5 target. A single
        // format over the target makes the final verdict fail.
        const double ratio = throughServer / hand;
        withinTarget = withinTarget && ratio <= 1.5;
        // The server logs how long its converter ran: the rest is its own share.
        std::vector<double> inServer;
        std::vector<double> cpuInServer;
        // Matches the server's log line for this format and captures total milliseconds and CPU
        // milliseconds, which are converted to seconds.
        const QRegularExpression logged(QStringLiteral("exported a work of \\d+ excerpts to ") +
                                        QLatin1String(name) +
                                        QStringLiteral(" in (\\d+) ms \\((\\d+) ms of CPU"));
        // The whole log is scanned, so the warm-up export is counted along with the timed runs.
        for (auto match = logged.globalMatch(server.log()); match.hasNext();) {
            const auto found = match.next();
            inServer.push_back(found.captured(1).toDouble() / 1000);
            cpuInServer.push_back(found.captured(2).toDouble() / 1000);
        }
        // If no log line matched, the converter figures print as 0.0 rather than taking a median
        // of nothing.
        std::printf("%-4s  pandoc by hand %5.2f s (%.2f s CPU)  through the server %5.2f s "
                    "= %.2f x by hand (target <= 1.5 x); its converter %5.2f s (%.2f s CPU); "
                    "%zu bytes\n",
                    name, hand, handCpu / runs, throughServer, ratio,
                    inServer.empty() ? 0.0 : median(inServer),
                    cpuInServer.empty() ? 0.0 : median(cpuInServer), bytes);
    }
    // The verdict is only printed; the exit code is 0 either way.
    std::printf("%s\n", withinTarget ? "within target" : "OVER TARGET");
    return 0;
}
