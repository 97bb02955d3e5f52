/*
 * Builds an export's bibliography files from CSL items. citationKeys gives every entry a readable,
 * unique key, and bibliographyItems turns the entries into CSL-JSON with those keys as ids.
 * makeBibliographyFile then runs converters in a working folder. The BibLaTeX text passes through
 * protectGroupNames before it is returned or turned into RIS. The helpers fold accented Latin
 * letters to ASCII for keys, write the converters' input files and check their output.
 */
#include "export/bibliography_export.h"

#include "config.h"
#include "text_util.h"

#include <map>
#include <set>
#include <stdexcept>

namespace sorvel::server {

namespace fs = std::filesystem;

namespace {

// Fixed names inside the working folder. Each converter step writes or reads its neighbour's file
// by these names.
const char* const kBibItemsFile = "items.json";
const char* const kBibLatexFile = "references.bib";
const char* const kBibModsFile = "references.xml";
const char* const kBibRisFile = "references.ris";
const char* const kBibJsonFile = "references.json";

// Latin letters with diacritics and ligatures as plain ASCII, for citation keys.
const std::pair<char32_t, const char*> kBibKeyFolds[] = {
    {U'à', "a"},  {U'á', "a"},  {U'â', "a"},  {U'ã', "a"}, {U'ä', "a"}, {U'å', "a"}, {U'ā', "a"},
    {U'ą', "a"},  {U'æ', "ae"}, {U'ç', "c"},  {U'ć', "c"}, {U'č', "c"}, {U'ď', "d"}, {U'đ', "d"},
    {U'è', "e"},  {U'é', "e"},  {U'ê', "e"},  {U'ë', "e"}, {U'ē', "e"}, {U'ę', "e"}, {U'ě', "e"},
    {U'ì', "i"},  {U'í', "i"},  {U'î', "i"},  {U'ï', "i"}, {U'ı', "i"}, {U'ł', "l"}, {U'ñ', "n"},
    {U'ń', "n"},  {U'ň', "n"},  {U'ò', "o"},  {U'ó', "o"}, {U'ô', "o"}, {U'õ', "o"}, {U'ö', "o"},
    {U'ø', "o"},  {U'ő', "o"},  {U'œ', "oe"}, {U'ř', "r"}, {U'ś', "s"}, {U'š', "s"}, {U'ş', "s"},
    {U'ß', "ss"}, {U'ť', "t"},  {U'ù', "u"},  {U'ú', "u"}, {U'û', "u"}, {U'ü', "u"}, {U'ů', "u"},
    {U'ű', "u"},  {U'ý', "y"},  {U'ÿ', "y"},  {U'ź', "z"}, {U'ż', "z"}, {U'ž', "z"}};

// The code points of valid UTF-8 (the items are sanitised before they get here).
std::u32string bibCodePoints(std::string_view text) {
    // The lead byte alone gives the sequence length. Its marker bits are masked off, and each
    // continuation byte adds six bits. Example: é is C3 A9, so length is 2, 0xC3 & 0x1F is 3, and
    // (3 << 6) | 0x29 is 0xE9. A sequence cut short at the end keeps the bits it has.
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

// The lower case of an upper-case Latin-1 or Latin Extended-A letter; other characters as
// they are. (In Latin Extended-A the capital comes first in each pair, at an even code point
// in some runs and an odd one in others.)
char32_t bibLowerLatin(char32_t c) {
    // Latin-1 capitals À to Þ sit 0x20 below their small letters. 0xD7, the multiplication sign,
    // is the one non-letter in that range.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
        return c + 0x20;
    }
    const bool evenRun = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    // Example: Ł is 0x141, odd and inside 0x139–0x148, so it becomes 0x142, ł, which kBibKeyFolds
    // maps to "l".
    const bool oddRun = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenRun && c % 2 == 0) || (oddRun && c % 2 == 1)) {
        return c + 1;
    }
    // Ÿ is the one capital of these blocks whose small letter, ÿ, lies in Latin-1, at 0xFF.
    return c == 0x178 ? char32_t(0xFF) : c;
}

