/*
 * Turns a work's excerpts into the two inputs of a pandoc run: a pandoc JSON document and a
 * CSL-JSON bibliography. exportSections orders the excerpts by where they start and groups them by
 * article. It fills each article's title and CSL from the library or from the excerpts' saved
 * source. buildExportFiles then writes a heading, quotes, citations and comments for each article,
 * plus one reference item under the same id its citations use. exportCslItem reduces hand-edited
 * or extracted CSL to shapes the citation processor accepts. Wording, language and date format
 * follow the citation style.
 */
#include "export/export_document.h"

#include "text_util.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <memory>

namespace sorvel::server {

namespace {

// The fixed texts of one language; lang is the tag written into the document's metadata.
struct ExportWords {
    const char* deletedArticle;
    const char* untitled;
    const char* comment;
    const char* references;
    const char* lang;
};

const ExportWords kExportPortuguese{"Artigo apagado", "Sem título", "Comentário:", "Referências",
                                    "pt-BR"};
const ExportWords kExportEnglish{"Deleted article", "Untitled", "Comment:", "References", "en-US"};

// Headings, labels and the language of dates follow the style: ABNT is a Brazilian standard,
// APA and IEEE are written in English.
const ExportWords& exportWordsFor(CitationStyle style) {
    return style == CitationStyle::abnt ? kExportPortuguese : kExportEnglish;
}

// CSL variables holding name lists or dates. exportCslItem rebuilds these through cslNames and
// cslDate and treats every other key as plain text or a number.
const char* const kCslNameVariables[] = {"author",
                                         "chair",
                                         "collection-editor",
                                         "compiler",
                                         "composer",
                                         "container-author",
                                         "contributor",
                                         "curator",
                                         "director",
                                         "editor",
                                         "editorial-director",
                                         "executive-producer",
                                         "guest",
                                         "host",
                                         "illustrator",
                                         "interviewer",
                                         "narrator",
                                         "organizer",
                                         "original-author",
                                         "performer",
                                         "producer",
                                         "recipient",
                                         "reviewed-author",
                                         "script-writer",
                                         "series-creator",
                                         "translator"};
// The only keys a name keeps; any other key of a person is dropped.
const char* const kCslNameParts[] = {
    "family", "given", "literal", "suffix", "dropping-particle", "non-dropping-particle"};
const char* const kCslDateVariables[] = {"accessed", "available-date", "event-date",
                                         "issued",   "original-date",  "submitted"};

template <size_t N> bool cslIsOneOf(const std::string& key, const char* const (&names)[N]) {
    return std::find_if(std::begin(names), std::end(names),
                        [&key](const char* name) { return key == name; }) != std::end(names);
}

// The six characters the C locale's isspace accepts, tested without reference to any locale.
bool exportIsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Text as pandoc's inline nodes: words in Str nodes, runs of white space as one Space.
Json pandocText(std::string_view text) {
    // A Space is emitted only between two words, so leading and trailing white space vanish: " a
    // \t b " gives Str "a", Space, Str "b".
    Json out = Json::array();
    size_t at = 0;
    bool pendingSpace = false;
    while (at < text.size()) {
        if (exportIsSpace(text[at])) {
            pendingSpace = true;
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !exportIsSpace(text[end])) {
            ++end;
        }
        if (pendingSpace && !out.empty()) {
            out.push_back(Json{{"t", "Space"}});
        }
        pendingSpace = false;
        out.push_back(Json{{"t", "Str"}, {"c", std::string(text.substr(at, end - at))}});
        at = end;
    }
    return out;
}

// One paragraph per line that holds text.
std::vector<Json> pandocParagraphs(const std::string& text) {
    std::vector<Json> out;
    size_t start = 0;
    // The <= lets the text after the last newline, or an empty text, be read as a line. Lines of
    // white space alone give no inlines and so no paragraph. A \r before a newline counts as white
    // space.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        Json inlines = pandocText(std::string_view(text).substr(start, end - start));
        if (!inlines.empty()) {
            out.push_back(std::move(inlines));
        }
        start = end + 1;
    }
    return out;
}

Json pandocPara(Json inlines) {
    return Json{{"t", "Para"}, {"c", std::move(inlines)}};
}

// pandoc's Attr triple: identifier, classes and key-value pairs. The custom-style pair names the
// paragraph style that pandoc's docx writer applies.
Json pandocAttr(const char* className, const char* customStyle) {
    Json classes = Json::array();
    Json pairs = Json::array();
    if (className) {
        classes.push_back(className);
    }
    if (customStyle) {
        pairs.push_back(Json::array({"custom-style", customStyle}));
    }
    return Json::array({"", classes, pairs});
}

Json pandocDiv(const char* className, const char* customStyle, Json blocks) {
    return Json{{"t", "Div"}, {"c", Json::array({pandocAttr(className, customStyle), blocks})}};
}

Json pandocMetaInlines(Json inlines) {
    return Json{{"t", "MetaInlines"}, {"c", std::move(inlines)}};
}

Json pandocCite(const std::string& id) {
    Json citation = {{"citationId", id},
                     {"citationPrefix", Json::array()},
                     {"citationSuffix", Json::array()},
                     {"citationMode", {{"t", "NormalCitation"}}},
                     {"citationNoteNum", 0},
                     {"citationHash", 0}};
    // The second, empty inline list is the rendered citation, which the citation processor fills
    // in the style's form.
    return Json{{"t", "Cite"}, {"c", Json::array({Json::array({citation}), Json::array()})}};
}

// Gives nullopt for a non-object, a missing key or a value of another type, so callers can tell an
// absent text from an empty one.
std::optional<std::string> exportString(const Json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::optional(it->get<std::string>())
                                                 : std::nullopt;
}

// Gives 0 for a non-object, a missing key or a non-integer, so an excerpt without an anchor sorts
// as if it began at block 0, offset 0.
int64_t exportInteger(const Json& object, const char* key) {
    if (!object.is_object()) {
        return 0;
    }
    auto it = object.find(key);
    return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string exportClean(std::string_view text) {
    return sanitizeUtf8(text, true);
}

// Initials one by one ("J.J." → "J. J."), as BibLaTeX and RIS readers give them back, so that
// every file of a reference names its authors alike.
std::string cslSpacedInitials(const std::string& given) {
    // Only a full stop followed directly by a capital A–Z gains a space. "J.J." gives "J. J.",
    // while "J. J." and "A.b." stay as they are.
    std::string out;
    const std::string clean = sanitizeUtf8(given);
    for (size_t i = 0; i < clean.size(); ++i) {
        out.push_back(clean[i]);
        if (clean[i] == '.' && i + 1 < clean.size() && clean[i + 1] >= 'A' && clean[i + 1] <= 'Z') {
            out.push_back(' ');
        }
    }
    return out;
}

// Keeps the known parts that hold non-blank text and drops people left with none. Returns nullopt
// when nobody remains, so exportCslItem leaves the variable out.
std::optional<Json> cslNames(const Json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    Json names = Json::array();
    for (const Json& person : value) {
        if (!person.is_object()) {
            continue;
        }
        Json name = Json::object();
        for (const char* part : kCslNameParts) {
            if (auto text = exportString(person, part); text && !trim(*text).empty()) {
                name[part] = std::string_view(part) == "given" ? cslSpacedInitials(*text)
                                                               : sanitizeUtf8(*text);
            }
        }
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return names.empty() ? std::nullopt : std::optional(names);
}

std::optional<Json> cslDate(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    Json date = Json::object();
    if (auto parts = value.find("date-parts"); parts != value.end() && parts->is_array()) {
        Json dateParts = Json::array();
        for (const Json& part : *parts) {
            // Each part must hold 1 to 3 integers between -99999 and 99999. The first part that
            // breaks this ends the list, and at most two parts, a start and an end, are kept.
            // Example: [[2021, 3], [2021, "x"]] keeps [[2021, 3]].
            if (!part.is_array() || part.empty() || part.size() > 3) {
                break;
            }
            Json numbers = Json::array();
            for (const Json& number : part) {
                if (number.is_number_integer() && number.get<int64_t>() > -100000 &&
                    number.get<int64_t>() < 100000) {
                    numbers.push_back(number.get<int64_t>());
                } else {
                    break;
                }
            }
            if (numbers.size() != part.size()) {
                break;
            }
            dateParts.push_back(std::move(numbers));
            if (dateParts.size() == 2) {
                break;
            }
        }
        if (!dateParts.empty()) {
            date["date-parts"] = std::move(dateParts);
        }
    }
    // Non-blank literal and raw texts are kept alongside any date-parts, so a date given only as
    // text is not lost.
    for (const char* key : {"literal", "raw"}) {
        if (auto text = exportString(value, key); text && !trim(*text).empty()) {
            date[key] = sanitizeUtf8(*text);
        }
    }
    return date.empty() ? std::nullopt : std::optional(date);
}

// A title as the styles expect it: they add their own full stop after it, so one of its own
// would come out doubled ("Zoo design notes., [s.d.]."). An ellipsis stays.
std::string cslTitleWithoutFullStop(std::string title) {
    // Example: "Zoo design notes. " loses the space and then the stop. "Wait..." keeps its dots
    // because the character before the last is also a full stop. A lone "." stays too.
    while (!title.empty() && exportIsSpace(title.back())) {
        title.pop_back();
    }
    if (title.size() >= 2 && title.back() == '.' && title[title.size() - 2] != '.') {
        title.pop_back();
        while (!title.empty() && exportIsSpace(title.back())) {
            title.pop_back();
        }
    }
    return title;
}

} // namespace

// The article's CSL reduced to the shapes CSL-JSON allows (names, dates, texts and numbers),
// so that data edited by hand or read from a PDF can never stop the citation processor.
Json exportCslItem(const Json& csl, const std::string& id, const std::string& title) {
    Json item = Json::object();
    item["id"] = id;
    if (csl.is_object()) {
        for (const auto& [key, value] : csl.items()) {
            // Skipped: an empty key, the id (replaced by the caller's), a key starting with '_',
            // or one longer than 64 bytes.
            if (key.empty() || key == "id" || key.front() == '_' || key.size() > 64) {
                continue;
            }
            if (cslIsOneOf(key, kCslNameVariables)) {
                if (auto names = cslNames(value)) {
                    item[key] = std::move(*names);
                }
            } else if (cslIsOneOf(key, kCslDateVariables)) {
                if (auto date = cslDate(value)) {
                    item[key] = std::move(*date);
                }
            } else if (value.is_string()) {
                // Blank strings are dropped rather than kept as empty values.
                if (!trim(value.get<std::string>()).empty()) {
                    item[key] = sanitizeUtf8(value.get<std::string>());
                }
            } else if (value.is_number_integer()) {
                // Integers are kept as they are, and any other number becomes its JSON text, so
                // 3.5 becomes "3.5". Booleans, arrays, objects and nulls match no branch and are
                // dropped.
                item[key] = value;
            } else if (value.is_number()) {
                item[key] = value.dump();
            }
        }
    }
    // A paper whose venue is unknown is still a paper: as CSL's generic "article" (a preprint
    // type) without a container or a publisher, the official styles print an empty place
    // ("Rcpp Attributes., 2022." in ABNT, a title closed by a full stop in IEEE).
    const bool placed = item.contains("container-title") || item.contains("publisher");
    if (!item.contains("type") || (item["type"] == "article" && !placed)) {
        item["type"] = "article-journal";
    }
    if (!item.contains("title")) {
        item["title"] = sanitizeUtf8(title);
    }
    // If stripping would leave nothing, as for a blank display title, the title stays as it was.
    if (std::string kept = cslTitleWithoutFullStop(item["title"].get<std::string>());
        !kept.empty()) {
        item["title"] = std::move(kept);
    }
    return item;
}

namespace {

// An article plus pointers into input.excerpts, so a section is only valid while the input it came
// from lives.
struct ExportSection {
    ExportedArticle article;
    std::vector<const Json*> excerpts;
};

} // namespace

// Unknown names give nullopt. Below, any format other than docx is named and typed as pdf.
std::optional<ExportFormat> exportFormatFromWire(std::string_view name) {
    if (name == "docx") {
        return ExportFormat::docx;
    }
    if (name == "pdf") {
        return ExportFormat::pdf;
    }
    return std::nullopt;
}

const char* exportFormatName(ExportFormat format) {
    return format == ExportFormat::docx ? "docx" : "pdf";
}

const char* exportContentType(ExportFormat format) {
    return format == ExportFormat::docx
               ? "application/vnd.openxmlformats-officedocument.wordprocessingml.document"
               : "application/pdf";
}

// Style file names, with ABNT's as the fallback for a value outside the enum.
const char* cslStyleFile(CitationStyle style) {
    switch (style) {
    case CitationStyle::apa:
        return "apa.csl";
    case CitationStyle::ieee:
        return "ieee.csl";
    case CitationStyle::abnt:
        break;
    }
    return "associacao-brasileira-de-normas-tecnicas.csl";
}

std::string exportDateText(const std::tm& date, CitationStyle style) {
    // The long date of the language the style writes in, from the Unicode locale data.
    const icu::Locale locale =
        style == CitationStyle::abnt ? icu::Locale("pt", "BR") : icu::Locale("en", "US");
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::getGMT()->clone(), locale, status));
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kLong, locale));
    // If the calendar or the formatter cannot be made, the year alone is given.
    if (U_FAILURE(status) || !format) {
        return std::to_string(date.tm_year + 1900);
    }
    // Clearing drops the current time of day. Only year, month and day are set, and in the GMT
    // zone nothing shifts the date.
    calendar->clear();
    // The month is clamped to 0–11, while the day goes to the calendar as given.
    calendar->set(date.tm_year + 1900, std::clamp(date.tm_mon, 0, 11), date.tm_mday);
    format->setCalendar(*calendar);
    icu::UnicodeString text;
    format->format(calendar->getTime(status), text);
    std::string out;
    return U_SUCCESS(status) ? text.toUTF8String(out) : std::to_string(date.tm_year + 1900);
}

