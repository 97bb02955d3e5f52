/*
 * Turns a converted article's JSON into translation work and back. articleLanguage samples block
 * text to identify the language. planTranslation copies the title and cuts each translatable block
 * into UTF-16 sentence spans, summing their length as the cost. translateArticle flattens the
 * title and sentences into units, sends them to the engine in batches within its count and byte
 * limits, and stores answers by block and sentence index. It then rebuilds each block's text with
 * the original white space between the translated sentences.
 */
#include "translation/translation_document.h"

#include "text_util.h"
#include "translation/language_id.h"

namespace sorvel::server {

namespace {

// Only these block types carry prose to translate; any other or missing type is left as it is.
bool documentTranslatableKind(const std::string& kind) {
    return kind == "paragraph" || kind == "heading" || kind == "list_item" || kind == "caption";
}

// A value of another type gives nothing, just like a missing key, so callers never see a
// wrong-typed field.
std::optional<std::string> documentText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// One sentence (or the title) to send, and where its translation goes.
struct DocumentUnit {
    // Index into the plan's blocks; `sentence` indexes that block's spans.
    int block = -1; // -1: the title
    size_t sentence = 0;
    std::string text;
};

// Builds a block's translated text from its translated sentences joined by the original text
// between them (white space), with the positions of each sentence in both texts.
Json documentAlignedBlock(const TranslationPlan::Block& block,
                          const std::vector<std::string>& translated) {
    std::u16string out;
    Json sentences = Json::array();
    int32_t at = 0;
    for (size_t i = 0; i < block.sentences.size(); ++i) {
        const SentenceSpan span = block.sentences[i];
        // Copies the original text between the previous sentence and this one, so white space and
        // line breaks survive. Example: text "  A. B." with spans [2,4) and [5,7), translated as
        // "Xyz." and "Y!", gives "  Xyz. Y!" with entries [2,4,2,6] and [5,7,7,9].
        out.append(block.text, size_t(at), size_t(span.start - at));
        const auto start = int64_t(out.size());
        // Trimmed so the engine's own surrounding white space doesn't add to the original spacing
        // kept around the sentence.
        out += toUtf16(trim(translated[i]));
        sentences.push_back(Json::array({span.start, span.end, start, int64_t(out.size())}));
        at = span.end;
    }
    // The tail after the last sentence; with no sentences this is the whole original text.
    out.append(block.text, size_t(at), std::u16string::npos);
    Json element = Json::object();
    element["text"] = toUtf8(out);
    element["sentences"] = std::move(sentences);
    return element;
}

} // namespace

std::string articleLanguage(const Json& content) {
    std::string sample;
    auto blocks = content.find("blocks");
    if (blocks == content.end() || !blocks->is_array()) {
        return {};
    }
    // Running text tells the language best; headings and captions only when there is little.
    for (int pass = 0; pass < 2 && sample.size() < 4000; ++pass) {
        for (const Json& block : *blocks) {
            if (!block.is_object()) {
                continue;
            }
            const std::string kind = documentText(block, "type").value_or("");
            const bool wanted = pass == 0 ? kind == "paragraph"
                                          : documentTranslatableKind(kind) && kind != "paragraph";
            const auto text = documentText(block, "text");
            if (wanted && text) {
                sample += *text;
                sample += '\n';
                if (sample.size() > 8000) {
                    break;
                }
            }
        }
    }
    return identifyLanguage(sample);
}

TranslationPlan planTranslation(const Json& content, std::optional<int64_t> convertedAt,
                                const std::string& language) {
    TranslationPlan plan;
    plan.language = language;
    plan.convertedAt = convertedAt;
    SentenceSplitter splitter(language);
    // A title of only white space counts as none. The title costs its full UTF-16 length, while
    // blocks cost only their sentence spans, so white space between sentences is not counted.
    if (auto title = documentText(content, "title"); title && !trim(*title).empty()) {
        plan.title = sanitizeUtf8(*title);
        plan.characters += int64_t(utf16Length(*plan.title));
    }
    auto blocks = content.find("blocks");
    if (blocks == content.end() || !blocks->is_array()) {
        return plan;
    }
    // Every array element yields one plan block, even a non-object, so plan.blocks[i] stays
    // aligned with the content's blocks[i] and the output's blocks line up by index.
    for (const Json& block : *blocks) {
        TranslationPlan::Block out;
        if (block.is_object()) {
            const auto text = documentText(block, "text");
            out.translatable =
                text && documentTranslatableKind(documentText(block, "type").value_or(""));
            if (out.translatable) {
                out.text = toUtf16(*text);
                out.sentences = splitter.split(out.text);
                for (const SentenceSpan& span : out.sentences) {
                    plan.characters += span.end - span.start;
                }
            }
        }
        plan.blocks.push_back(std::move(out));
    }
    return plan;
}

std::string translateArticle(const TranslationPlan& plan, TranslationEngine& engine,
                             std::chrono::steady_clock::time_point deadline,
                             const std::function<bool()>& stop) {
    std::vector<DocumentUnit> units;
    if (plan.title) {
        units.push_back({-1, 0, *plan.title});
    }
    std::vector<std::vector<std::string>> translated(plan.blocks.size());
    std::vector<bool> failed(plan.blocks.size(), false);
    for (size_t b = 0; b < plan.blocks.size(); ++b) {
        const TranslationPlan::Block& block = plan.blocks[b];
        translated[b].resize(block.sentences.size());
        for (size_t s = 0; s < block.sentences.size(); ++s) {
            const SentenceSpan span = block.sentences[s];
            units.push_back(
                {int(b), s,
                 toUtf8(std::u16string_view(block.text)
                            .substr(size_t(span.start), size_t(span.end - span.start)))});
        }
    }
    std::optional<std::string> title;
    bool anyTranslated = false;
    bool anyFailed = false;
    const size_t maxTexts = std::max<size_t>(1, engine.maxTexts());
    const size_t maxBytes = engine.maxBytes();
    for (size_t from = 0; from < units.size();) {
        // Checked only between calls; a call already running is not cut short, so a job can
        // overrun its deadline by one call.
        if (std::chrono::steady_clock::now() > deadline || (stop && stop())) {
            throw TranslationFailure("translation_unavailable", true);
        }
        size_t to = from;
        size_t bytes = 0;
        std::vector<std::string> texts;
        // The first unit of a batch is always taken, even if it alone exceeds maxBytes, so an
        // oversized sentence is still sent. Example: maxBytes 100 and unit sizes 60, 50, 30 give
        // batches [60] and [50, 30].
        while (to < units.size() && texts.size() < maxTexts &&
               (texts.empty() || bytes + units[to].text.size() <= maxBytes)) {
            bytes += units[to].text.size();
            texts.push_back(units[to].text);
            ++to;
        }
        std::vector<std::string> answers;
        bool ok = true;
        try {
            answers = engine.translate(texts, plan.language);
            // A reply with a different number of texts is treated as a failed call, since answers
            // can't be matched to units.
            ok = answers.size() == texts.size();
        } catch (const TranslationFailure& failure) {
            // A whole-job failure ends everything; any other failure only marks this batch's
            // blocks.
            if (failure.wholeJob()) {
                throw;
            }
            ok = false;
        }
        for (size_t i = from; i < to; ++i) {
            const DocumentUnit& unit = units[i];
            if (unit.block < 0) {
                if (ok) {
                    // If the title's batch fails, the title stays null without failing any block.
                    title = trim(answers[i - from]);
                }
                continue;
            }
            if (ok) {
                translated[size_t(unit.block)][unit.sentence] = std::move(answers[i - from]);
            } else {
                // One failed sentence voids its whole block, which is then written with null text
                // rather than mixing languages.
                failed[size_t(unit.block)] = true;
            }
        }
        anyTranslated = anyTranslated || ok;
        anyFailed = anyFailed || !ok;
        from = to;
    }
    // Thrown only when every call failed. With no units at all, both flags stay false and the file
    // is still written.
    if (anyFailed && !anyTranslated) {
        throw TranslationFailure("translation_unavailable", true);
    }
    Json document = Json::object();
    document["title"] = title ? Json(*title) : Json(nullptr);
    document["converted_at"] = plan.convertedAt ? Json(*plan.convertedAt) : Json(nullptr);
    Json blocks = Json::array();
    for (size_t b = 0; b < plan.blocks.size(); ++b) {
        const TranslationPlan::Block& block = plan.blocks[b];
        if (!block.translatable || failed[b]) {
            blocks.push_back(Json{{"text", nullptr}, {"sentences", Json::array()}});
        } else {
            blocks.push_back(documentAlignedBlock(block, translated[b]));
        }
    }
    document["blocks"] = std::move(blocks);
    // The replace handler turns invalid UTF-8 into U+FFFD instead of letting dump throw.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace sorvel::server
