#include "translation/language_id.h"

#include <libexttextcat/textcat.h>

#include <filesystem>
#include <mutex>

namespace sorvel::server {

namespace {

const char* const kTextcatFolder = "/usr/share/libexttextcat/";

// The classifier keeps scratch state in its handle: one handle, used under a lock.
struct LanguageClassifier {
    std::mutex mutex;
    void* handle = nullptr;

    LanguageClassifier() {
        const std::string conf = std::string(kTextcatFolder) + "fpdb.conf";
        if (std::filesystem::exists(conf)) {
            handle = special_textcat_Init(conf.c_str(), kTextcatFolder);
        }
    }
    ~LanguageClassifier() {
        if (handle) {
            textcat_Done(handle);
        }
    }
    LanguageClassifier(const LanguageClassifier&) = delete;
    LanguageClassifier& operator=(const LanguageClassifier&) = delete;
};

LanguageClassifier& languageClassifier() {
    static LanguageClassifier classifier;
    return classifier;
}

} // namespace

std::string identifyLanguage(std::string_view utf8Text) {
    LanguageClassifier& classifier = languageClassifier();
    // A few thousand characters decide as well as the whole article, much faster.
    std::string_view sample = utf8Text.substr(0, std::min<size_t>(utf8Text.size(), 6000));
    while (!sample.empty() && (static_cast<unsigned char>(sample.back()) & 0xC0) == 0x80) {
        sample.remove_suffix(1); // never cut a character in two
    }
    if (!sample.empty() && static_cast<unsigned char>(sample.back()) >= 0xC0) {
        sample.remove_suffix(1);
    }
    std::string result;
    {
        std::lock_guard lock(classifier.mutex);
        if (!classifier.handle) {
            return {};
        }
        const char* answer = textcat_Classify(classifier.handle, sample.data(), sample.size());
        result = answer ? answer : "";
    }
    // "[en--utf8][sco--utf8]": the first candidate is the best.
    if (result.size() < 3 || result.front() != '[') {
        return {};
    }
    const size_t end = result.find_first_of("-]", 1);
    return end == std::string::npos ? std::string() : result.substr(1, end - 1);
}

} // namespace sorvel::server
