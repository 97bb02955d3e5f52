/*
 * Converts uploaded PDFs in child processes driven by a small pool of worker threads. Articles
 * waiting for conversion sit in m_queue, and m_waiting holds their ids. A worker takes a job,
 * claims the article row, forks the converter executable under resource limits, polls it against a
 * deadline and reads its result.json. On success it completes the metadata through the lookup, and
 * finish then moves the files into the article folder and updates the row in one transaction.
 * m_mutex guards the queue, the waiting set, the running children (article id to pid), the
 * cancelled set and the stopping flag. stop kills the children and joins the workers.
 * runConversionChild is the child's side and writes the result.json the parent reads.
 */
#include "conversion_service.h"

#include "translation/translation_service.h"

#include "accounts.h"
#include "articles.h"
#include "conversion/converter.h"
#include "crypto.h"
#include "log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// English is used only when the locale is exactly "en", Portuguese otherwise. Any other code,
// "pdf_read_failed" included, gets the generic sentence.
std::string errorSentence(const std::string& code, const std::string& locale, int64_t ocrMaxPages) {
    const bool en = locale == "en";
    if (code == "pdf_no_selectable_text") {
        return en ? "PDF has no selectable text (scanned?)"
                  : "PDF sem texto selecionável (escaneado?)";
    }
    if (code == "pdf_no_text_found") {
        return en ? "No text could be read in the PDF, not even in its scanned pages"
                  : "Nenhum texto pôde ser lido no PDF, nem nas páginas escaneadas";
    }
    if (code == "pdf_scan_too_long") {
        const std::string n = std::to_string(ocrMaxPages);
        return en ? "The PDF has more than " + n + " scanned pages, the most this server reads"
                  : "O PDF tem mais de " + n + " páginas escaneadas, o máximo que este servidor lê";
    }
    if (code == "pdf_scan_too_slow") {
        return en ? "Reading the scanned pages took longer than this server allows"
                  : "A leitura das páginas escaneadas levou mais tempo do que este servidor "
                    "permite";
    }
    return en ? "Could not read the PDF" : "Não foi possível ler o PDF";
}

// What OCR did, for the server log: empty when it did not run.
std::string ocrSummary(const Json& ocr) {
    if (!ocr.is_object()) {
        return {};
    }
    char seconds[32];
    // A missing key reads as zero: 12.34 seconds prints as "12.3", and a confidence of 87.6 prints
    // as 88.
    std::snprintf(seconds, sizeof seconds, "%.1f", ocr.value("seconds", 0.0));
    std::string text = "; OCR read " + std::to_string(ocr.value("pages", 0)) + " pages in " +
                       seconds + " s, confidence " +
                       std::to_string(int(std::lround(ocr.value("confidence", 0.0))));
    auto pages = [](const Json& list) {
        std::string out;
        for (const Json& page : list) {
            // Entries that are not integers are skipped, so [3, "x", 7] gives "3, 7".
            if (page.is_number_integer()) {
                out += (out.empty() ? "" : ", ") + std::to_string(page.get<int>());
            }
        }
        return out;
    };
    const std::string turned = pages(ocr.value("turned_pages", Json::array()));
    if (!turned.empty()) {
        text += "; turned upright to be read, without pictures: page " + turned;
    }
    const std::string skipped = pages(ocr.value("skipped_pages", Json::array()));
    if (!skipped.empty()) {
        text += "; left out, out of time: page " + skipped;
    }
    return text;
}

// Replaces `target` (file or folder) by `source`.
void replacePath(const fs::path& source, const fs::path& target) {
    // A missing target is fine because removal errors are ignored. The rename takes no error code,
    // so a failed rename throws, and work() logs the exception.
    std::error_code ignored;
    fs::remove_all(target, ignored);
    fs::rename(source, target);
}

} // namespace

