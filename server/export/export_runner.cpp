/*
 * Turns an export's files into a document by running pandoc. writeExportFolder writes the files
 * into one folder, and pandocArguments names those same files by relative path. runLimitedChild
 * then runs pandoc inside that folder with a bare environment, resource limits and a wall-clock
 * deadline, so the folder must be written before the child starts. pandocApiVersion asks the
 * installed pandoc once for its API version and keeps the answer. ExportSlots counts free slots
 * behind a mutex and condition variable so that callers can bound how many exports run at once.
 */
#include "export/export_runner.h"

#include "config.h"
#include "crypto.h"
#include "export/export_resources.h"
#include "text_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <thread>

namespace sorvel::server {

namespace fs = std::filesystem;

// Folder of the official CSL style collection; pandoc's --csl gets this folder plus the file name
// from cslStyleFile.
const char* const kCslStyleDir = "/usr/share/citation-style-language/styles";

namespace {

const char* const kExportDocumentFile = "work.json";
const char* const kExportBibliographyFile = "references.json";
const char* const kExportReferenceDocFile = "reference.docx";
const char* const kExportStylesheetFile = "print.css";
const char* const kExportChildLogFile = "converter.log";

// Falls back to a fixed search path when the server has no PATH or an empty one, so the child
// still gets a usable PATH.
std::string exportSearchPath() {
    const char* path = std::getenv("PATH");
    return path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
}

// The program's full path, found in PATH before the fork (the child may only make
// async-signal-safe calls).
std::string exportResolveProgram(const std::string& name) {
    // A name containing a slash is taken as a path and is not searched for.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const std::string path = exportSearchPath();
    size_t start = 0;
    // Using <= lets the last entry be read even when it ends at the string's end. Empty entries,
    // from "::" or a trailing colon, are skipped rather than taken as the current folder. An empty
    // result means nothing executable was found, and the caller reports the program as not
    // installed.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        start = end + 1;
    }
    return {};
}

// Writes the whole content, truncating any older file, with owner-only permissions. Short writes
// continue the loop and EINTR retries it.
void exportWriteFile(const fs::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    }
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // errno is saved first because close may overwrite it before the exception is built.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(),
                                    "cannot write " + path.string());
        }
        written += size_t(n);
    }
    ::close(fd);
}

} // namespace

