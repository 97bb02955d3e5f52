/*
 * Builds request targets for four scholarly sources and turns their answers into SearchHit lists;
 * it also maps Crossref works to CSL JSON and OpenAlex works to topic lists. JSON answers pass
 * through parseJson, which bounds nesting and requires an object. The field helpers then treat a
 * missing, null or wrongly typed field as absent, so an odd record yields a sparser hit rather
 * than an error. An answer whose overall shape is wrong throws SourceAnswerError, which the search
 * service logs, and the source then counts as failed.
 */
#include "search/sources.h"

#include "accounts.h"
#include "http_util.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace sorvel::server {

namespace {

using nlohmann::json;

// Deeper nesting is refused before nlohmann parses the body.
constexpr int kMaxJsonDepth = 64;
const char* const kAtomNs = "http://www.w3.org/2005/Atom";
const char* const kArxivNs = "http://arxiv.org/schemas/atom";

// Runs of white space (line breaks of wrapped titles included) become one space; malformed
// UTF-8 and control characters go.
std::string cleanText(std::string_view text) {
    // "Deep\n  learning\t" gives "Deep learning": a space is written only before a following
    // character and only after some text, so leading and trailing runs vanish.
    std::string collapsed;
    collapsed.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            space = true;
            continue;
        }
        if (space && !collapsed.empty()) {
            collapsed.push_back(' ');
        }
        space = false;
        collapsed.push_back(c);
    }
    return sanitizeUtf8(collapsed);
}

