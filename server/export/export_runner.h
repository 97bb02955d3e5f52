#pragma once

// Runs the document converters (pandoc, and WeasyPrint under it) as child processes: an
// argument vector and never a shell, a private working folder, a small fixed environment, and
// limits on wall-clock time, CPU time and memory. A converter that runs over its time is
// stopped together with everything it started.

#include "export/export_document.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace sorvel::server {

struct ChildLimits {
    double timeoutSeconds = 60;
    int64_t memoryMb = 1536;
};

struct ChildOutcome {
    bool ok = false;
    bool timedOut = false;
    // What the child printed (its diagnostics), cut to a few kilobytes.
    std::string output;
    // CPU time of the child and of what it started and waited for.
    double cpuSeconds = 0;
};

// Runs `args` (args[0] is the program, looked up in PATH) in `dir`, which also serves as its
// home and temporary folder. With `stdoutName`, what the program writes to its standard output
// goes to that file of `dir` (for tools that write their result there), its diagnostics alone
// to the outcome.
[[nodiscard]] ChildOutcome runLimitedChild(const std::vector<std::string>& args,
                                           const std::filesystem::path& dir,
                                           const ChildLimits& limits,
                                           const char* stdoutName = nullptr);

// The folder of the official CSL styles.
extern const char* const kCslStyleDir;

// pandoc's command line for an export prepared in the current folder by writeExportFolder:
// the document tree "work.json" and the bibliography "references.json" in, "work.docx" or
// "work.pdf" out. Only our own files and options: no filters, no other resource path.
[[nodiscard]] std::vector<std::string> pandocArguments(ExportFormat format, CitationStyle style);
[[nodiscard]] const char* exportOutputName(ExportFormat format);
// Writes the inputs of pandocArguments into `dir`.
void writeExportFolder(const std::filesystem::path& dir, ExportFormat format,
                       const ExportFiles& files);

// The "pandoc-api-version" of the installed pandoc, asked once; the version of Debian 12's
// pandoc when it cannot be asked.
[[nodiscard]] Json pandocApiVersion(const std::filesystem::path& tempRoot,
                                    const ChildLimits& limits);

// A counter of running exports: at most `count` at once; the others wait their turn.
class ExportSlots {
public:
    explicit ExportSlots(int count) : m_free(count) {}

    // False when no slot became free within `wait`.
    [[nodiscard]] bool acquire(std::chrono::duration<double> wait);
    void release();

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    int m_free;
};

} // namespace sorvel::server
