#pragma once

#include "translation/translation_settings.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvel::server {

// Why a translation call failed, as the error code the client knows. A failure of the whole
// job (a refused key, an exhausted quota, a service that stays unreachable) stops the article;
// any other failure costs only the blocks of that call, which keep their original text.
class TranslationFailure : public std::runtime_error {
public:
    TranslationFailure(std::string code, bool wholeJob)
        : std::runtime_error(code), m_code(std::move(code)), m_wholeJob(wholeJob) {}
    [[nodiscard]] const std::string& code() const { return m_code; }
    [[nodiscard]] bool wholeJob() const { return m_wholeJob; }

private:
    std::string m_code;
    bool m_wholeJob;
};

// A machine translation into Portuguese (Brazil). Each text is one sentence; the answer has one
// translation per text, in order, so that sentences stay aligned.
class TranslationEngine {
public:
    virtual ~TranslationEngine() = default;
    // How much one call may carry.
    [[nodiscard]] virtual size_t maxTexts() const = 0;
    [[nodiscard]] virtual size_t maxBytes() const = 0;
    // Whether texts in `language` (a code such as "en"; empty when unknown) can be translated.
    [[nodiscard]] virtual bool reads(const std::string& language) const = 0;
    // Throws TranslationFailure.
    [[nodiscard]] virtual std::vector<std::string> translate(const std::vector<std::string>& texts,
                                                             const std::string& language) = 0;
};

// The engine the settings choose; none when translation is not configured (or the chosen
// engine cannot run here). `name` receives the engine's name, "none" when there is none.
[[nodiscard]] std::unique_ptr<TranslationEngine>
makeTranslationEngine(const TranslationSettings& settings, bool dev, std::string& name);

// Apertium with the English→Spanish and Spanish→Portuguese (Brazil) pairs is installed.
[[nodiscard]] bool apertiumInstalled(const TranslationSettings& settings);

} // namespace sorvel::server
