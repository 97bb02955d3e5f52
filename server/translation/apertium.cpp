/*
 * Runs the Apertium English→Spanish and Spanish→Portuguese modes as one pipeline of child
 * processes and feeds it sentences. chainStages asks apertium-wblank-mode for each mode's pipeline
 * text, and apertiumParsePipeline turns that text into argument vectors. startChain forks one
 * process per stage, wires each stage's stdout to the next stage's stdin, and keeps the write end
 * of the first pipe and the read end of the last. exchange escapes each sentence, writes the batch
 * from a helper thread and reads back answers separated by nulls. translate holds the mutex,
 * starts the chain on demand and retries once, stopping the chain between attempts.
 */
#include "translation/apertium.h"

#include "log.h"
#include "text_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace sorvel::server {

namespace {

// The two modes: English→Spanish, then Spanish→Portuguese as written in Brazil.
const char* const kApertiumModes[] = {"eng-spa", "es-pt_BR"};
// A translation that takes longer than this per sentence means a stage hangs.
constexpr int kApertiumStallMs = 60'000;

struct ApertiumChildSpec {
    std::vector<std::string> args;
    int in = -1;
    int out = -1;
};

// Runs a program with an argument vector and gives back what it printed (at most 1 MiB).
std::string apertiumCapture(const std::vector<std::string>& args) {
    // The parent reads fds[0], and fds[1] becomes the child's stdout; dup2 onto descriptor 1
    // clears O_CLOEXEC on the child's copy, so only that copy survives exec.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    // The argv pointers borrow from args, which stays alive through the exec in the child and the
    // whole call in the parent.
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child, stdin and stderr go to /dev/null so the program neither waits for input nor
    // writes to the server's stderr; every descriptor from 3 up is closed before exec, and 127 is
    // the exit status when exec fails.
    if (pid == 0) {
        ::dup2(fds[1], 1);
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            ::dup2(devNull, 0);
            ::dup2(devNull, 2);
        }
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    // pid > 0 skips reading when fork failed; the cap is checked before each read, so out can
    // reach at most 1 MiB plus 4095 bytes.
    while (pid > 0 && out.size() < 1024 * 1024) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 is end of file: every copy of the pipe's write end is closed.
        if (n <= 0) {
            break;
        }
        out.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) {
        ::waitpid(pid, &status, 0);
    }
    // Output counts only on a normal exit with status 0; a failed exec (127), a signal or a
    // non-zero exit all give an empty string, which chainStages treats as an unreadable mode.
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

// Splits a mode's pipeline ("prog 'arg' $1 | prog ...") into argument vectors. Arguments are
// bare words or single-quoted; $1 is the generator's option (no marks on unknown words) and $2
// the tagger's (none). Anything else is refused.
std::vector<std::vector<std::string>> apertiumParsePipeline(const std::string& text) {
    // Starts with one stage, and each '|' opens another, so "a x | b" gives {{a, x}, {b}}.
    std::vector<std::vector<std::string>> stages(1);
    std::string word;
    bool inWord = false;
    // Closes the word being collected. inWord lets a quoted empty string '' still yield an empty
    // argument, while runs of spaces yield nothing.
    auto endWord = [&] {
        if (!inWord) {
            return;
        }
        if (word == "$1") {
            stages.back().push_back("-n");
        } else if (word == "$2") {
            // the tagger's option: none
        } else if (word.find('$') != std::string::npos) {
            throw std::runtime_error("unexpected variable in an Apertium mode");
        } else {
            stages.back().push_back(word);
        }
        word.clear();
        inWord = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A quoted run is copied without looking at its characters and joins the bare characters
        // around it: ab'c d'e gives the single argument "abc de".
        if (c == '\'') {
            const size_t close = text.find('\'', i + 1);
            if (close == std::string::npos) {
                throw std::runtime_error("unbalanced quote in an Apertium mode");
            }
            word += text.substr(i + 1, close - i - 1);
            inWord = true;
            i = close;
        } else if (c == '|') {
            endWord();
            stages.emplace_back();
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            endWord();
        } else if (c == '"' || c == '`' || c == ';' || c == '&' || c == '<' || c == '>' ||
                   c == '(' || c == ')' || c == '\\') {
            // Characters that have meaning to a shell are refused outside quotes rather than
            // interpreted, because the stages run through execvp with no shell.
            throw std::runtime_error("unexpected shell syntax in an Apertium mode");
        } else {
            word += c;
            inWord = true;
        }
    }
    endWord();
    // An empty stage comes from a leading, trailing or doubled '|'.
    for (const auto& stage : stages) {
        if (stage.empty()) {
            throw std::runtime_error("empty stage in an Apertium mode");
        }
    }
    return stages;
}

// The characters that have meaning in Apertium's stream format; apertiumEscape puts a backslash
// before each one.
bool apertiumReserved(char c) {
    switch (c) {
    case '[':
    case ']':
    case '{':
    case '}':
    case '^':
    case '$':
    case '/':
    case '\\':
    case '@':
    case '<':
    case '>':
        return true;
    default:
        return false;
    }
}

// Loops because a pipe write may take fewer bytes than asked. It blocks while the chain's pipes
// are full, which is why exchange runs it on its own thread.
void apertiumWriteAll(int fd, const std::string& data) {
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // the chain died; the reader notices
        }
        written += size_t(n);
    }
}

} // namespace