// Lets callers treat an empty string, such as an empty title or URL, as absent.
std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// Publishers deposit titles with inline markup ("<i>E. coli</i>") and escaped ampersands.
std::string withoutMarkup(std::string_view text) {
    // A tag is removed only when '<' is followed by a letter or '/' and a '>' comes before any
    // next '<', so "a < b" and "x <3" keep their '<'. Entities are decoded in one pass, so
    // "&amp;lt;" becomes "&lt;", and entities outside the table stay as written.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '<' && i + 1 < text.size() &&
            (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '/')) {
            const size_t close = text.find('>', i);
            const size_t next = text.find('<', i + 1);
            if (close != std::string_view::npos &&
                (next == std::string_view::npos || close < next)) {
                i = close;
                continue;
            }
        }
        if (c == '&') {
            static const std::pair<std::string_view, char> entities[] = {
                {"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},
                {"&quot;", '"'}, {"&apos;", '\''}, {"&#39;", '\''}};
            bool replaced = false;
            for (const auto& [entity, plain] : entities) {
                if (text.substr(i).starts_with(entity)) {
                    out.push_back(plain);
                    // Jumps to the entity's last character; the loop's ++i then moves past it.
                    i += entity.size() - 1;
                    replaced = true;
                    break;
                }
            }
            if (replaced) {
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// --- JSON helpers: a field of the wrong type counts as absent. ---

const json* field(const json& object, const char* key) {
    // Non-objects yield null as well, so callers can apply field to any value without checking its
    // type.
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

std::optional<std::string> stringField(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    // A string that cleans to "", such as "  ", comes back empty, just like a missing field.
    return nonEmpty(cleanText(value->get_ref<const std::string&>()));
}

// Only integers from 1 to 9999 count, so 2021.0 or "2021" give no year.
std::optional<int> yearOf(const json* value) {
    if (!value) {
        return std::nullopt;
    }
    if (value->is_number_integer()) {
        const auto year = value->get<int64_t>();
        if (year > 0 && year < 10000) {
            return int(year);
        }
    }
    return std::nullopt;
}

// Reads the first four characters as the year: "2021-05-03" gives 2021. "202" and "20a1" give
// none, and so does "-123", because from_chars accepts the sign and the value is not positive.
std::optional<int> yearOfDate(std::string_view date) {
    int year = 0;
    if (date.size() < 4) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(date.data(), date.data() + 4, year);
    if (error != std::errc() || end != date.data() + 4 || year <= 0) {
        return std::nullopt;
    }
    return year;
}

// The first string of a field that Crossref sends as an array (or, rarely, as a string).
std::optional<std::string> firstString(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return nonEmpty(cleanText(value->get_ref<const std::string&>()));
    }
    // An array yields its first string that is still non-empty after cleaning; other items are
    // skipped.
    if (value->is_array()) {
        for (const json& item : *value) {
            if (item.is_string()) {
                if (auto text = nonEmpty(cleanText(item.get_ref<const std::string&>()))) {
                    return text;
                }
            }
        }
    }
    return std::nullopt;
}

// Parsing runs with exceptions off, so bad syntax shows up as a discarded value and becomes
// SourceAnswerError.
json parseJson(std::string_view body) {
    if (!jsonShapeWithin(body, kMaxJsonDepth)) {
        throw SourceAnswerError("nested too deeply");
    }
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        throw SourceAnswerError("not a JSON object");
    }
    return parsed;
}

// The DOI is appended as it is, without percent-encoding.
std::string doiLink(const std::string& doi) {
    return "https://doi.org/" + doi;
}

// --- OpenAlex ---

std::optional<std::string> openAlexPdf(const json& work) {
    // The best_oa_location PDF is preferred, then the first open location that has a PDF. The
    // primary location is tried only when locations is absent or not an array, so a locations
    // array with no open PDF yields none.
    if (const json* best = field(work, "best_oa_location")) {
        if (auto pdf = stringField(*best, "pdf_url")) {
            return pdf;
        }
    }
    auto openPdf = [](const json& location) -> std::optional<std::string> {
        const json* open = field(location, "is_oa");
        if (open && open->is_boolean() && open->get<bool>()) {
            return stringField(location, "pdf_url");
        }
        return std::nullopt;
    };
    if (const json* locations = field(work, "locations"); locations && locations->is_array()) {
        for (const json& location : *locations) {
            if (auto pdf = openPdf(location)) {
                return pdf;
            }
        }
    } else if (const json* primary = field(work, "primary_location")) {
        return openPdf(*primary);
    }
    return std::nullopt;
}

SearchHit openAlexHit(const json& work) {
    SearchHit hit;
    // Falls back from title to display_name, then to an empty title.
    hit.title = stringField(work, "title").value_or(stringField(work, "display_name").value_or(""));
    if (const json* authorships = field(work, "authorships");
        authorships && authorships->is_array()) {
        for (const json& authorship : *authorships) {
            std::optional<std::string> name;
            // The author's display name is preferred over raw_author_name; authorships with
            // neither are skipped.
            if (const json* author = field(authorship, "author")) {
                name = stringField(*author, "display_name");
            }
            if (!name) {
                name = stringField(authorship, "raw_author_name");
            }
            if (name) {
                hit.authors.push_back(*name);
            }
        }
    }
    // publication_date is used only when publication_year is missing or not an integer from 1 to
    // 9999.
    hit.year = yearOf(field(work, "publication_year"));
    if (!hit.year) {
        if (auto date = stringField(work, "publication_date")) {
            hit.year = yearOfDate(*date);
        }
    }
    const json* primary = field(work, "primary_location");
    if (primary) {
        if (const json* source = field(*primary, "source")) {
            hit.venue = stringField(*source, "display_name");
        }
    }
    if (auto doi = stringField(work, "doi")) {
        // normalizeDoi removes any doi.org or "doi:" prefix, so the DOI compares with other
        // sources' DOIs in mergeRanks.
        hit.doi = normalizeDoi(*doi);
    }
    if (primary) {
        hit.url = stringField(*primary, "landing_page_url");
    }
    // The URL is the landing page, else a doi.org link, else the work's id.
    if (!hit.url && hit.doi) {
        hit.url = doiLink(*hit.doi);
    }
    if (!hit.url) {
        hit.url = stringField(work, "id");
    }
    hit.pdfUrl = openAlexPdf(work);
    return hit;
}

std::vector<SearchHit> parseOpenAlex(std::string_view body) {
    const json answer = parseJson(body);
    const json* results = field(answer, "results");
    // An "error" field rejects the answer even when results are present; non-object items in
    // results are skipped without error.
    if (field(answer, "error") || !results || !results->is_array()) {
        throw SourceAnswerError("no results list");
    }
    std::vector<SearchHit> hits;
    for (const json& work : *results) {
        if (work.is_object()) {
            hits.push_back(openAlexHit(work));
        }
    }
    return hits;
}

// --- Crossref ---

std::optional<int> crossrefYear(const json& item) {
    // The keys are tried in this order, and the first whose first date-part starts with a valid
    // year wins: issued [[2019, 5]] beats published-print [[2020]].
    for (const char* key : {"issued", "published", "published-print", "published-online"}) {
        const json* date = field(item, key);
        const json* parts = date ? field(*date, "date-parts") : nullptr;
        if (parts && parts->is_array() && !parts->empty() && parts->front().is_array() &&
            !parts->front().empty()) {
            if (auto year = yearOf(&parts->front().front())) {
                return year;
            }
        }
    }
    return std::nullopt;
}

// Crossref states no open-access flag; a PDF link counts when the same version of the work
// carries a Creative Commons licence.
std::optional<std::string> crossrefPdf(const json& item) {
    const json* links = field(item, "link");
    const json* licenses = field(item, "license");
    if (!links || !links->is_array() || !licenses || !licenses->is_array()) {
        return std::nullopt;
    }
    // A link's version defaults to "vor", but a licence without content-version never matches,
    // because an empty optional never equals a string; a PDF link with version "am" counts only if
    // a Creative Commons licence also has content-version "am".
    auto openVersion = [licenses](const std::string& version) {
        for (const json& license : *licenses) {
            const auto url = stringField(license, "URL");
            const auto licenseVersion = stringField(license, "content-version");
            if (url && toLowerAscii(*url).find("creativecommons.org/") != std::string::npos &&
                licenseVersion == version) {
                return true;
            }
        }
        return false;
    };
    for (const json& link : *links) {
        const auto type = stringField(link, "content-type");
        const auto url = stringField(link, "URL");
        const auto version = stringField(link, "content-version").value_or("vor");
        // content-type is compared case-insensitively, and the first qualifying link wins.
        if (type && toLowerAscii(*type) == "application/pdf" && url && openVersion(version)) {
            return url;
        }
    }
    return std::nullopt;
}

SearchHit crossrefHit(const json& item) {
    SearchHit hit;
    if (auto title = firstString(item, "title")) {
        // The title is cleaned again after its tags are removed, since that can leave doubled
        // spaces.
        hit.title = cleanText(withoutMarkup(*title));
    }
    if (const json* authors = field(item, "author"); authors && authors->is_array()) {
        for (const json& author : *authors) {
            const auto given = stringField(author, "given");
            const auto family = stringField(author, "family");
            std::optional<std::string> name;
            // The name is given plus family, else family alone, else the literal name, else given
            // alone.
            if (given && family) {
                name = *given + " " + *family;
            } else if (family) {
                name = family;
            } else {
                name = stringField(author, "name");
                if (!name) {
                    name = given;
                }
            }
            if (name) {
                hit.authors.push_back(*name);
            }
        }
    }
    hit.year = crossrefYear(item);
    if (auto venue = firstString(item, "container-title")) {
        hit.venue = nonEmpty(cleanText(withoutMarkup(*venue)));
    }
    if (auto doi = stringField(item, "DOI")) {
        hit.doi = normalizeDoi(*doi);
    }
    // The URL is resource.primary.URL, else the item URL, else a doi.org link.
    if (const json* resource = field(item, "resource")) {
        if (const json* primary = field(*resource, "primary")) {
            hit.url = stringField(*primary, "URL");
        }
    }
    if (!hit.url) {
        hit.url = stringField(item, "URL");
    }
    if (!hit.url && hit.doi) {
        hit.url = doiLink(*hit.doi);
    }
    hit.pdfUrl = crossrefPdf(item);
    return hit;
}

std::vector<SearchHit> parseCrossref(std::string_view body) {
    const json answer = parseJson(body);
    const auto status = stringField(answer, "status");
    const json* message = field(answer, "message");
    const json* items = message ? field(*message, "items") : nullptr;
    // A missing status is accepted; a status other than "ok", a missing message or items that are
    // not an array reject the answer.
    if ((status && *status != "ok") || !items || !items->is_array()) {
        throw SourceAnswerError("no item list");
    }
    std::vector<SearchHit> hits;
    for (const json& item : *items) {
        if (item.is_object()) {
            hits.push_back(crossrefHit(item));
        }
    }
    return hits;
}

// --- Semantic Scholar ---

SearchHit semanticScholarHit(const json& paper) {
    SearchHit hit;
    hit.title = stringField(paper, "title").value_or("");
    if (const json* authors = field(paper, "authors"); authors && authors->is_array()) {
        for (const json& author : *authors) {
            if (auto name = stringField(author, "name")) {
                hit.authors.push_back(*name);
            }
        }
    }
    hit.year = yearOf(field(paper, "year"));
    // An empty venue string counts as absent.
    hit.venue = stringField(paper, "venue");
    if (const json* ids = field(paper, "externalIds")) {
        if (auto doi = stringField(*ids, "DOI")) {
            hit.doi = normalizeDoi(*doi);
        }
    }
    hit.url = stringField(paper, "url");
    if (const json* pdf = field(paper, "openAccessPdf")) {
        // A paper without a PDF has "url": "" in newer answers.
        hit.pdfUrl = stringField(*pdf, "url");
    }
    return hit;
}

std::vector<SearchHit> parseSemanticScholar(std::string_view body) {
    const json answer = parseJson(body);
    const json* data = field(answer, "data");
    std::vector<SearchHit> hits;
    if (!data) {
        // A search without matches: {"total": 0, "offset": 0} and no "data".
        const json* total = field(answer, "total");
        if (total && total->is_number()) {
            return hits;
        }
        throw SourceAnswerError("no data list");
    }
    // A data field that is present but not an array is refused, even when a total is present.
    if (!data->is_array()) {
        throw SourceAnswerError("no data list");
    }
    for (const json& paper : *data) {
        if (paper.is_object()) {
            hits.push_back(semanticScholarHit(paper));
        }
    }
    return hits;
}

// --- arXiv (Atom) ---

// pugixml keeps qualified names as written. Older feeds declare the namespaces on each
// element, newer ones once on <feed>, so a prefix is looked up where it is in scope.
std::string_view namespaceOf(pugi::xml_node node) {
    // Builds "xmlns" for an unprefixed name or "xmlns:arxiv" for "arxiv:doi", then climbs through
    // the ancestors so the nearest declaration wins. An undeclared prefix gives an empty view that
    // matches neither namespace. The view points into the document and is valid only while the
    // document lives.
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    const std::string attribute =
        colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
    for (pugi::xml_node at = node; at; at = at.parent()) {
        if (pugi::xml_attribute declared = at.attribute(attribute.c_str())) {
            return declared.value();
        }
    }
    return {};
}

std::string_view localName(pugi::xml_node node) {
    const std::string_view name = node.name();
    const size_t colon = name.find(':');
    // "arxiv:doi" gives "doi"; "title" stays "title".
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool isElement(pugi::xml_node node, std::string_view ns, std::string_view local) {
    // Checking the node type first keeps text nodes from matching.
    return node.type() == pugi::node_element && localName(node) == local && namespaceOf(node) == ns;
}

// Returns the first match or a null node; pugixml reads a null node's text as "", so elementText
// of a missing element is "".
pugi::xml_node childElement(pugi::xml_node parent, std::string_view ns, std::string_view local) {
    for (pugi::xml_node child : parent.children()) {
        if (isElement(child, ns, local)) {
            return child;
        }
    }
    return {};
}

std::string elementText(pugi::xml_node node) {
    return cleanText(node.text().get());
}

SearchHit arxivHit(pugi::xml_node entry) {
    SearchHit hit;
    hit.title = elementText(childElement(entry, kAtomNs, "title"));
    std::optional<std::string> alternate;
    std::optional<std::string> pdf;
    std::optional<std::string> journal;
    // The first HTML link, PDF link, DOI and journal reference each win; later ones are ignored.
    for (pugi::xml_node child : entry.children()) {
        if (isElement(child, kAtomNs, "author")) {
            if (auto name = nonEmpty(elementText(childElement(child, kAtomNs, "name")))) {
                hit.authors.push_back(*name);
            }
        } else if (isElement(child, kAtomNs, "link")) {
            const std::string_view rel = child.attribute("rel").value();
            const std::string_view type = child.attribute("type").value();
            const std::string_view title = child.attribute("title").value();
            auto href = nonEmpty(cleanText(child.attribute("href").value()));
            if (!href) {
                continue;
            }
            // A link without rel counts as the alternate when typed text/html; a PDF link is
            // recognised by title "pdf" or by its type.
            if ((rel == "alternate" || rel.empty()) && type == "text/html" && !alternate) {
                alternate = href;
            } else if ((title == "pdf" || type == "application/pdf") && !pdf) {
                pdf = href;
            }
        } else if (isElement(child, kArxivNs, "doi") && !hit.doi) {
            // Now and then several DOIs separated by spaces: the first one is the work's.
            const std::string text = elementText(child);
            // Without a space, find returns npos and substr takes the whole text.
            hit.doi = normalizeDoi(text.substr(0, text.find(' ')));
        } else if (isElement(child, kArxivNs, "journal_ref") && !journal) {
            journal = nonEmpty(elementText(child));
        }
    }
    const std::string published = elementText(childElement(entry, kAtomNs, "published"));
    hit.year = yearOfDate(published);
    if (!hit.year) {
        hit.year = yearOfDate(elementText(childElement(entry, kAtomNs, "updated")));
    }
    // Entries without a journal reference get the venue "arXiv"; the URL falls back to the entry
    // id.
    hit.venue = journal ? journal : std::optional<std::string>("arXiv");
    hit.url = alternate ? alternate : nonEmpty(elementText(childElement(entry, kAtomNs, "id")));
    hit.pdfUrl = pdf;
    return hit;
}

std::vector<SearchHit> parseArxiv(std::string_view body) {
    pugi::xml_document document;
    // load_buffer copies the body and is told that it is UTF-8, so no encoding is detected.
    const pugi::xml_parse_result parsed =
        document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        throw SourceAnswerError("malformed XML");
    }
    const pugi::xml_node feed = document.document_element();
    if (!isElement(feed, kAtomNs, "feed")) {
        throw SourceAnswerError("not an Atom feed");
    }
    std::vector<SearchHit> hits;
    // Only Atom entry children of the feed count; other elements, such as the feed title, are
    // skipped.
    for (pugi::xml_node entry : feed.children()) {
        if (!isElement(entry, kAtomNs, "entry")) {
            continue;
        }
        // arXiv reports a bad query as a feed with one entry that points into its error list.
        const std::string id = elementText(childElement(entry, kAtomNs, "id"));
        // One error entry rejects the whole feed, including hits already built from earlier
        // entries.
        if (id.find("arxiv.org/api/errors") != std::string::npos) {
            throw SourceAnswerError("error feed");
        }
        hits.push_back(arxivHit(entry));
    }
    return hits;
}

// graph "neural" (nets) gives all:graph AND all:neural AND all:nets. Only these four whitespace
// characters split words, so text made only of quotes and brackets gives an empty query.
std::string arxivQuery(std::string_view text) {
    // Every word must appear somewhere in the record; quotes and brackets would unbalance
    // arXiv's query syntax.
    std::string query;
    std::string word;
    auto flush = [&] {
        if (word.empty()) {
            return;
        }
        if (!query.empty()) {
            query += " AND ";
        }
        query += "all:" + word;
        word.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            flush();
        } else if (c != '"' && c != '(' && c != ')') {
            word.push_back(c);
        }
    }
    flush();
    return query;
}

// CSL types for Crossref's work types.
std::string crossrefCslType(const std::optional<std::string>& type) {
    // Absent or unlisted types, such as "peer-review", become "article".
    static const std::pair<const char*, const char*> types[] = {
        {"journal-article", "article-journal"},
        {"proceedings-article", "paper-conference"},
        {"book-chapter", "chapter"},
        {"book", "book"},
        {"monograph", "book"},
        {"edited-book", "book"},
        {"report", "report"},
        {"dissertation", "thesis"},
        {"posted-content", "article"},
        {"dataset", "dataset"}};
    for (const auto& [crossref, csl] : types) {
        if (type && *type == crossref) {
            return csl;
        }
    }
    return "article";
}

} // namespace