// OCR is decided once, here. It is on only when the settings enable it and ocrAvailable finds the
// languages. The log lines in start and the arguments in runChild both follow this decision.
ConversionService::ConversionService(ServerContext& ctx, std::string executable)
    : m_ctx(ctx), m_executable(std::move(executable)),
      m_lookup(ctx.settings.search, ctx.options.dev),
      m_ocr(ctx.settings.ocrEnabled && ocrAvailable(ctx.settings.ocrLanguages)) {}

ConversionService::~ConversionService() {
    stop();
}

void ConversionService::start() {
    // A conversion cut short by a stop starts again.
    m_ctx.db.prepare("UPDATE articles SET status = 'queued' WHERE status = 'converting'").run();
    // Articles waiting before this start, and those reset just above, are queued oldest first.
    auto pending = m_ctx.db.prepare(
        "SELECT account_id, id FROM articles WHERE status = 'queued' ORDER BY created_at");
    std::vector<Job> jobs;
    while (pending.next()) {
        jobs.push_back({pending.text(0), pending.text(1)});
    }
    for (const Job& job : jobs) {
        enqueue(job.accountId, job.articleId);
    }
    if (m_ocr) {
        logLine("scanned pages are read by OCR (Tesseract, " + m_ctx.settings.ocrLanguages +
                ", at most " + std::to_string(m_ctx.settings.ocrMaxPages) + " pages an article)");
    } else if (m_ctx.settings.ocrEnabled) {
        logLine("scanned pages cannot be read: OCR needs pdftoppm and tesseract with the "
                "languages " +
                m_ctx.settings.ocrLanguages + " installed");
    }
    // The worker count is clamped to 0..4. With 0 workers nothing converts, and the articles stay
    // 'queued'.
    const int64_t workers = std::clamp<int64_t>(m_ctx.settings.conversionWorkers, 0, 4);
    for (int64_t i = 0; i < workers; ++i) {
        m_workers.emplace_back([this] { work(); });
    }
}

void ConversionService::stop() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the lock so the workers' wait predicate sees it. Killing every
        // registered child makes each runChild loop reap its child promptly.
        m_stopping = true;
        for (const auto& [article, pid] : m_running) {
            ::kill(pid, SIGKILL);
        }
    }
    m_wake.notify_all();
    // Every caller returns only once the workers are gone.
    std::lock_guard joinLock(m_joinMutex);
    // stop can run twice, once explicitly and once from the destructor. Workers are joined under
    // m_joinMutex, and the second call then finds m_workers empty.
    for (std::thread& worker : m_workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    m_workers.clear();
}

void ConversionService::enqueue(const std::string& accountId, const std::string& articleId) {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled.erase(articleId);
        if (!m_waiting.insert(articleId).second) {
            // Waiting already, perhaps as a refresh: it becomes an ordinary conversion.
            for (Job& job : m_queue) {
                // Only this article's job loses its refresh mark, and it keeps its place in the
                // queue. convert will then require the row to be 'queued'.
                job.refresh = job.refresh && job.articleId != articleId;
            }
            return;
        }
        // Ahead of the refreshes: a new article does not wait for a whole library.
        const auto firstRefresh = std::find_if(m_queue.begin(), m_queue.end(),
                                               [](const Job& job) { return job.refresh; });
        // find_if returns end() when there is no refresh job, so ordinary jobs append and stay
        // first-in first-out among themselves.
        m_queue.insert(firstRefresh, Job{accountId, articleId, false});
    }
    m_wake.notify_one();
}

// Every 'ready' article is appended as a refresh job, oldest first, skipping ids already waiting.
// With 10 ready articles of which 2 are waiting, it returns 8.
size_t ConversionService::reconvertAll() {
    auto ready = m_ctx.db.prepare(
        "SELECT account_id, id FROM articles WHERE status = 'ready' ORDER BY created_at");
    std::vector<Job> jobs;
    while (ready.next()) {
        jobs.push_back({ready.text(0), ready.text(1), true});
    }
    size_t queued = 0;
    {
        std::lock_guard lock(m_mutex);
        for (Job& job : jobs) {
            if (m_waiting.insert(job.articleId).second) {
                m_queue.push_back(std::move(job));
                ++queued;
            }
        }
    }
    m_wake.notify_all();
    return queued;
}

