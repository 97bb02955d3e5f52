#pragma once

#include "translation/engine.h"

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace sorvel::server {

// Offline translation through Apertium: English→Spanish, then Spanish→Portuguese (Brazil), as
// one chain of long-lived child processes (the stages of both language pairs, each started with
// its own argument vector, no shell). Sentences go in one after another, each ended by a null
// character, which every stage passes on and flushes at, so each translation comes out as soon
// as its sentence went through. A chain that dies or hangs is started again.
class ApertiumEngine : public TranslationEngine {
public:
    explicit ApertiumEngine(std::string modesDir);
    ~ApertiumEngine() override;
    ApertiumEngine(const ApertiumEngine&) = delete;
    ApertiumEngine& operator=(const ApertiumEngine&) = delete;

    [[nodiscard]] size_t maxTexts() const override { return 400; }
    [[nodiscard]] size_t maxBytes() const override { return 64 * 1024; }
    [[nodiscard]] bool reads(const std::string& language) const override;
    std::vector<std::string> translate(const std::vector<std::string>& texts,
                                       const std::string& language) override;

    // The argument vectors of the chain's stages, from the two pairs' modes.
    [[nodiscard]] static std::vector<std::vector<std::string>>
    chainStages(const std::string& modesDir);

private:
    void startChain();
    void stopChain();
    std::vector<std::string> exchange(const std::vector<std::string>& texts);

    std::string m_modesDir;
    std::mutex m_mutex;
    std::vector<pid_t> m_pids;
    int m_input = -1;
    int m_output = -1;
};

// Text as Apertium's stream format wants it: its reserved characters escaped, line breaks and
// control characters as spaces.
[[nodiscard]] std::string apertiumEscape(std::string_view text);
// Apertium's output as text: blanks in brackets dropped, escapes undone, spaces trimmed.
[[nodiscard]] std::string apertiumUnescape(std::string_view text);

} // namespace sorvel::server