// Checks the answer as parseCrossref does, then builds one CSL object for each item object, in
// item order, holding only the fields found.
std::vector<nlohmann::ordered_json> parseCrossrefWorks(std::string_view body) {
    const json answer = parseJson(body);
    const auto status = stringField(answer, "status");
    const json* message = field(answer, "message");
    const json* items = message ? field(*message, "items") : nullptr;
    if ((status && *status != "ok") || !items || !items->is_array()) {
        throw SourceAnswerError("no item list");
    }
    std::vector<nlohmann::ordered_json> works;
    for (const json& item : *items) {
        if (!item.is_object()) {
            continue;
        }
        nlohmann::ordered_json csl = nlohmann::ordered_json::object();
        csl["type"] = crossrefCslType(stringField(item, "type"));
        if (auto title = firstString(item, "title")) {
            csl["title"] = cleanText(withoutMarkup(*title));
        }
        nlohmann::ordered_json authors = nlohmann::ordered_json::array();
        if (const json* list = field(item, "author"); list && list->is_array()) {
            for (const json& author : *list) {
                const auto given = stringField(author, "given");
                const auto family = stringField(author, "family");
                nlohmann::ordered_json person = nlohmann::ordered_json::object();
                // An author with only a given name is dropped here, and a given name is written
                // only next to a family name.
                if (family) {
                    person["family"] = *family;
                    if (given) {
                        person["given"] = *given;
                    }
                } else if (auto name = stringField(author, "name")) {
                    person["literal"] = *name;
                } else {
                    continue;
                }
                authors.push_back(std::move(person));
            }
        }
        if (!authors.empty()) {
            csl["author"] = std::move(authors);
        }
        if (auto venue = firstString(item, "container-title")) {
            csl["container-title"] = cleanText(withoutMarkup(*venue));
        }
        // These fields are copied only when they are non-empty strings, so a numeric volume is
        // skipped.
        for (const char* key : {"volume", "issue", "page", "publisher"}) {
            if (auto text = stringField(item, key)) {
                csl[key] = *text;
            }
        }
        if (auto year = crossrefYear(item)) {
            csl["issued"] = nlohmann::ordered_json::object();
            // CSL date-parts hold the year alone, e.g. [[2019]].
            csl["issued"]["date-parts"] =
                nlohmann::ordered_json::array({nlohmann::ordered_json::array({*year})});
        }
        if (auto doi = stringField(item, "DOI")) {
            // A DOI also sets URL to its doi.org link, which then wins over Crossref's own URL
            // below; a DOI that normalizes to nothing sets neither field.
            if (auto normalized = normalizeDoi(*doi)) {
                csl["DOI"] = *normalized;
                csl["URL"] = doiLink(*normalized);
            }
        }
        if (auto url = stringField(item, "URL"); url && !csl.contains("URL")) {
            csl["URL"] = *url;
        }
        works.push_back(std::move(csl));
    }
    return works;
}