// Control bytes become spaces, so a null inside a text cannot split it into two answers. Bytes
// from 0x80 up, such as UTF-8 sequences, pass unchanged. For example, "a<b" followed by a line
// break becomes "a\<b" followed by a space.
std::string apertiumEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += ' ';
        } else {
            if (apertiumReserved(c)) {
                out += '\\';
            }
            out += c;
        }
    }
    return out;
}

// A backslash yields the next character as is, and a lone backslash at the very end is kept. A '['
// skips through its closing ']', stepping over escaped pairs so that \] does not end it; an
// unclosed '[' drops the rest. For example, "hola\[x\]. []" gives "hola[x].".
std::string apertiumUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else if (c == '[') {
            // a blank in brackets, such as the one each sentence is sent with
            size_t j = i + 1;
            while (j < text.size() && text[j] != ']') {
                j += text[j] == '\\' ? 2 : 1;
            }
            i = std::min(j, text.size());
        } else {
            out += c;
        }
    }
    return trim(out);
}

// Only existence is checked: both mode files under the modes directory and both programs at fixed
// /usr/bin paths.
bool apertiumInstalled(const TranslationSettings& settings) {
    namespace fs = std::filesystem;
    for (const char* mode : kApertiumModes) {
        if (!fs::exists(fs::path(settings.apertiumModesDir) / (std::string(mode) + ".mode"))) {
            return false;
        }
    }
    return fs::exists("/usr/bin/apertium-wblank-mode") && fs::exists("/usr/bin/lt-proc");
}

// The eng-spa stages come first, then es-pt_BR, so the Spanish output feeds the second pair
// directly. An empty capture throws, and parse errors propagate as runtime_error.
std::vector<std::vector<std::string>> ApertiumEngine::chainStages(const std::string& modesDir) {
    std::vector<std::vector<std::string>> chain;
    for (const char* mode : kApertiumModes) {
        const std::string file = modesDir + "/" + mode + ".mode";
        // The mode with null flushing on every stage, as Apertium's own tool writes it.
        const std::string pipeline = apertiumCapture({"apertium-wblank-mode", "-z", file});
        if (pipeline.empty()) {
            throw std::runtime_error("cannot read the Apertium mode " + std::string(mode));
        }
        for (auto& stage : apertiumParsePipeline(pipeline)) {
            chain.push_back(std::move(stage));
        }
    }
    return chain;
}

ApertiumEngine::ApertiumEngine(std::string modesDir) : m_modesDir(std::move(modesDir)) {}

// Runs under the mutex like every other use of the chain; stopChain closes both pipe ends and
// kills and reaps every stage.
ApertiumEngine::~ApertiumEngine() {
    std::lock_guard lock(m_mutex);
    stopChain();
}

// An empty code means the language is unknown and is accepted as English; any other code is
// refused.
bool ApertiumEngine::reads(const std::string& language) const {
    return language.empty() || language == "en";
}