// Lower-case ASCII letters and digits of `text`, accents folded, everything else dropped.
std::string bibKeyLetters(std::string_view text) {
    std::string out;
    for (char32_t c : bibCodePoints(text)) {
        if (c >= U'A' && c <= U'Z') {
            out.push_back(char(c - U'A' + U'a'));
        } else if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
            out.push_back(char(c));
        } else {
            // Capitals are lowered first, so one table of small letters covers both cases. A code
            // point with no entry, such as punctuation or another script, adds nothing.
            const char32_t lower = bibLowerLatin(c);
            for (const auto& [letter, plain] : kBibKeyFolds) {
                if (letter == lower) {
                    out += plain;
                    break;
                }
            }
        }
    }
    return out;
}

// Splits at plain spaces only and reduces each word with bibKeyLetters. The first non-empty word
// wins, skipping listed articles when asked: "The Zoo Design" gives "zoo", and "— 2nd ed." gives
// "2nd". Text with no usable word gives an empty string.
std::string bibFirstWord(std::string_view text, bool skipArticles) {
    static const std::set<std::string> articles = {"a",   "an",  "the", "o",   "os", "as",
                                                   "um",  "uma", "las", "los", "la", "le",
                                                   "les", "el",  "der", "die", "das"};
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') {
            ++at;
        }
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string word = bibKeyLetters(text.substr(at, end - at));
        if (!word.empty() && !(skipArticles && articles.count(word))) {
            return word;
        }
        at = end;
    }
    return {};
}

// Empty unless the key holds a string; numbers and other types count as absent.
std::string bibString(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The letters after a repeated key: a … z, then aa, ab, ….
std::string bibLetters(size_t index) {
    // Bijective base 26: 0 gives "a" and 25 gives "z". For 26, the loop writes 'a' and leaves 1,
    // which the post-decrement turns to 0 after a true test, then writes 'a' again, giving "aa".
    // 27 gives "ab".
    std::string out;
    do {
        out.insert(out.begin(), char('a' + index % 26));
        index = index / 26;
    } while (index-- > 0);
    return out;
}

// Titles reach pandoc protected as a whole: its BibLaTeX writer would otherwise recase them to
// title case ("zoo Design" → "Zoo Design") and bibutils would carry that into RIS.
Json bibProtectedTitles(const Json& items) {
    // Works on a copy, and only string values of the two keys are wrapped.
    Json out = items;
    for (Json& item : out) {
        for (const char* key : {"title", "container-title"}) {
            if (item.contains(key) && item[key].is_string()) {
                item[key] = "<span class=\"nocase\">" + item[key].get<std::string>() + "</span>";
            }
        }
    }
    return out;
}

void bibWriteFile(const fs::path& path, const std::string& content) {
    // fclose is checked too, since buffered bytes may fail to reach the file only when it is
    // closed. Both messages name just the file, not the folder.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        throw std::runtime_error("cannot write " + path.filename().string());
    }
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written) {
        throw std::runtime_error("cannot write " + path.filename().string());
    }
}

std::string bibRun(const std::vector<std::string>& args, const fs::path& dir,
                   const ChildLimits& limits, const char* output, bool toStdout) {
    // When toStdout is set, `output` is also handed to runLimitedChild. Either way the result is
    // read back from dir/output, and a missing or empty file fails the step even after a clean
    // exit. The message keeps at most 300 characters of the child's output.
    const ChildOutcome outcome = runLimitedChild(args, dir, limits, toStdout ? output : nullptr);
    std::optional<std::string> bytes = readFile(dir / output);
    if (!outcome.ok || !bytes || bytes->empty()) {
        throw std::runtime_error(
            args[0] + (outcome.timedOut ? " ran out of time" : " failed") +
            (outcome.output.empty() ? "" : ": " + outcome.output.substr(0, 300)));
    }
    return std::move(*bytes);
}

} // namespace

// Unknown names give nullopt rather than a default format.
std::optional<BibliographyFormat> bibliographyFormatFromWire(std::string_view name) {
    if (name == "bib") {
        return BibliographyFormat::bib;
    }
    if (name == "ris") {
        return BibliographyFormat::ris;
    }
    if (name == "csljson") {
        return BibliographyFormat::csljson;
    }
    return std::nullopt;
}

