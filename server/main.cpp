// sorvel-server: the reference server of the Sorvel reader.
#include "accounts.h"
#include "articles.h"
#include "config.h"
#include "context.h"
#include "conversion_service.h"
#include "crypto.h"
#include "http_server.h"
#include "http_util.h"
#include "log.h"
#include "routes.h"
#include "seed.h"
#include "sessions.h"
#include "throttle.h"
#include "translation/translation_service.h"

#include <httplib.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace sorvel::server;

namespace {

// Printed by --help, followed by kSeedHelp.
const char* const kHelp = R"(Usage: sorvel-server [options]

The reference server of the Sorvel reader: accounts, the article library, annotations and the
conversion of PDFs into readable articles.

Options:
  --listen HOST:PORT       address to listen on (default 127.0.0.1:8787; port 0 picks a free
                           port, see --port-file)
  --data DIR               data folder: database, files, outbox, settings.json, legal texts
                           (default $XDG_DATA_HOME/sorvel-server or ~/.local/share/sorvel-server)
  --dev                    development conveniences: new accounts are verified at once, the
                           built-in development identity provider serves Google, Apple and
                           ORCID sign-in, the first start with an empty data folder creates
                           a demo account whose e-mail and password are printed, converted
                           articles are completed only from services on 127.0.0.1, and
                           POST /dev/articles adds seed articles to the signed-in account
  --seed FILE              with --dev: create the accounts, articles and annotations of a
                           JSON seed file at start-up (no demo account then); see below
  --allow-private-fetch    let imports by link reach loopback and private addresses (tests)
  --port-file PATH         once listening, write the bound port number to PATH
  --database URL           a postgresql:// URL: keep the records in that PostgreSQL
                           database (overrides "database_url" of settings.json); without
                           it, in the SQLite file sorvel.db of the data folder
  --create-user EMAIL      create a confirmed account and exit; needs --name and
                           --password-stdin
  --name NAME              the name of the account made by --create-user
  --password-stdin         read the password of --create-user from the first line of stdin
  --reconvert-all          convert every ready article again in the background with this
                           version's converter: each stays readable until its new content
                           replaces it (highlights are placed again as after any
                           reconversion); one that now fails keeps its old content
  --help                   show this text
  --convert-pdf PDF --out DIR
                           convert one PDF into DIR and exit (the server runs its
                           conversions this way, in a child process with limits)
  --time-limit SECONDS     with --convert-pdf: the time the conversion has (OCR stops in time)
  --ocr-languages LANGS    with --convert-pdf: Tesseract languages for scanned pages
                           (default eng+por)
  --ocr-max-pages N        with --convert-pdf: the most pages read by OCR (default 60)
  --ocr-page-seconds S     with --convert-pdf: the time one page may take in OCR (default 60)
  --no-ocr                 with --convert-pdf: leave pages without a text layer unread

Settings such as the terms version, quotas, token lifetimes and conversion limits live in
settings.json in the data folder, written with their defaults on first start. E-mails
(confirmation and password-reset links) are written as files into the outbox folder.

)";

// The parsed command line: server options plus the fields of the one-shot modes (PDF conversion,
// account creation, seeding, reconversion).
struct CommandLine {
    ServerOptions options;
    std::optional<std::string> convertPdf;
    std::optional<std::string> convertOut;
    OcrOptions ocr;
    double timeLimit = 0;
    std::optional<std::string> createUser;
    std::optional<std::string> createName;
    std::optional<std::string> seedFile;
    bool passwordStdin = false;
    bool reconvertAll = false;
};

// Exit status 2 marks a usage error, apart from the 1 of a failed start.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "sorvel-server: %s\nTry --help.\n", message.c_str());
    std::exit(2);
}

// XDG_DATA_HOME wins, then HOME; an unset or empty variable is skipped, and without both the data
// goes under the current directory.
fs::path defaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return fs::path(xdg) / "sorvel-server";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return fs::path(home) / ".local/share/sorvel-server";
    }
    return fs::current_path() / "sorvel-data";
}