std::vector<WorkTopics> parseOpenAlexTopics(std::string_view body) {
    const json answer = parseJson(body);
    const json* results = field(answer, "results");
    if (field(answer, "error") || !results || !results->is_array()) {
        throw SourceAnswerError("no results list");
    }
    std::vector<WorkTopics> works;
    // One WorkTopics is produced per object in results, in order, even when it has no DOI or no
    // topics.
    for (const json& work : *results) {
        if (!work.is_object()) {
            continue;
        }
        WorkTopics entry;
        if (auto doi = stringField(work, "doi")) {
            entry.doi = normalizeDoi(*doi);
        }
        if (const json* topics = field(work, "topics"); topics && topics->is_array()) {
            for (const json& topic : *topics) {
                if (auto name = stringField(topic, "display_name")) {
                    entry.topics.push_back(*name);
                }
            }
        }
        works.push_back(std::move(entry));
    }
    return works;
}

std::string_view sourceName(Source source) {
    switch (source) {
    case Source::openAlex:
        return "openalex";
    case Source::arxiv:
        return "arxiv";
    case Source::crossref:
        return "crossref";
    case Source::semanticScholar:
        return "semanticscholar";
    }
    // A value outside the four cases gives an empty view.
    return {};
}

// Matching is exact and case-sensitive: "arxiv" is found, "arXiv" is not.
std::optional<Source> sourceFromName(std::string_view name) {
    for (Source source : kAllSources) {
        if (sourceName(source) == name) {
            return source;
        }
    }
    return std::nullopt;
}