// bib is handled after the switch, so it is also what any value outside the enum gets;
// bibliographyContentType does the same.
const char* bibliographyExtension(BibliographyFormat format) {
    switch (format) {
    case BibliographyFormat::ris:
        return "ris";
    case BibliographyFormat::csljson:
        return "json";
    case BibliographyFormat::bib:
        break;
    }
    return "bib";
}

const char* bibliographyContentType(BibliographyFormat format) {
    switch (format) {
    case BibliographyFormat::ris:
        return "application/x-research-info-systems; charset=utf-8";
    case BibliographyFormat::csljson:
        return "application/vnd.citationstyles.csl+json; charset=utf-8";
    case BibliographyFormat::bib:
        break;
    }
    return "application/x-bibtex; charset=utf-8";
}

// The name comes first from the first author object with a usable family name or literal. A
// literal keeps its first word with articles included. Failing that, the name comes from the CSL
// title, then from `title`, then "ref". Example: no author, CSL title "The Zoo" and no date give
// "zoo".
std::string citationKeyBase(const Json& csl, const std::string& title) {
    std::string name;
    if (csl.is_object()) {
        if (auto authors = csl.find("author"); authors != csl.end() && authors->is_array()) {
            for (const Json& author : *authors) {
                if (!author.is_object()) {
                    continue;
                }
                // The family name is reduced whole, spaces dropped, so "van Dyke" becomes
                // "vandyke".
                name = bibKeyLetters(bibString(author, "family"));
                if (name.empty()) {
                    name = bibFirstWord(bibString(author, "literal"), false);
                }
                if (!name.empty()) {
                    break;
                }
            }
        }
        if (name.empty()) {
            name = bibFirstWord(bibString(csl, "title"), true);
        }
    }
    if (name.empty()) {
        name = bibFirstWord(title, true);
    }
    if (name.empty()) {
        name = "ref";
    }
    // CSL years are integers; hand-edited data may hold a year as text.
    if (csl.is_object() && csl.contains("issued") && csl["issued"].is_object()) {
        // Only the first number of the first date part counts as the year. A text year keeps just
        // its letters and digits, so "2004?" adds "2004".
        const Json& parts = csl["issued"].value("date-parts", Json());
        if (parts.is_array() && !parts.empty() && parts[0].is_array() && !parts[0].empty()) {
            const Json& year = parts[0][0];
            if (year.is_number_integer()) {
                name += std::to_string(year.get<int64_t>());
            } else if (year.is_string()) {
                name += bibKeyLetters(year.get<std::string>());
            }
        }
    }
    return name;
}

// repeats counts the suffixes used per base, and taken holds every key handed out. A suffixed key
// that clashes with another entry's base is skipped too: bases "zoo", "zooa", "zoo" give "zoo",
// "zooa", "zoob".
std::vector<std::string> citationKeys(const std::vector<BibliographyEntry>& entries) {
    std::vector<std::string> keys;
    std::set<std::string> taken;
    std::map<std::string, size_t> repeats;
    for (const BibliographyEntry& entry : entries) {
        const std::string base = citationKeyBase(entry.csl, entry.title);
        std::string key = base;
        while (taken.count(key)) {
            key = base + bibLetters(repeats[base]++);
        }
        taken.insert(key);
        keys.push_back(std::move(key));
    }
    return keys;
}

Json bibliographyItems(const std::vector<BibliographyEntry>& entries,
                       const std::vector<std::string>& keys) {
    Json items = Json::array();
    // Stops at the shorter of the two lists, so an entry without a key is left out rather than
    // failing.
    for (size_t i = 0; i < entries.size() && i < keys.size(); ++i) {
        items.push_back(exportCslItem(entries[i].csl, keys[i], entries[i].title));
    }
    return items;
}