CommandLine parse(int argc, char** argv) {
    CommandLine cl;
    // Consumes the following argument by advancing i, so the loop does not read it as an option; a
    // missing value ends the program.
    auto value = [&](int& i) -> std::string {
        if (i + 1 >= argc) {
            usageError(std::string(argv[i]) + " needs a value");
        }
        return argv[++i];
    };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            std::fputs(kSeedHelp, stdout);
            std::exit(0);
        } else if (arg == "--listen") {
            const std::string listen = value(i);
            // The last colon splits, so "[::1]:8787" gives host "::1" after the brackets are
            // stripped and port "8787"; ":8787", with no host, is refused.
            const size_t colon = listen.rfind(':');
            if (colon == std::string::npos || colon == 0) {
                usageError("--listen wants HOST:PORT");
            }
            std::string host = listen.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
                host = host.substr(1, host.size() - 2);
            }
            const std::string port = listen.substr(colon + 1);
            // At most five digits before stoi, so it cannot overflow; 0 passes and lets the system
            // choose the port.
            if (port.empty() || port.size() > 5 ||
                port.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(port) > 65535) {
                usageError("--listen: bad port");
            }
            cl.options.listenHost = host;
            cl.options.listenPort = std::stoi(port);
        } else if (arg == "--data") {
            cl.options.dataDir = value(i);
        } else if (arg == "--dev") {
            cl.options.dev = true;
        } else if (arg == "--seed") {
            cl.seedFile = value(i);
        } else if (arg == "--allow-private-fetch") {
            cl.options.allowPrivateFetch = true;
        } else if (arg == "--database") {
            cl.options.databaseUrl = value(i);
        } else if (arg == "--port-file") {
            cl.options.portFile = fs::path(value(i));
        } else if (arg == "--create-user") {
            cl.createUser = value(i);
        } else if (arg == "--name") {
            cl.createName = value(i);
        } else if (arg == "--password-stdin") {
            cl.passwordStdin = true;
        } else if (arg == "--reconvert-all") {
            cl.reconvertAll = true;
        } else if (arg == "--convert-pdf") {
            cl.convertPdf = value(i);
        } else if (arg == "--out") {
            cl.convertOut = value(i);
        } else if (arg == "--time-limit") {
            cl.timeLimit = std::atof(value(i).c_str());
        } else if (arg == "--ocr-languages") {
            cl.ocr.languages = value(i);
            if (!validOcrLanguages(cl.ocr.languages)) {
                usageError("--ocr-languages: Tesseract language names joined by +");
            }
        } else if (arg == "--ocr-max-pages") {
            // A negative or non-numeric value (atoi gives 0) becomes 0 pages.
            cl.ocr.maxPages = std::max(0, std::atoi(value(i).c_str()));
        } else if (arg == "--ocr-page-seconds") {
            // Values under 0.1 s, including text that atof reads as 0, are raised to 0.1.
            cl.ocr.pageSeconds = std::max(0.1, std::atof(value(i).c_str()));
        } else if (arg == "--no-ocr") {
            cl.ocr.enabled = false;
        } else {
            usageError("unknown option " + arg);
        }
    }
    if (cl.options.dataDir.empty()) {
        cl.options.dataDir = defaultDataDir();
    }
    // Account creation needs a name and a password on stdin; a password on the command line is not
    // accepted.
    if (cl.createUser && (!cl.createName || !cl.passwordStdin)) {
        usageError("--create-user needs --name and --password-stdin");
    }
    if (cl.seedFile && !cl.options.dev) {
        usageError("--seed is a development aid: it needs --dev");
    }
    return cl;
}

// Reads the password from the first line of stdin, dropping a trailing carriage return so a CRLF
// line works. Refusals (HttpError) print their code and return 1; other exceptions are not caught
// here.
int createUser(ServerContext& ctx, const CommandLine& cl) {
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') {
        password.pop_back();
    }
    try {
        if (!isValidEmail(trim(*cl.createUser))) {
            fail(422, "invalid_email");
        }
        checkPasswordLength(password);
        NewAccount account;
        account.email = trim(*cl.createUser);
        account.name = checkName(Json(*cl.createName));
        account.passwordHash = hashPassword(password);
        account.verified = true;
        const std::string id = createAccount(ctx, account);
        std::printf("Created account %s (%s)\n", account.email.c_str(), id.c_str());
        return 0;
    } catch (const HttpError& error) {
        std::fprintf(stderr, "sorvel-server: could not create the account: %s\n",
                     error.detail().c_str());
        return 1;
    }
}

// The language of the demo account: Portuguese when the server's environment speaks it
// (LC_ALL, LC_MESSAGES or LANG, in that order, as the C library reads them), else English.
std::string demoAccountLocale() {
    // The first non-empty variable decides alone: LC_MESSAGES=C with LANG=pt_BR.UTF-8 gives "en",
    // while an empty LC_ALL and LANG=pt_BR.UTF-8 give "pt".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::string_view(value).substr(0, 2) == "pt" ? "pt" : "en";
    }
    return "en";
}