// Expects no running chain, because translate calls it only when m_pids is empty. All argv vectors
// are built before forking, and they point into stages, which lives until the function returns.
void ApertiumEngine::startChain() {
    const auto stages = chainStages(m_modesDir);
    std::vector<std::vector<char*>> argvs;
    for (const auto& stage : stages) {
        std::vector<char*> argv;
        for (const std::string& arg : stage) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        argvs.push_back(std::move(argv));
    }
    // exchange writes to first[1]; first[0] becomes stage 0's stdin.
    int first[2];
    if (::pipe2(first, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot start Apertium");
    }
    int previous = first[0];
    m_input = first[1];
    // One /dev/null serves every stage's stderr and is closed after the loop; if it fails to open,
    // the children keep the parent's stderr.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Each iteration makes the pipe from stage i to stage i+1, forks stage i, then closes the
    // parent's copies of the inner ends. An end of file can then travel down the chain. With 3
    // stages, 4 pipes are made, and the parent keeps only the first write end and the last read
    // end.
    for (size_t i = 0; i < argvs.size(); ++i) {
        int next[2];
        // The read end not yet handed to a child is closed here; stopChain closes m_input and
        // kills the stages already started.
        if (::pipe2(next, O_CLOEXEC) != 0) {
            ::close(previous);
            stopChain();
            throw std::runtime_error("cannot start Apertium");
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            sigset_t none;
            sigemptyset(&none);
            pthread_sigmask(SIG_SETMASK, &none, nullptr);
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(previous, 0);
            ::dup2(next[1], 1);
            if (devNull >= 0) {
                ::dup2(devNull, 2);
            }
            ::syscall(SYS_close_range, 3U, ~0U, 0U);
            ::execvp(argvs[i][0], argvs[i].data());
            ::_exit(127);
        }
        ::close(previous);
        ::close(next[1]);
        previous = next[0];
        if (pid > 0) {
            // Only started children are recorded, so stopChain signals and reaps real processes.
            m_pids.push_back(pid);
        }
    }
    if (devNull >= 0) {
        ::close(devNull);
    }
    // exchange polls and reads the last stage's output here.
    m_output = previous;
}

// Closes both ends, then SIGKILLs and reaps every stage so no zombie remains. Calling it twice is
// harmless: closed ends are -1 and m_pids ends empty.
void ApertiumEngine::stopChain() {
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
    if (m_output >= 0) {
        ::close(m_output);
        m_output = -1;
    }
    for (pid_t pid : m_pids) {
        ::kill(pid, SIGKILL);
    }
    for (pid_t pid : m_pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    m_pids.clear();
}

// Answers are matched to texts by position: each input ended by a null comes out as one answer
// ended by a null, and exactly texts.size() answers are collected.
std::vector<std::string> ApertiumEngine::exchange(const std::vector<std::string>& texts) {
    std::string payload;
    for (const std::string& text : texts) {
        // The empty blank keeps a sentence's final full stop, which the chain drops otherwise.
        payload += apertiumEscape(text);
        payload += "[]";
        payload += '\0';
    }
    // Writing the whole batch before reading could block once the chain's output pipe filled, so
    // the writer runs on its own thread. The descriptor is copied because stopChain resets
    // m_input.
    const int input = m_input;
    std::thread writer([input, &payload] { apertiumWriteAll(input, payload); });
    std::vector<std::string> out;
    std::string pending;
    char buffer[16384];
    bool broken = false;
    // Each poll waits at most kApertiumStallMs (60 s) for more output. A timeout, a poll error or
    // end of file marks the chain broken.
    while (out.size() < texts.size()) {
        pollfd fd{m_output, POLLIN, 0};
        const int ready = ::poll(&fd, 1, kApertiumStallMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            broken = true;
            break;
        }
        const ssize_t n = ::read(m_output, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            broken = true;
            break;
        }
        pending.append(buffer, size_t(n));
        // Splits pending at each null and keeps the tail after the last null for the next read;
        // pending "uno\0do" yields "uno" and keeps "do". Answers beyond texts.size() are not
        // taken.
        size_t from = 0;
        for (size_t at = pending.find('\0'); at != std::string::npos && out.size() < texts.size();
             at = pending.find('\0', from)) {
            out.push_back(
                sanitizeUtf8(apertiumUnescape(std::string_view(pending).substr(from, at - from))));
            from = at + 1;
        }
        pending.erase(0, from);
    }
    if (broken) {
        // Unblocks the writer too.
        stopChain();
    }
    // The writer is joined before returning or throwing: destroying a joinable std::thread calls
    // std::terminate, and the lambda refers to payload on this stack.
    writer.join();
    if (broken) {
        throw std::runtime_error("the Apertium chain stopped");
    }
    return out;
}

// The language check throws before the lock is taken. The first attempt uses the running chain or
// starts one. After any exception (start failure, parse error, broken chain) the chain is stopped,
// so the second attempt starts a fresh one. If both attempts fail, translate throws
// translation_unavailable as a whole-job failure.
std::vector<std::string> ApertiumEngine::translate(const std::vector<std::string>& texts,
                                                   const std::string& language) {
    if (!reads(language)) {
        throw TranslationFailure("translation_unavailable", true);
    }
    std::lock_guard lock(m_mutex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            if (m_pids.empty()) {
                startChain();
            }
            return exchange(texts);
        } catch (const std::exception& error) {
            logLine(std::string("Apertium: ") + error.what() + "; starting it again");
            stopChain();
        }
    }
    throw TranslationFailure("translation_unavailable", true);
}

} // namespace sorvel::server