namespace {

std::vector<ExportSection> exportSections(const ExportInput& input) {
    // Reading order, as the app lists a work: by the position where each excerpt starts. The
    // creation time and id only make ties come out the same every time.
    std::vector<const Json*> excerpts;
    excerpts.reserve(input.excerpts.size());
    for (const Json& excerpt : input.excerpts) {
        excerpts.push_back(&excerpt);
    }
    // Missing anchors or creation times count as 0, so such excerpts sort before anchored ones
    // that start later.
    auto position = [](const Json* excerpt) {
        const Json anchor = excerpt->value("anchor", Json::object());
        return std::array<int64_t, 3>{exportInteger(anchor, "start_block"),
                                      exportInteger(anchor, "start_offset"),
                                      exportInteger(*excerpt, "created_at")};
    };
    std::stable_sort(excerpts.begin(), excerpts.end(), [&](const Json* a, const Json* b) {
        const auto pa = position(a);
        const auto pb = position(b);
        if (pa != pb) {
            return pa < pb;
        }
        return exportString(*a, "id").value_or("") < exportString(*b, "id").value_or("");
    });

    // One section per article, in the order its first excerpt comes.
    std::vector<ExportSection> sections;
    std::map<std::string, size_t> sectionOf;
    for (const Json* excerpt : excerpts) {
        const std::string articleId = exportString(*excerpt, "article_id").value_or("");
        // emplace inserts only for the first excerpt of an article, recording the index its
        // section gets. Excerpts without article_id all share the section of the empty id.
        auto [it, fresh] = sectionOf.emplace(articleId, sections.size());
        if (fresh) {
            sections.push_back({{articleId, std::nullopt, nullptr}, {}});
        }
        sections[it->second].excerpts.push_back(excerpt);
    }
    for (ExportSection& section : sections) {
        // The library's record first; the copy kept with the excerpts once the article is gone
        // or has no data.
        ExportedArticle& article = section.article;
        // The library's title is taken even when its CSL is not an object. The excerpts fill only
        // what is still missing, and the first excerpt with a source title or CSL object sets it.
        if (auto it = input.articles.find(article.articleId); it != input.articles.end()) {
            article.title = it->second.title;
            if (it->second.csl.is_object()) {
                article.csl = it->second.csl;
            }
        }
        for (const Json* excerpt : section.excerpts) {
            const Json source = excerpt->value("source", Json::object());
            if (!article.title) {
                article.title = exportString(source, "title");
            }
            if (!article.csl.is_object() && source.is_object() && source.contains("csl") &&
                source["csl"].is_object()) {
                article.csl = source["csl"];
            }
        }
    }
    return sections;
}

} // namespace