// The password is random each time and shown only here, flushed at once so it reaches the log even
// when stdout is a pipe.
void createDemoAccount(ServerContext& ctx) {
    const std::string email = "demo@sorvel.local";
    const std::string password = randomToken(12);
    NewAccount account;
    account.email = email;
    account.name = "Demo";
    account.locale = demoAccountLocale();
    account.passwordHash = hashPassword(password);
    account.verified = true;
    account.acceptedTerms = true;
    (void)createAccount(ctx, account);
    std::printf("Created the demo account (first start in development mode):\n  %s\n  %s\n",
                email.c_str(), password.c_str());
    std::fflush(stdout);
}

void writePortFile(const fs::path& path, int port) {
    writeFileAtomically(path, std::to_string(port) + "\n");
}

// Regular upkeep: the database's write-ahead log every minute; expired sessions and one-time
// links and stale throttling entries every hour.
class Maintenance {
public:
    // minute starts at 0, so the pruning runs at once and then every 60 passes; the lock is
    // released while working and held only while waiting, and wait_for returns early when m_stop
    // is set. A failure is logged and the loop goes on.
    explicit Maintenance(ServerContext& ctx)
        : m_thread([this, &ctx] {
              std::unique_lock lock(m_mutex);
              for (int minute = 0; !m_stop; ++minute) {
                  lock.unlock();
                  try {
                      if (minute % 60 == 0) {
                          pruneExpired(ctx);
                          ctx.throttle.prune();
                          pruneRates(ctx.db);
                      }
                      ctx.db.checkpoint();
                  } catch (const std::exception& error) {
                      logLine(std::string("maintenance failed: ") + error.what());
                  }
                  lock.lock();
                  m_wake.wait_for(lock, std::chrono::minutes(1), [this] { return m_stop; });
              }
          }) {}
    // m_stop is set under the lock so the waiting thread cannot miss it between its check and its
    // wait; then it is woken and joined.
    ~Maintenance() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Maintenance(const Maintenance&) = delete;
    Maintenance& operator=(const Maintenance&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    // Declared last so the mutex, condition variable and flag exist before the thread starts in
    // the constructor.
    std::thread m_thread;
};

} // namespace