// Returns an untouched outcome for an empty argument list, and a failed one with a message when
// the program or the fork is missing. Otherwise it returns once the child has ended or been killed
// at the deadline.
ChildOutcome runLimitedChild(const std::vector<std::string>& argsIn, const fs::path& dir,
                             const ChildLimits& limits, const char* stdoutName) {
    ChildOutcome outcome;
    if (argsIn.empty()) {
        return outcome;
    }
    // Works on a copy so args[0] can become the resolved path while the message still uses the
    // name as given.
    std::vector<std::string> args = argsIn;
    args[0] = exportResolveProgram(args[0]);
    if (args[0].empty()) {
        outcome.output = argsIn[0] + " is not installed";
        return outcome;
    }
    // argv and envp point into the strings of args and environment, so both vectors must stay
    // alive until execve.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Nothing of the server's environment reaches the converters but the program path; home,
    // caches and temporary files stay in the export's own folder.
    std::vector<std::string> environment = {"PATH=" + exportSearchPath(),
                                            "HOME=" + dir.string(),
                                            "TMPDIR=" + dir.string(),
                                            "XDG_CACHE_HOME=" + (dir / ".cache").string(),
                                            "LANG=C.UTF-8",
                                            "LC_ALL=C.UTF-8"};
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string workDir = dir.string();
    const std::string logPath = (dir / kExportChildLogFile).string();
    const std::string outPath = stdoutName ? (dir / stdoutName).string() : logPath;
    // Floors keep the limits usable. For example, timeoutSeconds 30.2 gives a CPU limit of 31 + 5
    // = 36 s (hard limit 38), and memoryMb 512 gives 536870912 bytes. The wall-clock deadline is
    // the real stop, and the CPU limit only backs it up.
    const double timeout = std::max(0.01, limits.timeoutSeconds);
    const rlim_t memory = rlim_t(std::max<int64_t>(16, limits.memoryMb)) * 1024 * 1024;
    const rlim_t cpu = rlim_t(std::ceil(timeout)) + 5;

    const pid_t pid = ::fork();
    if (pid < 0) {
        outcome.output = "fork failed";
        return outcome;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        sigset_t none;
        // The child inherits the forking thread's signal mask and execve keeps it, so the mask is
        // cleared here.
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // Its own process group, so that a stop reaches what pandoc starts (WeasyPrint) too.
        ::setpgid(0, 0);
        // The child is killed if its parent dies, so no converter outlives the server.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Every file name in the arguments is relative, so the child gives up (exit 126) rather
        // than run in the wrong folder.
        if (::chdir(workDir.c_str()) != 0) {
            ::_exit(126);
        }
        struct rlimit limit;
#if !defined(__SANITIZE_ADDRESS__)
        // The address-space limit is skipped under AddressSanitizer, whose large shadow
        // reservations would not fit in it.
        limit.rlim_cur = limit.rlim_max = memory;
        setrlimit(RLIMIT_AS, &limit);
#else
        (void)memory;
#endif
        limit.rlim_cur = cpu;
        limit.rlim_max = cpu + 2;
        setrlimit(RLIMIT_CPU, &limit);
        // No core dumps, and a file grown past 512 MB ends the child with SIGXFSZ.
        limit.rlim_cur = limit.rlim_max = 0;
        setrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max = rlim_t(512) * 1024 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        // Unlike a conversion, an export has someone waiting for it: it runs at the server's
        // own priority (and never more than two at once).
        const int devNull = ::open("/dev/null", O_RDONLY);
        // stdin reads /dev/null. stdout goes to stdoutName when given and to the log otherwise,
        // and stderr always goes to the log.
        const int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int outFd =
            stdoutName ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : logFd;
        if (devNull >= 0) {
            ::dup2(devNull, 0);
        }
        if (outFd >= 0) {
            ::dup2(outFd, 1);
        }
        if (logFd >= 0) {
            ::dup2(logFd, 2);
        }
        // Nothing of the server (sockets, the database) is handed to the converter.
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Also from this side, so that a stop right after the fork finds the group.
    ::setpgid(pid, pid);
    // Polls every 10 ms without blocking until the child is reaped, wait4 fails for a reason other
    // than EINTR, or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    int status = 0;
    struct rusage usage {};
    while (true) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::wait4(pid, &status, 0, &usage);
            outcome.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only the first 4000 bytes of the log are kept, made valid UTF-8 because the cut can split a
    // character.
    if (auto log = readFile(dir / kExportChildLogFile)) {
        outcome.output = sanitizeUtf8(std::string_view(*log).substr(0, 4000), true);
    }
    // Example: 1 s 600000 µs of user time plus 0 s 500000 µs of system time gives 1 + 1.1 = 2.1 s.
    outcome.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A timeout, a death by signal (CPU or file-size limit) or any nonzero exit, including 126 and
    // 127, counts as failure.
    outcome.ok = !outcome.timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

std::vector<std::string> pandocArguments(ExportFormat format, CitationStyle style) {
    // The file names are relative and rely on the child's working folder being the export folder.
    std::vector<std::string> args = {
        "pandoc",
        // No data files of the user running the server.
        "--data-dir=.", "--resource-path=.", "--from=json", kExportDocumentFile, "--standalone",
        "--citeproc", std::string("--bibliography=") + kExportBibliographyFile,
        std::string("--csl=") + kCslStyleDir + "/" + cslStyleFile(style),
        std::string("--output=") + exportOutputName(format)};
    if (format == ExportFormat::docx) {
        args.push_back(std::string("--reference-doc=") + kExportReferenceDocFile);
    } else {
        // PDF is made by rendering HTML5 with WeasyPrint and the print stylesheet; docx takes its
        // styles from the reference document.
        args.push_back("--to=html5");
        args.push_back("--pdf-engine=weasyprint");
        args.push_back(std::string("--css=") + kExportStylesheetFile);
    }
    return args;
}

const char* exportOutputName(ExportFormat format) {
    return format == ExportFormat::docx ? "work.docx" : "work.pdf";
}

// Writes exactly the files that pandocArguments names for the same format. A write failure
// propagates as std::system_error.
void writeExportFolder(const fs::path& dir, ExportFormat format, const ExportFiles& files) {
    exportWriteFile(dir / kExportDocumentFile, files.document);
    exportWriteFile(dir / kExportBibliographyFile, files.bibliography);
    if (format == ExportFormat::docx) {
        exportWriteFile(dir / kExportReferenceDocFile, referenceDocx());
    } else {
        exportWriteFile(dir / kExportStylesheetFile, printStylesheet());
    }
}

// The lock is held while pandoc runs, so concurrent first callers wait for a single probe. Only a
// successfully read array is cached; after a failure the fixed array is returned and the next call
// probes again.
Json pandocApiVersion(const fs::path& tempRoot, const ChildLimits& limits) {
    static std::mutex mutex;
    static Json known;
    std::lock_guard lock(mutex);
    if (known.is_array()) {
        return known;
    }
    const fs::path dir = tempRoot / ("pandoc-version-" + randomToken(6));
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    // No input file is named, so pandoc reads stdin, which is /dev/null, and writes an empty
    // document whose JSON carries pandoc-api-version.
    const ChildOutcome outcome = runLimitedChild(
        {"pandoc", "--data-dir=.", "--from=markdown", "--to=json", "--output=empty.json"}, dir,
        limits);
    Json version;
    if (outcome.ok) {
        if (auto text = readFile(dir / "empty.json")) {
            // Parsing without exceptions gives a discarded value on bad JSON, which fails the
            // is_object check.
            const Json empty = Json::parse(*text, nullptr, false);
            if (empty.is_object() && empty.contains("pandoc-api-version") &&
                empty["pandoc-api-version"].is_array()) {
                version = empty["pandoc-api-version"];
            }
        }
    }
    fs::remove_all(dir, ignored);
    if (version.is_array()) {
        known = version;
        return known;
    }
    return Json::array({1, 22, 2, 1});
}

bool ExportSlots::acquire(std::chrono::duration<double> wait) {
    std::unique_lock lock(m_mutex);
    // The predicate makes spurious wakeups harmless. On timeout it returns false without taking a
    // slot.
    if (!m_freed.wait_for(lock, wait, [this] { return m_free > 0; })) {
        return false;
    }
    --m_free;
    return true;
}

// The count is raised under the lock and the waiter is woken after unlocking. Each release must
// match one acquire that returned true.
void ExportSlots::release() {
    {
        std::lock_guard lock(m_mutex);
        ++m_free;
    }
    m_freed.notify_one();
}

} // namespace sorvel::server