// Works line by line. A line changes only when its trimmed field is a name list and its value runs
// from " = {" to the last "}" on the line. Example: "author = {zoo Development Team and Zeileis,
// Achim}," becomes "author = {{zoo Development Team} and Zeileis, Achim},".
std::string protectGroupNames(const std::string& biblatex) {
    static const std::set<std::string> nameFields = {
        "author",      "editor",       "translator", "bookauthor", "annotator",
        "commentator", "introduction", "foreword",   "afterword",  "editora",
        "editorb",     "editorc",      "holder"};
    std::string out;
    size_t start = 0;
    while (start < biblatex.size()) {
        size_t end = biblatex.find('\n', start);
        end = end == std::string::npos ? biblatex.size() : end + 1;
        std::string line = biblatex.substr(start, end - start);
        start = end;
        const size_t equals = line.find(" = {");
        const std::string field = equals == std::string::npos ? "" : trim(line.substr(0, equals));
        const size_t close = line.rfind('}');
        if (!nameFields.count(field) || close == std::string::npos || close < equals + 4) {
            out += line;
            continue;
        }
        const std::string names = line.substr(equals + 4, close - equals - 4);
        // The names at brace depth 0, split at " and ".
        std::vector<std::string> parts;
        int depth = 0;
        size_t from = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == '{') {
                ++depth;
            } else if (names[i] == '}') {
                --depth;
            } else if (depth == 0 && names.compare(i, 5, " and ") == 0) {
                parts.push_back(names.substr(from, i - from));
                from = i + 5;
                i += 4;
            }
        }
        parts.push_back(names.substr(from));
        std::string joined;
        for (const std::string& part : parts) {
            bool topComma = false;
            depth = 0;
            for (char c : part) {
                depth += c == '{' ? 1 : c == '}' ? -1 : 0;
                topComma = topComma || (depth == 0 && c == ',');
            }
            // A comma at brace depth 0 means "Family, Given", and a single word needs no braces. A
            // part that already starts with { and ends with } is left alone. For an empty part,
            // the find fails first, so front() and back() are never read.
            const bool group = !topComma && part.find(' ') != std::string::npos &&
                               !(part.front() == '{' && part.back() == '}');
            joined += (joined.empty() ? "" : " and ") + (group ? "{" + part + "}" : part);
        }
        // The text before the value and everything from the closing brace on, including any
        // trailing comma and the newline, stay as they were.
        out += line.substr(0, equals + 4) + joined + line.substr(close);
    }
    return out;
}

// Every step runs in `dir` with the fixed file names. CSL-JSON takes one pandoc run, and BibLaTeX
// is pandoc followed by protectGroupNames. For RIS, that BibLaTeX is written back over
// references.bib so the group braces reach bibutils. It then goes from BibLaTeX to MODS XML to
// RIS.
std::string makeBibliographyFile(const Json& items, BibliographyFormat format, const fs::path& dir,
                                 const ChildLimits& limits) {
    // No data files of the user running the server; lines as long as their fields.
    if (format == BibliographyFormat::csljson) {
        // Through pandoc too, so that its text is the one the other two files carry (pandoc
        // reads straight quotation marks in CSL text as quotation markup).
        bibWriteFile(dir / kBibItemsFile,
                     items.dump(-1, ' ', false, Json::error_handler_t::replace));
        return bibRun({"pandoc", "--data-dir=.", "--from=csljson", "--to=csljson",
                       std::string("--output=") + kBibJsonFile, kBibItemsFile},
                      dir, limits, kBibJsonFile, false);
    }
    // The dump is compact, keeps non-ASCII characters as UTF-8, and replaces invalid UTF-8 instead
    // of throwing.
    bibWriteFile(dir / kBibItemsFile,
                 bibProtectedTitles(items).dump(-1, ' ', false, Json::error_handler_t::replace));
    const std::string biblatex = protectGroupNames(
        bibRun({"pandoc", "--data-dir=.", "--from=csljson", "--to=biblatex", "--wrap=none",
                std::string("--output=") + kBibLatexFile, kBibItemsFile},
               dir, limits, kBibLatexFile, false));
    if (format == BibliographyFormat::bib) {
        return biblatex;
    }
    bibWriteFile(dir / kBibLatexFile, biblatex);
    bibRun({"biblatex2xml", kBibLatexFile}, dir, limits, kBibModsFile, true);
    return bibRun({"xml2ris", "--no-bom", kBibModsFile}, dir, limits, kBibRisFile, true);
}

} // namespace sorvel::server
