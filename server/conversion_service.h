#pragma once

#include "context.h"
#include "conversion/ocr.h"
#include "conversion_queue.h"
#include "search/metadata_lookup.h"

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sorvel::server {

// Converts queued articles with a small pool of workers. Each conversion runs in a child
// process (this program with --convert-pdf) under limits on memory and CPU time and a
// wall-clock time limit, so a hostile or broken PDF ends as "error", never as a crash or a
// hung worker. Results are moved into the article's folder only if the article still exists.
class ConversionService : public ConversionQueue {
public:
    ConversionService(ServerContext& ctx, std::string executable);
    ~ConversionService() override;
    ConversionService(const ConversionService&) = delete;
    ConversionService& operator=(const ConversionService&) = delete;

    // Queues what an earlier run left unfinished and starts the workers.
    void start();
    // Ends running conversions (their articles wait in "queued" for the next start) and joins
    // the workers; safe to call more than once and from more than one thread.
    void stop();

    void enqueue(const std::string& accountId, const std::string& articleId) override;
    // Converts every ready article again, behind the other conversions: each stays readable
    // with its old content until its new one replaces it (a new conversion stamp, after which
    // clients place their highlights again as after any reconversion); one that now fails keeps
    // its old content. Returns how many were queued.
    size_t reconvertAll();
    void cancel(const std::string& articleId) override;

private:
    struct Job {
        std::string accountId;
        std::string articleId;
        bool refresh = false; // a ready article converted again while it stays readable
    };

    void work();
    void convert(const Job& job);
    // Runs the converter; the error code, empty on success. `ocr` receives what OCR did.
    std::string runChild(const Job& job, const std::string& pdf, const std::string& outDir,
                         Json& ocr);
    void finish(const Job& job, const std::string& outDir, const std::string& error);
    // Completes the converter's "meta.json" from the bibliographic services.
    void completeMetadata(const std::string& outDir);

    ServerContext& m_ctx;
    std::string m_executable;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    std::set<std::string> m_waiting;
    std::map<std::string, pid_t> m_running;
    std::set<std::string> m_cancelled;
    bool m_stopping = false;
    std::mutex m_joinMutex;
    std::vector<std::thread> m_workers;
    MetadataLookup m_lookup;
    bool m_ocr = false; // enabled, and Tesseract is installed
};

// The converter's side of the child process: converts `pdf` into `outDir` and writes
// "result.json" there, reading pages without text by OCR as `ocr` allows within `timeLimit`
// seconds (0: no limit). Returns the process exit code.
int runConversionChild(const std::string& pdf, const std::string& outDir, const OcrOptions& ocr,
                       double timeLimit);

} // namespace sorvel::server