// Built by the same exportSections as buildExportFiles uses, so the articles come in the same
// order as the document's sections, without their excerpts.
std::vector<ExportedArticle> exportedArticles(const ExportInput& input) {
    std::vector<ExportedArticle> out;
    for (ExportSection& section : exportSections(input)) {
        out.push_back(std::move(section.article));
    }
    return out;
}

// Each section gets a level-1 heading. Each of its excerpts then gets a block quote of its
// non-empty lines, a citation paragraph in the "Excerpt Citation" style, and the comment when
// comments are asked for. The section ends with one bibliography item whose id matches its
// citations. A section without an article id is keyed "item" plus its 1-based position, as "item3"
// for the third.
ExportFiles buildExportFiles(const ExportInput& input, const Json& apiVersion) {
    const ExportWords& words = exportWordsFor(input.style);
    const std::vector<ExportSection> sections = exportSections(input);

    Json blocks = Json::array();
    Json bibliography = Json::array();
    for (size_t index = 0; index < sections.size(); ++index) {
        const ExportSection& section = sections[index];
        const std::optional<std::string>& title = section.article.title;
        const Json& csl = section.article.csl;
        const std::string shownTitle = exportClean(title.value_or(words.deletedArticle));
        // The citation processor renders each quotation's citation in the work's style, from
        // the same item as its reference: "[1]", "(Silva & Souza, 2021)", "(SILVA; SOUZA, 2021)".
        const std::string id = section.article.articleId.empty()
                                   ? "item" + std::to_string(index + 1)
                                   : exportClean(section.article.articleId);

        blocks.push_back(
            Json{{"t", "Header"},
                 {"c", Json::array({1, pandocAttr(nullptr, nullptr), pandocText(shownTitle)})}});
        // The citation is written even when the excerpt has no text and the quote is left out.
        for (const Json* excerpt : section.excerpts) {
            Json quote = Json::array();
            for (Json& inlines :
                 pandocParagraphs(exportClean(exportString(*excerpt, "text").value_or("")))) {
                quote.push_back(pandocPara(std::move(inlines)));
            }
            if (!quote.empty()) {
                blocks.push_back(Json{{"t", "BlockQuote"}, {"c", std::move(quote)}});
            }
            blocks.push_back(pandocDiv("citation", "Excerpt Citation",
                                       Json::array({pandocPara(Json::array({pandocCite(id)}))})));
            const auto comment = exportString(*excerpt, "comment");
            if (input.comments && comment) {
                std::vector<Json> lines = pandocParagraphs(exportClean(*comment));
                if (!lines.empty()) {
                    // The bold label opens the first comment line and is followed by a Space, as
                    // in "Comment: the text". Later lines become paragraphs of their own.
                    Json first =
                        Json::array({Json{{"t", "Strong"}, {"c", pandocText(words.comment)}}});
                    first.push_back(Json{{"t", "Space"}});
                    first.insert(first.end(), lines[0].begin(), lines[0].end());
                    Json commentBlocks = Json::array({pandocPara(std::move(first))});
                    for (size_t i = 1; i < lines.size(); ++i) {
                        commentBlocks.push_back(pandocPara(std::move(lines[i])));
                    }
                    blocks.push_back(pandocDiv("comment", "Comment", std::move(commentBlocks)));
                }
            }
        }

        // shownTitle is the fallback title, so a deleted article with no CSL title is listed under
        // the style's word for a deleted article.
        bibliography.push_back(exportCslItem(csl, id, shownTitle));
    }

    // A blank work name shows as the untitled word of the style's language.
    const std::string name = exportClean(trim(input.workName));
    Json meta = Json::object();
    meta["title"] = pandocMetaInlines(pandocText(name.empty() ? words.untitled : name));
    meta["date"] = pandocMetaInlines(pandocText(exportDateText(input.date, input.style)));
    meta["lang"] = pandocMetaInlines(pandocText(words.lang));
    meta["reference-section-title"] = pandocMetaInlines(pandocText(words.references));
    // A reference list to print: titles stay plain text rather than links to the DOI.
    meta["link-bibliography"] = Json{{"t", "MetaBool"}, {"c", false}};

    Json document = Json::object();
    document["pandoc-api-version"] = apiVersion;
    document["meta"] = std::move(meta);
    document["blocks"] = std::move(blocks);
    ExportFiles files;
    // Both dumps are compact, keep UTF-8 as it is, and replace invalid bytes instead of throwing.
    files.document = document.dump(-1, ' ', false, Json::error_handler_t::replace);
    files.bibliography = bibliography.dump(-1, ' ', false, Json::error_handler_t::replace);
    return files;
}

} // namespace sorvel::server