// The conversion child mode returns before crypto, settings or the database are touched.
int main(int argc, char** argv) {
    CommandLine cl = parse(argc, argv);
    if (cl.convertPdf || cl.convertOut) {
        if (!cl.convertPdf || !cl.convertOut) {
            usageError("--convert-pdf needs --out");
        }
        return runConversionChild(*cl.convertPdf, *cl.convertOut, cl.ocr, cl.timeLimit);
    }
    if (!initCrypto()) {
        std::fprintf(stderr, "sorvel-server: libsodium could not start\n");
        return 1;
    }
    // Writes to a closed socket then fail with an error instead of ending the process; umask 077
    // keeps every file created from here private to the server's user.
    std::signal(SIGPIPE, SIG_IGN);
    ::umask(077);

    const fs::path dataDir = cl.options.dataDir;
    std::error_code error;
    fs::create_directories(dataDir, error);
    if (error) {
        std::fprintf(stderr, "sorvel-server: cannot create %s: %s\n", dataDir.c_str(),
                     error.message().c_str());
        return 1;
    }
    ServerSettings settings;
    try {
        settings = loadSettings(dataDir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvel-server: %s\n", e.what());
        return 1;
    }

    // Held in an optional so construction and migration can fail inside the try while the context
    // is used after it; migrate() tells whether the data was new, which decides the demo account.
    std::optional<ServerContext> ctxHolder;
    bool freshData = false;
    try {
        ctxHolder.emplace(cl.options, settings);
        freshData = ctxHolder->db.migrate();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvel-server: database: %s\n", e.what());
        return 1;
    }
    ServerContext& ctx = *ctxHolder;
    if (cl.createUser) {
        return createUser(ctx, cl);
    }
    // Half-received uploads of an earlier run, and whatever a crash left between the database
    // and the files.
    fs::remove_all(ctx.tempDir(), error);
    fs::create_directories(ctx.tempDir(), error);
    try {
        const RepairSummary repaired = repairStorage(ctx);
        if (repaired.removedRows || repaired.brokenRows || repaired.removedFolders) {
            logLine("repaired the library after an interruption: " +
                    std::to_string(repaired.removedRows) + " unfinished uploads removed, " +
                    std::to_string(repaired.brokenRows) + " articles without their PDF, " +
                    std::to_string(repaired.removedFolders) + " stray folders removed");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvel-server: repairing the library: %s\n", e.what());
        return 1;
    }
    if (cl.seedFile) {
        try {
            const SeedSummary seeded = loadSeed(ctx, *cl.seedFile);
            logLine("seeded " + std::to_string(seeded.accounts) + " accounts, " +
                    std::to_string(seeded.articles) + " articles and " +
                    std::to_string(seeded.annotations) + " annotations" +
                    (seeded.skippedAccounts
                         ? " (" + std::to_string(seeded.skippedAccounts) + " accounts existed)"
                         : std::string()));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sorvel-server: %s\n", e.what());
            return 1;
        }
    }

    // Signals are taken by one thread with sigwait; every other thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before any thread is made, so every thread started later inherits the mask and only
    // sigwait below takes SIGINT and SIGTERM.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    HttpLimits limits;
    limits.maxConnectionsPerAddress = int(settings.maxConnectionsPerAddress);
    HttpServer server(limits);
    installRequestLog(server, size_t(settings.maxJsonBytes), size_t(settings.maxUploadBytes));
    registerAllRoutes(server, ctx);

    // The demo account's e-mail and password are in the log before the first request can be
    // answered: whoever waits for the server to answer (scripts/run.sh) finds them there.
    if (cl.options.dev && freshData && !cl.seedFile) {
        createDemoAccount(ctx);
    }
    const int port = server.bindAndListen(cl.options.listenHost, cl.options.listenPort);
    if (port <= 0) {
        std::fprintf(stderr, "sorvel-server: cannot listen on %s:%d\n",
                     cl.options.listenHost.c_str(), cl.options.listenPort);
        return 1;
    }
    const bool v6 = cl.options.listenHost.find(':') != std::string::npos;
    std::string shownHost = v6 ? "[" + cl.options.listenHost + "]" : cl.options.listenHost;
    if (cl.options.listenHost == "0.0.0.0" || cl.options.listenHost == "::") {
        shownHost = "127.0.0.1";
    }
    ctx.publicUrl = settings.publicUrl.empty() ? "http://" + shownHost + ":" + std::to_string(port)
                                               : settings.publicUrl;
    while (!ctx.publicUrl.empty() && ctx.publicUrl.back() == '/') {
        ctx.publicUrl.pop_back();
    }

    std::error_code exeError;
    // The running executable is found through /proc/self/exe for the conversion children; argv[0]
    // serves when it cannot be read.
    const fs::path executable = fs::read_symlink("/proc/self/exe", exeError);
    ConversionService conversions(ctx, exeError ? std::string(argv[0]) : executable.string());
    ctx.conversions = &conversions;
    TranslationService translations(ctx);
    ctx.translations = &translations;

    // Connections are taken from here on, before the slow work of the start (queueing
    // conversions); requests wait for a worker, not for the start.
    // The main thread waits for a stop signal; the listener wakes it should it end by itself.
    std::atomic<bool> listenEnded{false};
    const pthread_t mainThread = pthread_self();
    // Should run() end by itself, the SIGTERM sent to the main thread stays pending (blocked)
    // until sigwait takes it, and listenEnded tells that case from a real stop.
    std::thread listener([&] {
        server.run();
        listenEnded = true;
        pthread_kill(mainThread, SIGTERM);
    });
    int exitCode = 0;

    conversions.start();
    if (cl.reconvertAll) {
        logLine("converting " + std::to_string(conversions.reconvertAll()) +
                " ready articles again in the background");
    }
    translations.start();
    if (cl.options.portFile) {
        try {
            writePortFile(*cl.options.portFile, port);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sorvel-server: cannot write the port file: %s\n", e.what());
            // A port file that cannot be written fails the start: the wait is skipped and
            // everything stops with exit code 1.
            exitCode = 1;
        }
    }
    if (exitCode == 0) {
        logLine("sorvel-server listening on http://" + shownHost + ":" + std::to_string(port) +
                (cl.options.dev ? " (development mode)" : "") + ", data in " + dataDir.string());
    }

    // Started after the services; declared last, it is destroyed first as main() returns.
    Maintenance maintenance(ctx);
    if (exitCode == 0) {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        if (listenEnded) {
            logLine("the server stopped unexpectedly");
            exitCode = 1;
        } else {
            logLine("stopping");
        }
    }
    // One owner stops everything, in order: no new requests (the listener returns once the
    // requests under way are answered), then the conversions; the rest as main() returns.
    server.stop();
    listener.join();
    conversions.stop();
    // The services are locals destroyed when main() returns while ctx outlives them, so its
    // pointers are cleared once each has stopped.
    ctx.conversions = nullptr;
    translations.stop();
    ctx.translations = nullptr;
    logLine("stopped");
    std::fflush(stdout);
    return exitCode;
}