// The prefix check uses a lower-cased copy but cuts the original, so case is kept: "
// DOI:10.1000/XYZ" gives "10.1000/XYZ". At most one prefix is removed, and an empty result gives
// none.
std::optional<std::string> normalizeDoi(std::string_view text) {
    std::string doi = trim(text);
    const std::string lower = toLowerAscii(doi);
    for (std::string_view prefix : {"https://doi.org/", "http://doi.org/", "https://dx.doi.org/",
                                    "http://dx.doi.org/", "doi:"}) {
        if (lower.starts_with(prefix)) {
            doi = trim(std::string_view(doi).substr(prefix.size()));
            break;
        }
    }
    return nonEmpty(doi);
}

std::string sourceTarget(Source source, const SourceQuery& query) {
    const std::string count = std::to_string(query.count);
    const std::string offset = std::to_string(query.offset);
    // Only the OpenAlex and Crossref targets carry mailto; it begins with '&' because it follows
    // other parameters.
    const std::string mailto =
        query.contactEmail.empty() ? "" : "&mailto=" + percentEncode(query.contactEmail);
    switch (source) {
    case Source::openAlex: {
        // Page-based paging: the offset is always a whole number of pages.
        const int page = query.count > 0 ? query.offset / query.count + 1 : 1;
        return "/works?search=" + percentEncode(query.text) + "&per-page=" + count +
               "&page=" + std::to_string(page) + mailto;
    }
    case Source::arxiv:
        // arxivQuery builds the boolean expression first, and the whole expression is then
        // percent-encoded as one value.
        return "/query?search_query=" + percentEncode(arxivQuery(query.text)) + "&start=" + offset +
               "&max_results=" + count;
    case Source::crossref:
        return "/works?query=" + percentEncode(query.text) + "&rows=" + count +
               "&offset=" + offset + mailto;
    case Source::semanticScholar: {
        // Hyphenated words find nothing there; spaces do.
        std::string text = query.text;
        // E.g. "self-supervised" is sent as "self supervised".
        std::replace(text.begin(), text.end(), '-', ' ');
        return "/paper/search?query=" + percentEncode(text) + "&offset=" + offset +
               "&limit=" + count + "&fields=title,authors,year,venue,externalIds,openAccessPdf,url";
    }
    }
    return {};
}

std::vector<SearchHit> parseSourceAnswer(Source source, std::string_view body) {
    // Parse errors reach the caller as SourceAnswerError or as library exceptions; a value outside
    // the four cases yields an empty list.
    switch (source) {
    case Source::openAlex:
        return parseOpenAlex(body);
    case Source::arxiv:
        return parseArxiv(body);
    case Source::crossref:
        return parseCrossref(body);
    case Source::semanticScholar:
        return parseSemanticScholar(body);
    }
    return {};
}

} // namespace sorvel::server