void ConversionService::cancel(const std::string& articleId) {
    std::lock_guard lock(m_mutex);
    // Jobs are removed from the queue only when the id was in m_waiting, which keeps the two in
    // step.
    if (m_waiting.erase(articleId)) {
        m_queue.erase(
            std::remove_if(m_queue.begin(), m_queue.end(),
                           [&articleId](const Job& job) { return job.articleId == articleId; }),
            m_queue.end());
    }
    if (auto it = m_running.find(articleId); it != m_running.end()) {
        // The mark is set before the kill, so convert finds it once runChild returns and does not
        // call finish.
        m_cancelled.insert(articleId);
        ::kill(it->second, SIGKILL);
    }
}

void ConversionService::work() {
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // Stopping wins even with jobs left. Those articles are still 'queued' in the database
            // and are picked up at the next start.
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) {
                return;
            }
            job = m_queue.front();
            m_queue.pop_front();
            // The id leaves m_waiting as the job is taken, so enqueueing the same article while it
            // converts queues it once more.
            m_waiting.erase(job.articleId);
        }
        try {
            // Exceptions are logged so the worker thread keeps taking jobs.
            convert(job);
        } catch (const std::exception& error) {
            logLine(std::string("conversion failed unexpectedly: ") + error.what());
        }
    }
}

void ConversionService::convert(const Job& job) {
    // A refresh job leaves the row 'ready', so the article stays readable during the conversion.
    // An ordinary job claims the row by moving it from 'queued' to 'converting'.
    if (job.refresh) {
        auto status = m_ctx.db.prepare("SELECT status FROM articles WHERE id = ?1 AND "
                                       "account_id = ?2");
        status.with(job.articleId, job.accountId);
        if (!status.next() || status.text(0) != "ready") {
            return; // deleted, or reconverted by its reader meanwhile
        }
    } else {
        auto start = m_ctx.db.prepare("UPDATE articles SET status = 'converting' WHERE id = ?1 "
                                      "AND account_id = ?2 AND status = 'queued'");
        start.with(job.articleId, job.accountId);
        start.run();
        if (m_ctx.db.changes() == 0) {
            return; // deleted, or converted meanwhile
        }
    }
    const fs::path pdf = m_ctx.articleDir(job.accountId, job.articleId) / "original.pdf";
    // The random token keeps two conversions of the same article apart in separate folders.
    const fs::path out = m_ctx.tempDir() / ("convert-" + job.articleId + "-" + randomToken(6));
    std::error_code ignored;
    fs::create_directories(out, ignored);
    const auto started = std::chrono::steady_clock::now();
    Json ocr;
    // runChild returns an empty string on success and an error code otherwise. It fills `ocr` from
    // result.json.
    std::string error = runChild(job, pdf.string(), out.string(), ocr);
    if (error.empty()) {
        // The metadata lookup rewrites meta.json in the temporary folder before finish reads it.
        completeMetadata(out.string());
    }
    bool cancelled = false;
    bool stopping = false;
    {
        std::lock_guard lock(m_mutex);
        // Erasing the mark consumes the cancellation, so a later conversion of the article is not
        // dropped.
        cancelled = m_cancelled.erase(job.articleId) > 0;
        stopping = m_stopping;
    }
    if (stopping && job.refresh) {
        // Cut short by the server stopping: the article keeps its old content.
    } else if (stopping) {
        // Cut short by the server stopping: the article waits for the next start.
        m_ctx.db
            .prepare("UPDATE articles SET status = 'queued' WHERE id = ?1 AND account_id = ?2 "
                     "AND status = 'converting'")
            .with(job.articleId, job.accountId)
            .run();
    } else if (!cancelled) {
        finish(job, out.string(), error);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count();
        logLine("converted an article in " + std::to_string(int(ms)) + " ms" +
                (error.empty() ? "" : " (" + error + ")") + ocrSummary(ocr));
    }
    // The temporary folder is removed in every branch. On success, finish has already moved the
    // kept files out of it.
    fs::remove_all(out, ignored);
}

std::string ConversionService::runChild(const Job& job, const std::string& pdf,
                                        const std::string& outDir, Json& ocr) {
    // The child's standard output and error go to this log inside the temporary folder.
    const std::string log = outDir + "/convert.log";
    // The timeout is at least 0.01 s, so a setting of 0 becomes 0.01.
    const double timeout = std::max(0.01, double(m_ctx.settings.conversionTimeoutSeconds));
    std::vector<std::string> args = {m_executable,   "--convert-pdf",        pdf, "--out", outDir,
                                     "--time-limit", std::to_string(timeout)};
    if (m_ocr) {
        args.insert(args.end(),
                    {"--ocr-languages", m_ctx.settings.ocrLanguages, "--ocr-max-pages",
                     std::to_string(std::min<int64_t>(m_ctx.settings.ocrMaxPages, 1'000'000)),
                     "--ocr-page-seconds",
                     std::to_string(std::max(0.1, m_ctx.settings.ocrPageTimeoutSeconds))});
    } else {
        args.emplace_back("--no-ocr");
    }
    // argv is built before the fork so the child does no allocation. Its pointers point into
    // `args`, which stays alive through execv.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // The memory limit is at least 16 MB; a setting of 512 gives 536870912 bytes of address space.
    const rlim_t memory =
        rlim_t(std::max<int64_t>(16, m_ctx.settings.conversionMemoryMb)) * 1024 * 1024;
    // The CPU limit is the timeout rounded up plus 5 s, with a hard limit 2 s higher: 60 s gives
    // 65 and 67. The wall-clock deadline below normally fires first.
    const rlim_t cpu = rlim_t(std::ceil(timeout)) + 5;

    const pid_t pid = ::fork();
    if (pid < 0) {
        return "pdf_read_failed";
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        sigset_t none;
        sigemptyset(&none);
        // The signal mask survives fork and exec, so it is cleared to start the converter with no
        // blocked signals.
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // The converter does not outlive the server.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        struct rlimit limit;
#if !defined(__SANITIZE_ADDRESS__)
        // The address-space limit is left out in AddressSanitizer builds, which reserve large
        // amounts of virtual memory.
        limit.rlim_cur = limit.rlim_max = memory;
        setrlimit(RLIMIT_AS, &limit);
#else
        (void)memory;
#endif
        limit.rlim_cur = cpu;
        limit.rlim_max = cpu + 2;
        setrlimit(RLIMIT_CPU, &limit);
        limit.rlim_cur = limit.rlim_max = 0;
        // The limits also turn off core dumps and cap each written file at 1 GiB, and the child
        // runs at niceness 10.
        setrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max = rlim_t(1024) * 1024 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        setpriority(PRIO_PROCESS, 0, 10);
        const int devNull = ::open("/dev/null", O_RDONLY);
        const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If an open fails, that descriptor stays as inherited.
        if (devNull >= 0) {
            ::dup2(devNull, 0);
        }
        if (logFd >= 0) {
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
        }
        // Nothing of the server (sockets, the database) is handed to the converter.
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    {
        std::lock_guard lock(m_mutex);
        // The child is registered only after the fork, so stop and cancel can kill it from here
        // on. The check in the loop below covers the gap.
        m_running[job.articleId] = pid;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int status = 0;
    bool timedOut = false;
    while (true) {
        // The child is polled every 20 ms without blocking so the deadline and m_stopping are
        // checked. An interrupted wait is retried.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        {
            // A stop that came between the fork and the registration above.
            std::lock_guard lock(m_mutex);
            if (m_stopping) {
                ::kill(pid, SIGKILL);
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    {
        std::lock_guard lock(m_mutex);
        m_running.erase(job.articleId);
    }
    if (timedOut) {
        logLine("a conversion ran out of time and was stopped");
        return "pdf_read_failed";
    }
    // A child killed by a signal (cancel, stop, CPU limit) or exiting non-zero, such as 127 when
    // execv fails, counts as "pdf_read_failed".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "pdf_read_failed";
    }
    const auto result = readFile(fs::path(outDir) / "result.json");
    // The parse does not throw. A missing or malformed file yields a value that is not an object.
    const Json json = result ? Json::parse(*result, nullptr, false) : Json();
    if (!json.is_object()) {
        return "pdf_read_failed";
    }
    if (json.contains("ocr") && json["ocr"].is_object()) {
        ocr = json["ocr"];
    }
    if (json.contains("error") && json["error"].is_string()) {
        const std::string code = json["error"];
        // Only the four codes errorSentence words specifically pass through; any other becomes
        // "pdf_read_failed".
        return code == "pdf_no_selectable_text" || code == "pdf_no_text_found" ||
                       code == "pdf_scan_too_long" || code == "pdf_scan_too_slow"
                   ? code
                   : "pdf_read_failed";
    }
    return {};
}

void ConversionService::completeMetadata(const std::string& outDir) {
    if (!m_lookup.enabled()) {
        return;
    }
    const fs::path file = fs::path(outDir) / "meta.json";
    const auto text = readFile(file);
    Json meta = text ? Json::parse(*text, nullptr, false) : Json();
    if (!meta.is_object()) {
        return; // finish() reports the conversion as failed
    }
    m_lookup.complete(meta);
    // The replace handler substitutes invalid UTF-8 in looked-up strings instead of throwing.
    writeFileAtomically(file, meta.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void ConversionService::finish(const Job& job, const std::string& outDir,
                               const std::string& error) {
    const fs::path out(outDir);
    const fs::path dir = m_ctx.articleDir(job.accountId, job.articleId);
    Json meta;
    if (error.empty()) {
        const auto text = readFile(out / "meta.json");
        meta = text ? Json::parse(*text, nullptr, false) : Json();
        // A success without a readable meta.json or a content.json is handled again as a failure.
        // The recursive call carries an error, so it skips this block.
        if (!meta.is_object() || !fs::exists(out / "content.json")) {
            finish(job, outDir, "pdf_read_failed");
            return;
        }
    }
    // Every database change below runs inside tx and takes effect at tx.commit.
    Database::Transaction tx(m_ctx.db);
    auto row = m_ctx.db.prepare("SELECT a.status, a.csl_user, a.csl_replace, a.converted_at, "
                                "c.locale FROM articles a JOIN accounts c ON c.id = a.account_id "
                                "WHERE a.id = ?1 AND a.account_id = ?2");
    row.with(job.articleId, job.accountId);
    // The expected status is 'ready' for a refresh job and 'converting' otherwise.
    if (!row.next() || row.text(0) != (job.refresh ? "ready" : "converting")) {
        return; // deleted (its files went with it) or handled elsewhere
    }
    // A NULL csl_user becomes an empty object. An unparsable one is replaced by an empty object
    // when passed to effectiveCsl below.
    const Json user = row.isNull(1) ? Json::object() : Json::parse(row.textView(1), nullptr, false);
    const bool replace = row.integer(2) != 0;
    const int64_t previous = row.optionalInteger(3).value_or(0);
    const std::string locale = row.text(4);
    // A failed refresh leaves both the row and the files as they were.
    if (!error.empty() && job.refresh) {
        logLine("an article converted again failed (" + error + "); it keeps its content");
        return;
    }
    if (!error.empty()) {
        m_ctx.db
            .prepare("UPDATE articles SET status = 'error', error = ?1, error_code = ?2 "
                     "WHERE id = ?3 AND account_id = ?4")
            .with(errorSentence(error, locale, m_ctx.settings.ocrMaxPages), error, job.articleId,
                  job.accountId)
            .run();
        tx.commit();
        return;
    }
    // The files are moved before the row is updated.
    replacePath(out / "content.json", dir / "content.json");
    replacePath(out / "assets", dir / "assets");
    std::optional<int64_t> coverAt;
    // The stamp is always later than the previous converted_at: a previous 1000 with a clock
    // reading 990 gives 1001.
    const int64_t stamp = std::max(nowMs(), previous + 1);
    if (fs::exists(out / "cover.jpg")) {
        replacePath(out / "cover.jpg", dir / "cover.jpg");
        coverAt = stamp;
    } else {
        std::error_code ignored;
        // A conversion without a cover removes the old one, and cover_at is stored as NULL.
        fs::remove(dir / "cover.jpg", ignored);
    }
    // What OCR did stays with the article's files.
    if (meta.contains("ocr") && meta["ocr"].is_object()) {
        writeFileAtomically(dir / "ocr.json", meta["ocr"].dump());
    } else {
        std::error_code ignored;
        fs::remove(dir / "ocr.json", ignored);
    }
    const Json automatic = meta.value("csl", Json::object());
    const Json csl = effectiveCsl(automatic, user.is_object() ? user : Json::object(), replace);
    auto text = [&meta](const char* key) -> std::optional<std::string> {
        auto it = meta.find(key);
        return it != meta.end() && it->is_string()
                   ? std::optional<std::string>(it->get<std::string>())
                   : std::nullopt;
    };
    const Json topics = meta.value("topics", Json::array());
    m_ctx.db
        .prepare("UPDATE articles SET status = 'ready', error = NULL, error_code = NULL, "
                 "converted_at = ?1, cover_at = ?2, title = ?3, publisher = ?4, journal = ?5, "
                 "topics = ?6, csl_auto = ?7, csl = ?8, csl_incomplete = ?9 "
                 "WHERE id = ?10 AND account_id = ?11")
        .with(stamp, coverAt, text("title"), text("publisher"), text("journal"),
              topics.is_array() ? topics.dump() : std::string("[]"), automatic.dump(), csl.dump(),
              cslIsIncomplete(csl), job.articleId, job.accountId)
        .run();
    // Stored bytes are recounted after the files have been moved.
    updateStoredBytes(m_ctx, job.accountId, job.articleId);
    tx.commit();
    if (job.refresh) {
        // The translation is reset only after the commit, and only for refresh jobs.
        resetTranslation(m_ctx, job.accountId, job.articleId); // it was of the old content
    }
}

// The child's side: it always returns 0 and writes result.json even when convertPdf throws, so the
// parent learns every outcome from that file. At most 400 pages are converted.
int runConversionChild(const std::string& pdf, const std::string& outDir, const OcrOptions& ocr,
                       double timeLimit) {
    Json result = Json::object();
    try {
        OcrOptions options = ocr;
        // OCR availability is checked again in the child.
        options.enabled = options.enabled && ocrAvailable(options.languages);
        // Tesseract's threads only wait for each other on a busy machine; conversions run side
        // by side instead. An operator may choose otherwise in the server's environment.
        ::setenv("OMP_THREAD_LIMIT", "1", 0);
        const ConversionOutcome outcome = convertPdf(pdf, outDir, 400, options, timeLimit);
        // A null error is not a string, so runChild treats it as success.
        result["error"] = outcome.error.empty() ? Json(nullptr) : Json(outcome.error);
        result["pages"] = outcome.pages;
        result["blocks"] = outcome.blocks;
        result["glyphs"] = {{"unread", outcome.glyphsUnread}, {"read", outcome.glyphsRead}};
        // The OCR object is present only when OCR read pages. runChild copies it for ocrSummary's
        // log line.
        if (outcome.ocrPages > 0) {
            result["ocr"] = {{"pages", outcome.ocrPages},
                             {"seconds", outcome.ocrSeconds},
                             {"confidence", outcome.ocrConfidence},
                             {"turned_pages", outcome.turnedPages},
                             {"skipped_pages", outcome.skippedPages}};
        }
    } catch (const std::exception& error) {
        result["error"] = "pdf_read_failed";
        result["detail"] = sanitizeUtf8(error.what());
    }
    writeFileAtomically(fs::path(outDir) / "result.json", result.dump());
    return 0;
}

} // namespace sorvel::server
