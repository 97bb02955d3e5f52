/*
 * Builds an article's bibliographic record (title, authors, year, DOI, journal details and
 * keywords) and writes it into a CSL-JSON object. extractMetadata drives everything: it parses the
 * XMP packet with pugixml, cleans the document-information strings, and reads page-1 lines of the
 * layout for the printed title, author block, citation lines and dates. A value the file states is
 * generally preferred, but it must pass plausibility checks: titles are screened, and stated
 * authors must be found on page 1 unless nothing printed reads as names. The helpers keep no
 * shared state apart from regexes compiled once in function statics. The exported decoders turn
 * raw PDF text strings and XMP bytes into UTF-8.
 */
#include "conversion/metadata.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <regex>

namespace sorvel::server {

namespace {

// Limits applied by splitKeywords: at most six keywords are kept, each at most 40 characters long.
constexpr size_t kMaxTopics = 6;
constexpr size_t kMaxTopicLength = 40;
// Longer metadata strings are cut before they are looked at: a keyword list or an author
// list of this size is already not one.
constexpr size_t kMaxInfoBytes = 64 * 1024;
// Packets larger than 4 MiB are not parsed at all, and every XMP field stays unset.
constexpr size_t kMaxXmpBytes = 4 * 1024 * 1024;
// Lines read for citation details and keyword labels; a longer "line" is not one of those.
constexpr size_t kMaxCitationLine = 600;

// Valid UTF-8 with single spaces, no control characters and no replacement characters.
std::string cleanField(std::string_view text) {
    // Cuts the text to 64 KiB and passes it through sanitizeUtf8, then drops U+FFFD and U+FEFF.
    const std::string valid = sanitizeUtf8(text.substr(0, std::min(text.size(), kMaxInfoBytes)));
    std::u32string out;
    bool space = false;
    for (char32_t c : toUtf32(valid)) {
        if (c == 0xFFFD || c == 0xFEFF) {
            continue;
        }
        // Runs of spaces, tabs and no-break spaces collapse into one space, written only before
        // the next kept character, so leading and trailing blanks vanish: "  A\t\tB  " gives "A
        // B".
        if (c == U' ' || c == U'\t' || c == 0xA0) {
            space = !out.empty();
            continue;
        }
        if (space) {
            out.push_back(U' ');
            space = false;
        }
        out.push_back(c);
    }
    return toUtf8(out);
}

// Adds 0x20 to A–Z and to Latin-1 code points 0xC0–0xDE other than 0xD7, so "É" becomes "é". Every
// other code point is returned unchanged.
char32_t lowerLatin(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return c + 0x20;
    }
    return c;
}

// Lower case with the accents of Latin letters dropped, for matching.
std::string folded(std::string_view text) {
    // Each input character becomes exactly one ASCII byte, so the result is pure ASCII.
    std::string out;
    out.reserve(text.size());
    for (char32_t c : toUtf32(text)) {
        if (c >= U'A' && c <= U'Z') {
            c = c - U'A' + U'a';
        } else if (c >= 0xC0 && c <= 0xFF) {
            // Code points 0xC0–0xFF are looked up in a 64-entry table indexed by c - 0xC0, and a
            // space entry yields a space. Anything else past ASCII becomes a space.
            static const char* const map = "aaaaaaaceeeeiiiidnooooo ouuuuyts"
                                           "aaaaaaaceeeeiiiidnooooo ouuuuyty";
            const char m = map[c - 0xC0];
            c = m == ' ' ? U' ' : char32_t(m);
        } else if (c >= 0x80) {
            c = U' ';
        }
        out.push_back(char(c));
    }
    return out;
}

// Letters and digits only, folded: two texts that differ only in case, accents, spacing or
// punctuation give the same key.
std::string matchKeyOf(std::string_view text) {
    // Keeps only a–z and 0–9 of the folded text, so "Zeileis, A." gives "zeileisa".
    std::string out;
    for (char c : folded(text)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        }
    }
    return out;
}

// Accepts 5–400 characters with at least four ASCII letters after trimming and ASCII lowercasing.
bool meaningfulTitle(const std::string& title) {
    const std::string t = toLowerAscii(trim(title));
    if (utf8Length(t) < 5 || utf8Length(t) > 400) {
        return false;
    }
    int letters = 0;
    for (char c : t) {
        letters += (c >= 'a' && c <= 'z') ? 1 : 0;
    }
    if (letters < 4) {
        return false;
    }
    // Matching is by substring, so any title containing a listed fragment is rejected, including
    // longer words such as "documentation".
    for (const char* bad : {".dvi", ".tex", ".doc", ".pdf", ".rtf", ".odt", "microsoft word",
                            "untitled", "sem título", "document", "slide", "powerpoint"}) {
        if (t.find(bad) != std::string::npos) {
            return false;
        }
    }
    // A file name rather than a title: no spaces but underscores.
    return t.find(' ') != std::string::npos || t.find('_') == std::string::npos;
}

// "TORSTEN" → "Torsten", "FRANÇOIS" → "François"; initials ("J.J.") and mixed case stay.
std::string titleCase(const std::string& word) {
    // The word is returned unchanged if it holds a dot, an ASCII lowercase letter, a Latin-1
    // lowercase letter (0xDF–0xFF except 0xF7), or fewer than two capitals that lowerLatin would
    // change.
    const std::u32string letters = toUtf32(word);
    int upper = 0;
    for (char32_t c : letters) {
        if (c == U'.' || (c >= U'a' && c <= U'z') || (c >= 0xDF && c <= 0xFF && c != 0xF7)) {
            return word;
        }
        upper += lowerLatin(c) != c ? 1 : 0;
    }
    if (upper < 2) {
        return word;
    }
    std::u32string out = letters;
    // Lowers every character after the first except one that follows a hyphen or apostrophe:
    // "JEAN-PAUL" gives "Jean-Paul" and "O'BRIEN" gives "O'Brien". Capitals beyond Latin-1 stay as
    // they are.
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i - 1] != U'-' && out[i - 1] != U'\'') {
            out[i] = lowerLatin(out[i]);
        }
    }
    return toUtf8(out);
}

// Exact, case-sensitive comparison, so "Van" with a capital is not a particle.
bool isParticle(const std::string& word) {
    static const char* const particles[] = {"de",  "da", "do", "dos", "das", "van", "von", "der",
                                            "den", "di", "la", "le",  "du",  "del", "e"};
    return std::find(std::begin(particles), std::end(particles), word) != std::end(particles);
}

// ASCII digits count as marks, so withoutMarks strips every digit. personName keeps digits only
// for group names.
bool isMarkChar(char32_t c) {
    return c == U'*' || c == U'∗' || c == U'†' || c == U'‡' || c == U'§' || c == U'¶' ||
           c == U'‖' || c == U'#' || (c >= U'0' && c <= U'9') || (c >= 0x2070 && c <= 0x209F) ||
           c == 0xB9 || c == 0xB2 || c == 0xB3;
}

// Drops mark characters anywhere in the text and trims: "Ana Costa¹*" gives "Ana Costa".
std::string withoutMarks(std::string_view text) {
    std::u32string out;
    for (char32_t c : toUtf32(text)) {
        if (!isMarkChar(c)) {
            out.push_back(c);
        }
    }
    return trim(toUtf8(out));
}

// Splits on single spaces; consecutive spaces yield no empty words.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            words.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return words;
}

// Authors that are groups rather than people ("zoo Development Team", "Equipe abnTeX2").
bool corporateName(const std::string& name) {
    // Padding with spaces after folding makes each test whole-word and case-insensitive. "Equipe
    // abnTeX2" becomes " equipe abntex2 " and contains " equipe ", while "Teamwork" never matches
    // " team ".
    const std::string t = " " + folded(name) + " ";
    for (const char* word : {" team ", " equipe ", " group ", " grupo ", " consortium ",
                             " project ", " projeto ", " committee ", " comite ", " collaboration ",
                             " organization ", " organisation ", " society ", " core "}) {
        if (t.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// "Achim Zeileis" → {"given": "Achim", "family": "Zeileis"}; "Zeileis, Achim" likewise; a group
// as {"literal": ...}; none when it does not look like a name.
std::optional<Json> personName(std::string name) {
    name = cleanField(name);
    if (corporateName(name)) {
        // Digits belong to such names ("abnTeX2"); only footnote marks go.
        std::u32string kept;
        for (char32_t c : toUtf32(name)) {
            if (!isMarkChar(c) || (c >= U'0' && c <= U'9')) {
                kept.push_back(c);
            }
        }
        name = trim(toUtf8(kept));
        if (name.empty() || utf8Length(name) > 80) {
            return std::nullopt;
        }
        return Json{{"literal", name}};
    }
    // Marks are removed before cleaning, so "Achim ZEILEIS¹" becomes "Achim ZEILEIS" and yields
    // given "Achim", family "Zeileis".
    name = cleanField(withoutMarks(name));
    if (name.empty() || utf8Length(name) > 80) {
        return std::nullopt;
    }
    // A person needs two to five words. Every word other than a particle must start with a capital
    // letter and hold only ASCII letters, dots, hyphens, apostrophes or bytes past ASCII, so a
    // stray comma or digit rejects the whole name.
    std::vector<std::string> words = wordsOf(name);
    if (words.size() < 2 || words.size() > 5) {
        return std::nullopt;
    }
    for (std::string& word : words) {
        if (isParticle(word)) {
            continue;
        }
        if (!startsUpperOrDigit(word) || (word[0] >= '0' && word[0] <= '9')) {
            return std::nullopt;
        }
        for (char c : word) {
            const auto u = static_cast<unsigned char>(c);
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                            c == '-' || c == '\'' || u >= 0x80;
            if (!ok) {
                return std::nullopt;
            }
        }
        word = titleCase(word);
    }
    static const char* const notNames[] = {"administrator", "admin",   "user",
                                           "owner",         "unknown", "microsoft",
                                           "office",        "windows", "default"};
    for (const std::string& word : words) {
        const std::string low = toLowerAscii(word);
        if (std::find(std::begin(notNames), std::end(notNames), low) != std::end(notNames)) {
            return std::nullopt;
        }
    }
    // The last word is the family name and all earlier ones, particles included, form the given
    // name: "Ludwig van Beethoven" gives given "Ludwig van" and family "Beethoven".
    std::string given;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (!given.empty()) {
            given += ' ';
        }
        given += words[i];
    }
    return Json{{"family", words.back()}, {"given", given}};
}

// Substring matches on the folded text, so "universit" catches both "University" and
// "Universidade", and an "@" catches any e-mail address.
bool affiliationLike(const std::string& text) {
    const std::string t = folded(text);
    for (const char* word :
         {"universit", "institut", "department", "departamento", "school", "faculdade",  "faculty",
          "laborat",   "college",  "center",     "centre",       "inc.",   "ltd",        "gmbh",
          "@",         "http",     "www.",       "street",       "road",   "abstract",   "resumo",
          "journal",   "volume",   "keywords",   "email",        "e-mail", "correspond", "version",
          "vers",      "modelo",   "template"}) {
        if (t.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A list of names as a line or a metadata field writes it: "A, B, and C", "A and B", "A; B",
// "Family, Given; Family, Given". Empty when any part is not a name.
std::vector<Json> authorsFrom(const std::string& rawLine) {
    // LaTeX leftovers in document information ("[0.5cm]", "\\and").
    static const std::regex latex(R"(\[[0-9.]+(cm|mm|pt|em|ex|in)\]|\\\\|\\and\b|\\thanks)");
    // LaTeX spacers, "\\" breaks, \and and \thanks become commas so they separate names like any
    // other comma.
    const std::string line = std::regex_replace(rawLine, latex, ",");
    std::vector<Json> people;
    // With a semicolon, each part is one person. A part holding exactly one comma is read as
    // "Family, Given" and swapped: "Zeileis, Achim" becomes "Achim Zeileis". One part that is not
    // a name empties the whole result, so a partial list is never returned.
    if (line.find(';') != std::string::npos) {
        // "Zeileis, Achim; Hothorn, Torsten" or "Achim Zeileis; Torsten Hothorn".
        size_t start = 0;
        while (start <= line.size()) {
            size_t end = line.find(';', start);
            if (end == std::string::npos) {
                end = line.size();
            }
            std::string part = trim(std::string_view(line).substr(start, end - start));
            const size_t comma = part.find(',');
            if (comma != std::string::npos && part.find(',', comma + 1) == std::string::npos) {
                part = trim(std::string_view(part).substr(comma + 1)) + " " + part.substr(0, comma);
            }
            if (!part.empty()) {
                auto person = personName(part);
                if (!person) {
                    return {};
                }
                people.push_back(*person);
            }
            start = end + 1;
        }
        return people;
    }
    // Without semicolons, the word and/e/AND/E, the ampersand and the dot separators all become
    // commas. The line is padded with spaces first so a separator at either end still matches.
    // Plain "Zeileis, Achim" here splits into two one-word parts, which personName rejects, so the
    // result is empty.
    static const std::regex separators(R"( and | e | & | AND | E |·|•)");
    const std::string text = std::regex_replace(" " + line + " ", separators, ",");
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string part = trim(std::string_view(text).substr(start, end - start));
        if (part.starts_with("and ")) {
            part = trim(std::string_view(part).substr(4));
        }
        if (!part.empty()) {
            auto person = personName(part);
            if (!person) {
                return {};
            }
            people.push_back(*person);
        }
        start = end + 1;
    }
    return people;
}

// Holds one kept word; spaceBefore records whether the line had a space before it, so rejoined
// text does not gain spaces where words touched.
struct KeptWord {
    std::string text;
    Rect box;
    bool spaceBefore = false;
};

// The line's words without affiliation superscripts and footnote marks: words set smaller than
// the line and raised above its baseline.
std::vector<KeptWord> wordsWithoutMarks(const TextLine& line) {
    // A word runs from its start offset to the next word's start, trimmed; missing sizes or boxes
    // fall back to the line's own values.
    std::vector<KeptWord> out;
    for (size_t i = 0; i < line.wordStarts.size(); ++i) {
        const size_t start = line.wordStarts[i];
        const size_t end =
            i + 1 < line.wordStarts.size() ? line.wordStarts[i + 1] : line.text.size();
        const std::string word = trim(std::string_view(line.text).substr(start, end - start));
        const double size = i < line.wordSizes.size() ? line.wordSizes[i] : line.fontSize;
        const Rect box = i < line.wordBoxes.size() ? line.wordBoxes[i] : line.box;
        const bool small = size < line.fontSize * 0.85;
        // Raised means the word's bottom lies more than 0.15 font sizes above the baseline: at 10
        // pt, above base - 1.5. Dropping needs both small and raised, so a full-size digit stays.
        const bool raised = box.y1 < line.base - line.fontSize * 0.15;
        // A word made only of non-digit marks, such as "*" or "†", is dropped whatever its size;
        // an empty word is never treated as a mark.
        bool footnoteMark = !word.empty();
        for (char32_t c : toUtf32(word)) {
            footnoteMark = footnoteMark && isMarkChar(c) && !(c >= U'0' && c <= U'9');
        }
        if ((small && raised) || footnoteMark) {
            continue;
        }
        out.push_back({word, box, start > 0 && line.text[start - 1] == ' '});
    }
    return out;
}

// The line's text without affiliation superscripts and footnote marks.
std::string lineWithoutMarks(const TextLine& line) {
    std::string out;
    for (const KeptWord& word : wordsWithoutMarks(line)) {
        if (!out.empty() && word.spaceBefore) {
            out += ' ';
        }
        out += word.text;
    }
    return out;
}

// The pieces of a line that stand apart: names set in a grid share a line with wide gaps
// between them ("Maria Souza      Pedro Lima      Ana Costa").
std::vector<std::string> spacedPieces(const TextLine& line) {
    // A gap over twice the font size starts a new piece, e.g. over 20 units at 10 pt. previous
    // points into the vector from wordsWithoutMarks, which the range-for keeps alive for the whole
    // loop.
    std::vector<std::string> pieces;
    const Rect* previous = nullptr;
    for (const KeptWord& word : wordsWithoutMarks(line)) {
        if (pieces.empty() || (previous && word.box.x0 - previous->x1 > line.fontSize * 2)) {
            pieces.emplace_back();
        } else if (word.spaceBefore) {
            pieces.back() += ' ';
        }
        pieces.back() += word.text;
        previous = &word.box;
    }
    return pieces;
}

// The family name, or the literal for groups, reduced by matchKeyOf; it is empty when the person
// has neither key.
std::string nameKey(const Json& person) {
    return matchKeyOf(person.value("family", person.value("literal", std::string())));
}

// The current year in UTC, via the POSIX gmtime_r.
int currentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc.tm_year + 1900;
}

// Accepts exactly four characters giving a year from 1900 up to next year.
std::optional<int> plausibleYear(const std::string& digits) {
    if (digits.size() != 4) {
        return std::nullopt;
    }
    const int year = std::stoi(digits);
    if (year < 1900 || year > currentYear() + 1) {
        return std::nullopt;
    }
    return year;
}

// --- XMP ---

struct XmpFields {
    // Every optional stays unset until a property supplies it; the lists hold the items of the
    // first property that had any.
    std::optional<std::string> title;
    std::vector<std::string> creators;
    std::vector<std::string> subjects;
    std::optional<std::string> keywords;
    std::optional<std::string> doi;
    std::optional<std::string> journal;
    std::optional<std::string> publisher;
    std::optional<std::string> volume;
    std::optional<std::string> issue;
    std::optional<std::string> firstPage;
    std::optional<std::string> lastPage;
    std::optional<int> year;
};

// The texts of an XMP property: the items of its rdf:Alt/Seq/Bag, or its own text.
std::vector<std::string> xmpValues(pugi::xml_node property) {
    std::vector<std::string> values;
    for (pugi::xml_node container : property.children()) {
        for (pugi::xml_node item : container.children("rdf:li")) {
            if (auto text = cleanField(item.text().get()); !text.empty()) {
                values.push_back(text);
            }
        }
    }
    if (values.empty()) {
        if (auto text = cleanField(property.text().get()); !text.empty()) {
            values.push_back(text);
        }
    }
    return values;
}

XmpFields readXmp(const std::string& packet) {
    XmpFields fields;
    // An empty or oversized packet returns all fields unset, the same as a packet that fails to
    // parse.
    if (packet.empty() || packet.size() > kMaxXmpBytes) {
        return fields;
    }
    pugi::xml_document document;
    if (!document.load_buffer(packet.data(), packet.size(), pugi::parse_default,
                              pugi::encoding_utf8)) {
        return fields; // a broken packet counts as none
    }
    // The first occurrence wins for every field. setOnce fills an optional only while it is empty,
    // and lists are taken only while still empty, so later repeats in the packet are ignored.
    // Single-valued fields use only the first item of a property.
    auto take = [&fields](std::string_view name, const std::vector<std::string>& values) {
        if (values.empty()) {
            return;
        }
        const std::string& first = values.front();
        auto setOnce = [&first](std::optional<std::string>& field) {
            if (!field) {
                field = first;
            }
        };
        if (name == "dc:title") {
            setOnce(fields.title);
        } else if (name == "dc:creator" && fields.creators.empty()) {
            fields.creators = values;
        } else if (name == "dc:subject" && fields.subjects.empty()) {
            fields.subjects = values;
        } else if (name == "pdf:Keywords") {
            setOnce(fields.keywords);
        } else if (name == "prism:doi" || name == "prism:DOI" || name == "pdfx:doi" ||
                   name == "dc:identifier") {
            if (!fields.doi) {
                fields.doi = findDoi(first);
            }
        } else if (name == "prism:publicationName") {
            setOnce(fields.journal);
        } else if (name == "dc:publisher") {
            setOnce(fields.publisher);
        } else if (name == "prism:volume") {
            setOnce(fields.volume);
        } else if (name == "prism:number" || name == "prism:issueIdentifier") {
            setOnce(fields.issue);
        } else if (name == "prism:startingPage") {
            setOnce(fields.firstPage);
        } else if (name == "prism:endingPage") {
            setOnce(fields.lastPage);
        } else if ((name == "prism:coverDate" || name == "prism:publicationDate" ||
                    name == "prism:coverDisplayDate") &&
                   !fields.year && first.size() >= 4) {
            fields.year = plausibleYear(first.substr(0, 4));
        }
    };
    // Visits every element in document order. Each element's values are offered under its name,
    // and each non-empty attribute under the attribute's name, which covers properties written in
    // attribute form. Returning true keeps the walk going; visit holds take, which refers to
    // fields.
    struct Walker : pugi::xml_tree_walker {
        std::function<void(std::string_view, const std::vector<std::string>&)> visit;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() != pugi::node_element) {
                return true;
            }
            visit(node.name(), xmpValues(node));
            for (pugi::xml_attribute attribute : node.attributes()) {
                if (auto text = cleanField(attribute.value()); !text.empty()) {
                    visit(attribute.name(), {text});
                }
            }
            return true;
        }
    } walker;
    walker.visit = take;
    document.traverse(walker);
    return fields;
}

// --- Keywords ---

// "Keywords:", "Key words.", "Palavras-chave:", "Index Terms—": the length of the label with
// what follows it, 0 when the line does not start with one.
size_t keywordLabelLength(const std::string& line) {
    static const std::regex label(
        R"(^\s*(Keywords|Key words|Key Words|KEYWORDS|KEY WORDS|Palavras-chave|Palavras-Chave|PALAVRAS-CHAVE|Palavras chave|Index Terms|INDEX TERMS|Mots-clés|Palabras clave)\s*(:|—|–|-|\.)\s*)");
    std::smatch match;
    if (std::regex_search(line, match, label)) {
        return size_t(match.length(0));
    }
    return 0;
}

// The keyword list printed on the first two pages, joined across its lines.
std::optional<std::string> printedKeywords(const std::vector<TextLine>& lines) {
    // Only pages 1 and 2 are read; lines must be in page order, since the loop ends at the first
    // line past page 2. The first labelled line wins, even when its list is empty.
    for (size_t i = 0; i < lines.size() && lines[i].page <= 2; ++i) {
        const TextLine& line = lines[i];
        if (line.runningHeader || line.media >= 0) {
            continue;
        }
        const size_t label =
            line.text.size() > kMaxCitationLine ? 0 : keywordLabelLength(line.text);
        if (label == 0) {
            continue;
        }
        std::string text = line.text.substr(label);
        // Up to three following lines join when they continue the same block: same page, not
        // running text, size within 0.6, and a gap under 0.8 font sizes. Joining stops once the
        // text ends a sentence or the next line carries its own label.
        for (size_t j = i + 1; j < lines.size() && j <= i + 3; ++j) {
            const TextLine& next = lines[j];
            const TextLine& previous = lines[j - 1];
            const bool sameBlock = next.page == previous.page && !next.runningHeader &&
                                   std::abs(next.fontSize - line.fontSize) < 0.6 &&
                                   next.box.y0 - previous.box.y1 < line.fontSize * 0.8;
            if (!sameBlock || endsSentence(text) || next.text.size() > kMaxCitationLine ||
                keywordLabelLength(next.text) > 0) {
                break;
            }
            // A line-end hyphen followed by a lowercase start is treated as a broken word: "bio-"
            // then "informatics" gives "bioinformatics".
            if (!text.empty() && text.back() == '-' && startsLower(next.text)) {
                text.pop_back();
                text += next.text;
            } else {
                text += ' ' + next.text;
            }
        }
        return text;
    }
    return std::nullopt;
}

// A line of terms between bars right under the abstract ("Rcpp | attributes | R | C++").
std::optional<std::string> barredKeywords(const std::vector<TextLine>& lines, double bodySize) {
    // Searches the first 40 lines of page 1, skipping lines more than 5% above body size.
    for (size_t i = 0; i < lines.size() && lines[i].page == 1 && i < 40; ++i) {
        const TextLine& line = lines[i];
        if (line.runningHeader || line.media >= 0 || line.fontSize > bodySize * 1.05) {
            continue;
        }
        size_t bars = 0;
        for (size_t at = line.text.find(" | "); at != std::string::npos;
             at = line.text.find(" | ", at + 3)) {
            ++bars;
        }
        // Two or more " | " separators in at most 160 characters. Bars become semicolons so
        // splitKeywords splits on them: "Rcpp | attributes | R" gives three keywords.
        if (bars >= 2 && utf8Length(line.text) <= 160) {
            std::string list = line.text;
            std::replace(list.begin(), list.end(), '|', ';');
            return list;
        }
    }
    return std::nullopt;
}

// --- Journal lines ---

struct Venue {
    // Every part is optional, and pages keeps the printed range text as it stands.
    std::optional<std::string> journal;
    std::optional<std::string> volume;
    std::optional<std::string> issue;
    std::optional<std::string> pages;
    std::optional<int> year;
};

// A journal's name: capitalised words joined by small words, from the start of `text`.
std::string nameRun(std::string_view text) {
    // Takes words while each is a joiner, or starts with a capital letter that is not a digit.
    static const char* const joiners[] = {"of", "and", "for", "on", "in", "the", "&",   "de", "da",
                                          "do", "dos", "das", "e",  "em", "für", "und", "la", "et"};
    std::vector<std::string> taken;
    for (const std::string& raw : wordsOf(std::string(text))) {
        std::string word = raw;
        bool stop = false;
        // Trailing characters from ".,;:()" are stripped, and the word they ended is the run's
        // last. A word that still holds "(" ends the run before it, so "R News 1(2)" gives "R
        // News".
        while (!word.empty() && std::string(".,;:()").find(word.back()) != std::string::npos) {
            word.pop_back();
            stop = true;
        }
        if (word.empty() || word.find('(') != std::string::npos) {
            break;
        }
        const bool joiner =
            std::find(std::begin(joiners), std::end(joiners), word) != std::end(joiners);
        if (!joiner && !startsUpperOrDigit(word)) {
            break;
        }
        if (!joiner && word[0] >= '0' && word[0] <= '9') {
            break;
        }
        taken.push_back(word);
        if (stop) {
            break;
        }
    }
    // Trailing joiners are dropped, so "Annals of" does not keep "of".
    while (!taken.empty() &&
           std::find(std::begin(joiners), std::end(joiners), taken.back()) != std::end(joiners)) {
        taken.pop_back();
    }
    std::string name;
    for (const std::string& word : taken) {
        name += (name.empty() ? "" : " ") + word;
    }
    // The name is kept only at 4–120 characters; otherwise the result is empty. "Journal of
    // Statistical Software, Volume 11" gives "Journal of Statistical Software".
    return utf8Length(name) >= 4 && utf8Length(name) <= 120 ? name : std::string();
}

// A journal's name where one starts in `text` ("JSS Journal of Statistical Software").
std::string journalNameIn(const std::string& text) {
    // Finds the first start word anywhere in the text and reads a name from there: "JSS Journal of
    // Statistical Software" gives "Journal of Statistical Software".
    static const std::regex start(
        R"((Journal|Revista|Proceedings|Transactions|Annals|Bulletin|Letters|Review|Cadernos|Anais|Estudos|The R Journal|R News)\b)");
    std::smatch at;
    if (!std::regex_search(text, at, start)) {
        return {};
    }
    return nameRun(std::string_view(text).substr(size_t(at.position(0))));
}

// A citation line: "Journal of Statistical Software, Volume 11, Issue 10", "R News Vol. 2/2,
// June 2002", "Revista Brasileira de Física, v. 3, n. 2, p. 10-20, 2021",
// "Journal of Plant Engineering, Volume 3, 2021".
std::optional<Venue> citationLine(const std::string& text) {
    // The slashed form is tried first: "R News Vol. 2/2, June 2002" gives volume 2 and issue 2
    // with "R News" before them. The other form is case-insensitive, with optional issue and page
    // range. "Revista Brasileira de Física, v. 3, n. 2, p. 10-20, 2021" gives volume 3, issue 2
    // and pages "10-20".
    static const std::regex slashed(R"(^(.*?)\s*,?\s+Vol(?:ume|\.)?\s*([0-9]+)\s*/\s*([0-9]+))");
    static const std::regex volume(
        R"(^(.*?)\s*,?\s+(?:Volume|Vol\.|v\.)\s*([0-9]+)(?:\s*,?\s*(?:Issue|Number|No\.|Nr\.|n\.|nº)\s*([0-9]+))?(?:\s*,?\s*(?:pp?\.)\s*([0-9]+\s*(?:-|–)\s*[0-9]+))?)",
        std::regex::icase);
    std::smatch match;
    Venue venue;
    if (std::regex_search(text, match, slashed)) {
        venue.volume = match.str(2);
        venue.issue = match.str(3);
    } else if (std::regex_search(text, match, volume)) {
        venue.volume = match.str(2);
        if (match[3].matched) {
            venue.issue = match.str(3);
        }
        if (match[4].matched) {
            venue.pages = match.str(4);
        }
    } else {
        return std::nullopt;
    }
    // The name: the text before the volume. JSS prints only the date there ("November 2004,
    // Volume 11, Issue 10") with the journal's name on a line above.
    std::string before = trim(match.str(1));
    while (!before.empty() && std::string(",;:").find(before.back()) != std::string::npos) {
        before.pop_back();
    }
    static const std::regex date(
        R"(^((January|February|March|April|May|June|July|August|September|October|November|December|Janeiro|Fevereiro|Março|Abril|Maio|Junho|Julho|Agosto|Setembro|Outubro|Novembro|Dezembro)\s*,?\s*)?(19|20)[0-9][0-9]$)",
        std::regex::icase);
    std::string name;
    // A prefix that is only a year, or a month and a year, leaves the name unset but still returns
    // the venue, so the caller can look for the name on lines above. Otherwise nameRun must cover
    // the whole prefix (compared folded), else journalNameIn looks for a start word inside it.
    // With neither, the line is not a citation.
    if (!std::regex_match(before, date)) {
        name = nameRun(before);
        if (name.empty() || folded(name) != folded(before)) {
            // The name may follow other words ("JSS Journal of Statistical Software ...").
            name = journalNameIn(before);
        }
        if (name.empty()) {
            return std::nullopt;
        }
    }
    if (!name.empty()) {
        venue.journal = name;
    }
    // The year comes from the text after the matched part first, then from the prefix: "November
    // 2004, Volume 11, Issue 10" takes 2004 from the prefix.
    static const std::regex yearPattern(R"(\b(19[0-9][0-9]|20[0-9][0-9])\b)");
    std::smatch year;
    const std::string rest = match.suffix().str();
    if (std::regex_search(rest, year, yearPattern) ||
        std::regex_search(before, year, yearPattern)) {
        venue.year = plausibleYear(year.str(1));
    }
    return venue;
}

// "This article was originally published as Leisch (2004b) in the Journal of Statistical
// Software.", "This document is an updated version of the paper published in R News 1(2).":
// the article naming the journal it appeared in.
std::optional<Venue> publishedSentence(const std::string& pageText) {
    // Splits the page at ". " and skips pieces over 1500 bytes or lacking "published". The pattern
    // then needs "This article" (or a listed noun), later "published", then "in" or "in the"
    // before a capital. Group 2 runs from that capital to the sentence end, and nameRun takes the
    // journal from it.
    static const std::regex sentence(
        R"(\bThis (?:article|paper|document|introduction|vignette|version|work|report|chapter)\b.*?\bpublished\b(.*?)\bin (?:the )?([A-Z].*))");
    size_t start = 0;
    while (start < pageText.size()) {
        size_t end = pageText.find(". ", start);
        if (end == std::string::npos) {
            end = pageText.size();
        }
        // Sentences are short; a long run without a full stop is not one.
        const std::string text = pageText.substr(start, end - start);
        start = end + 2;
        std::smatch match;
        if (text.size() > 1500 || text.find("published") == std::string::npos ||
            !std::regex_search(text, match, sentence)) {
            continue;
        }
        const std::string tail = match.str(2);
        const std::string name = nameRun(tail);
        if (name.empty()) {
            continue;
        }
        Venue venue;
        venue.journal = name;
        // A volume(issue) pair after a space, as in "R News 1(2)", fills volume 1 and issue 2.
        static const std::regex volumeIssue(R"(\s([0-9]+)\(([0-9]+)\))");
        std::smatch numbers;
        if (std::regex_search(tail, numbers, volumeIssue)) {
            venue.volume = numbers.str(1);
            venue.issue = numbers.str(2);
        }
        // The year the sentence gives: "Leisch (2004b)" or "Zeileis (2004), published in".
        static const std::regex citedYear(R"(\((19[0-9][0-9]|20[0-9][0-9])[a-z]?\))");
        // The year comes from a parenthesised citation anywhere in the sentence, such as
        // "(2004b)", with the letter ignored.
        std::smatch year;
        if (std::regex_search(text, year, citedYear)) {
            venue.year = plausibleYear(year.str(1));
        }
        return venue;
    }
    return std::nullopt;
}

// The DOI of the article, not one of its references: the first on the first two pages
// before a reference list starts.
std::optional<std::string> printedDoi(const std::vector<TextLine>& lines) {
    // Joins the lines of pages 1–2 with newlines, stopping at a line that is only a references
    // heading, optionally numbered as in "7. References". The first DOI in that text is returned.
    static const std::regex references(
        R"(^\s*([0-9]+\.?\s*)?(References|REFERENCES|Referências|REFERÊNCIAS|Bibliography|BIBLIOGRAPHY|Literatur|Bibliografia)\s*$)");
    std::string text;
    for (const TextLine& line : lines) {
        if (line.page > 2) {
            break;
        }
        if (std::regex_search(line.text, references)) {
            break;
        }
        text += line.text;
        text += '\n';
    }
    return findDoi(text);
}

// --- Text strings ---

// PDFDocEncoding where it differs from Latin-1; 0 marks the codes it leaves undefined.
char32_t pdfDocCodePoint(unsigned char byte) {
    static const char32_t low[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
    static const char32_t high[33] = {
        0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
        0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
        0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC};
    // Bytes 0x18–0x1F and 0x80–0xA0 are looked up in the two tables; 0x7F, 0xAD and the table's
    // zero entry give 0. Every other byte is its own code point.
    if (byte >= 0x18 && byte <= 0x1F) {
        return low[byte - 0x18];
    }
    if (byte >= 0x80 && byte <= 0xA0) {
        return high[byte - 0x80];
    }
    return byte == 0x7F || byte == 0xAD ? 0 : byte;
}

// Reads two-byte units in the given order, and an odd final byte is ignored.
std::string utf16Text(std::string_view bytes, bool bigEndian) {
    std::u32string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = [&](size_t at) {
            const auto a = static_cast<unsigned char>(bytes[at]);
            const auto b = static_cast<unsigned char>(bytes[at + 1]);
            return char32_t(bigEndian ? (a << 8) | b : (b << 8) | a);
        };
        const char32_t first = unit(i);
        // A high surrogate followed by a low one forms one character: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. The bound check makes sure the second unit is complete.
        if (first >= 0xD800 && first <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t second = unit(i + 2);
            if (second >= 0xDC00 && second <= 0xDFFF) {
                out.push_back(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
                i += 2;
                continue;
            }
        }
        // An unpaired surrogate of either kind becomes U+FFFD; other units are taken as code
        // points directly.
        out.push_back(first >= 0xD800 && first <= 0xDFFF ? char32_t(0xFFFD) : first);
    }
    return toUtf8(out);
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF) that holds at least
// one character beyond ASCII.
bool multiByteUtf8(std::string_view bytes) {
    // Returns false for pure ASCII, so such strings take the PDFDocEncoding path, which leaves
    // most ASCII bytes as they are.
    bool beyondAscii = false;
    for (size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        char32_t c = 0;
        // Leads 0xC0, 0xC1 and anything above 0xF4 reject at once, which rules out two-byte
        // overlong forms. The checks after decoding catch the three- and four-byte cases.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
            (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
            return false;
        }
        beyondAscii = true;
        i += length;
    }
    return beyondAscii;
}

} // namespace

// Matches "10.", a registrant of 4–9 digits, a slash and a run of suffix characters, starting at a
// word boundary.
std::optional<std::string> findDoi(const std::string& text) {
    static const std::regex doi(R"(\b10\.[0-9]{4,9}/[-._;()/:A-Za-z0-9<>]+)");
    std::smatch match;
    if (!std::regex_search(text, match, doi)) {
        return std::nullopt;
    }
    std::string value = match.str();
    // Trailing punctuation is stripped, but a ")" stays when the DOI opens at least as many
    // parentheses as it closes. "(see 10.1000/xyz)" gives "10.1000/xyz", while "10.1000/a(1)."
    // keeps "10.1000/a(1)".
    while (!value.empty() && std::string(".,;:)>").find(value.back()) != std::string::npos) {
        if (value.back() == ')' && std::count(value.begin(), value.end(), '(') >=
                                       std::count(value.begin(), value.end(), ')')) {
            break;
        }
        value.pop_back();
    }
    return value;
}

// The order matters. A UTF-16BE marker comes first, then a UTF-8 BOM, then well-formed multi-byte
// UTF-8 returned as is. Anything else, such as the Latin-1 bytes "caf\xE9", which is not valid
// UTF-8, is decoded byte by byte.
std::string decodePdfTextString(std::string_view bytes) {
    if (bytes.starts_with("\xFE\xFF")) {
        return utf16Text(bytes.substr(2), true);
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return sanitizeUtf8(bytes.substr(3));
    }
    if (multiByteUtf8(bytes)) {
        return std::string(bytes);
    }
    // Undefined codes (pdfDocCodePoint returns 0) are dropped rather than replaced.
    std::u32string out;
    out.reserve(bytes.size());
    for (char byte : bytes) {
        if (const char32_t c = pdfDocCodePoint(static_cast<unsigned char>(byte)); c != 0) {
            out.push_back(c);
        }
    }
    return toUtf8(out);
}

// Both UTF-16 byte orders are recognised by their marker, and a leading 0xFE selects big-endian.
// Otherwise a UTF-8 BOM is dropped and the rest is sanitised.
std::string decodeXmpPacket(std::string_view bytes) {
    if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
        return utf16Text(bytes.substr(2), bytes[0] == '\xFE');
    }
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    }
    return sanitizeUtf8(bytes, true);
}

std::vector<std::string> splitKeywords(std::string_view rawText) {
    const std::string text = cleanField(rawText);
    char separator = ',';
    // The separator is the first of ';', ',' or '.' present in the text, in that priority: "A; B,
    // C" splits into "A" and "B, C". With none present the whole text is one keyword.
    for (char candidate : {';', ',', '.'}) {
        if (text.find(candidate) != std::string::npos) {
            separator = candidate;
            break;
        }
    }
    std::vector<std::string> keywords;
    std::vector<std::string> seen;
    size_t start = 0;
    while (start <= text.size() && keywords.size() < kMaxTopics) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string keyword = trim(std::string_view(text).substr(start, end - start));
        while (!keyword.empty() && std::string(".;,").find(keyword.back()) != std::string::npos) {
            keyword.pop_back();
        }
        keyword = trim(keyword);
        start = end + 1;
        if (keyword.empty() || utf8Length(keyword) > kMaxTopicLength) {
            continue;
        }
        // Duplicates are judged by folded form, so "Statistics" and "statistics" keep only the
        // first. Collection stops once six keywords are kept.
        const std::string key = folded(keyword);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            continue;
        }
        seen.push_back(key);
        keywords.push_back(keyword);
    }
    return keywords;
}

ArticleMetadata extractMetadata(const Layout& layout, const PdfInfo& info) {
    ArticleMetadata meta;
    const std::vector<TextLine>& lines = layout.lines;
    const XmpFields xmp = readXmp(info.xmp);

    // Title: the file's own when meaningful, else the largest text near the top of page 1.
    size_t titleEnd = 0;
    double titleSize = 0;
    for (size_t i = 0; i < lines.size() && lines[i].page == 1; ++i) {
        if (!lines[i].runningHeader && lines[i].media < 0 && utf8Length(lines[i].text) >= 3) {
            titleSize = std::max(titleSize, lines[i].fontSize);
        }
    }
    std::string largest;
    for (size_t i = 0; i < lines.size() && lines[i].page == 1; ++i) {
        const TextLine& line = lines[i];
        // The printed title is the first unbroken run of lines within 0.5 of that size, joined
        // with spaces. Lines before the run are skipped, and the first differing line after it
        // ends the run. titleEnd is one past the run's last line, and the author and date searches
        // start there.
        if (line.runningHeader || line.media >= 0 || std::abs(line.fontSize - titleSize) > 0.5) {
            if (!largest.empty()) {
                break;
            }
            continue;
        }
        if (!largest.empty()) {
            largest += ' ';
        }
        largest += lineWithoutMarks(line);
        titleEnd = i + 1;
    }
    // The XMP title comes first, then the information title, each only when meaningfulTitle
    // accepts it; the printed run is the fallback and is not screened.
    const std::string infoTitle = cleanField(info.title);
    if (xmp.title && meaningfulTitle(*xmp.title)) {
        meta.title = xmp.title;
    } else if (meaningfulTitle(infoTitle)) {
        meta.title = infoTitle;
    } else if (!largest.empty()) {
        meta.title = cleanField(largest);
    }

    // Page 1 as running text, for matching names and reading sentences.
    std::string pageOne;
    // A line ending in a hyphen joins the next without the hyphen ("algo-" and "rithm"); other
    // lines join with a space. pageOneKey is this text reduced to folded letters and digits, so
    // names are matched by substring.
    for (const TextLine& line : lines) {
        if (line.page != 1) {
            break;
        }
        if (!pageOne.empty() && pageOne.back() == '-') {
            pageOne.pop_back();
        } else if (!pageOne.empty()) {
            pageOne += ' ';
        }
        pageOne += line.text;
    }
    const std::string pageOneKey = matchKeyOf(pageOne);

    // Authors printed under the title: the lines of names in one size before the abstract. A
    // list may break a name across lines; names set in a grid stand apart on one line, with
    // rows of affiliations (smaller, or naming institutions and addresses) between the rows.
    std::vector<Json> printedAuthors;
    double authorSize = 0;
    size_t sinceNames = 0;
    const auto usable = [&lines](size_t i) {
        return i < lines.size() && lines[i].page == 1 && !lines[i].runningHeader &&
               lines[i].media < 0;
    };
    // Looks at most 24 lines past the title, on page 1 only, and stops at the folded words
    // "abstract" or "resumo".
    for (size_t i = titleEnd; i < lines.size() && i < titleEnd + 24 && lines[i].page == 1; ++i) {
        const TextLine& line = lines[i];
        if (!usable(i)) {
            continue;
        }
        const std::string text = lineWithoutMarks(line);
        const std::string low = folded(text);
        if (low.find("abstract") != std::string::npos || low.find("resumo") != std::string::npos) {
            break;
        }
        // Once names have been found, later name lines must be within 0.6 of their size.
        const bool authorLine =
            printedAuthors.empty() || std::abs(line.fontSize - authorSize) < 0.6;
        const bool candidate =
            !isFigureCaption(text) && !affiliationLike(text) && text.size() <= 200 && authorLine;
        std::vector<Json> found;
        if (candidate) {
            found = authorsFrom(text);
        }
        // When a line fails alone, it is tried joined with the next usable line of the same size.
        if (candidate && found.empty() && usable(i + 1) &&
            std::abs(lines[i + 1].fontSize - line.fontSize) < 0.6) {
            // A name broken at the end of the line ("…, Ana Costa, Rui" / "Dias, Eva Melo").
            found = authorsFrom(text + " " + lineWithoutMarks(lines[i + 1]));
            // When the joined text reads as names, the next line has been used and is skipped.
            i += found.empty() ? 0 : 1;
        }
        // As a last try, the line is read as a grid of two or more pieces. Every piece must read
        // as names, else nothing is found.
        if (candidate && found.empty()) {
            const std::vector<std::string> pieces = spacedPieces(line);
            for (size_t k = 0; pieces.size() > 1 && k < pieces.size(); ++k) {
                std::vector<Json> people = authorsFrom(pieces[k]);
                if (people.empty()) {
                    found.clear();
                    break;
                }
                found.insert(found.end(), people.begin(), people.end());
            }
        }
        if (found.empty()) {
            // Past the names: affiliations, addresses and smaller notes may come before another
            // row of names; text in the names' size ends the block.
            const bool aside = affiliationLike(text) || line.fontSize < authorSize - 0.6;
            // Before any names, non-name lines are just skipped. After names, any other line ends
            // the block at once, and affiliation-like or smaller lines end it only on the fifth
            // since the last row of names.
            if (!printedAuthors.empty() && (!aside || ++sinceNames > 4)) {
                break;
            }
            continue;
        }
        authorSize = line.fontSize;
        sinceNames = 0;
        // People are compared by nameKey, so a second person with the same family name is not
        // added.
        for (Json& person : found) {
            const bool known = std::any_of(
                printedAuthors.begin(), printedAuthors.end(),
                [&person](const Json& other) { return nameKey(other) == nameKey(person); });
            if (!known) {
                printedAuthors.push_back(std::move(person));
            }
        }
    }

    // Authors the file states: taken when they are printed on page 1 too, or when nothing
    // printed reads as names.
    std::vector<Json> statedAuthors;
    // Each XMP creator is read as a list of names; the information author is used only when XMP
    // yields none.
    if (!xmp.creators.empty()) {
        for (const std::string& creator : xmp.creators) {
            std::vector<Json> people = authorsFrom(creator);
            statedAuthors.insert(statedAuthors.end(), people.begin(), people.end());
        }
    }
    if (statedAuthors.empty() && !info.author.empty()) {
        statedAuthors = authorsFrom(cleanField(info.author));
    }
    // The stated list is confirmed only when every person has a family key that occurs in
    // pageOneKey. "Zeileis" must appear as "zeileis" somewhere in page 1's letters.
    bool statedConfirmed = !statedAuthors.empty();
    for (const Json& person : statedAuthors) {
        const std::string key = nameKey(person);
        statedConfirmed =
            statedConfirmed && !key.empty() && pageOneKey.find(key) != std::string::npos;
    }
    // Stated authors win when confirmed, or when no printed names were found; otherwise the
    // printed names are used.
    std::vector<Json> authors =
        (statedConfirmed || (printedAuthors.empty() && !statedAuthors.empty())) ? statedAuthors
                                                                                : printedAuthors;

    // DOI: the file's own, else printed before the references.
    std::optional<std::string> doi = xmp.doi;
    // DOI order: XMP, then a DOI inside the information subject, then the first one printed before
    // the references.
    if (!doi) {
        doi = findDoi(cleanField(info.subject));
    }
    if (!doi) {
        doi = printedDoi(lines);
    }

    // Journal, volume, issue, pages and year: the file's own, a citation line in the running
    // headers and footers or at the head of page 1, or the sentence naming where it appeared.
    Venue venue;
    venue.journal = xmp.journal;
    venue.volume = xmp.volume;
    venue.issue = xmp.issue;
    // Pages become "first–last" with an en dash, or just the first page when no last one is given.
    if (xmp.firstPage) {
        venue.pages = *xmp.firstPage + (xmp.lastPage ? "–" + *xmp.lastPage : std::string());
    }
    venue.year = xmp.year;
    // With no journal known, the found venue replaces every field, including XMP volume, issue and
    // year. With the same journal (compared folded), it fills only missing parts, and a different
    // journal changes nothing.
    auto adopt = [&venue](const Venue& found) {
        if (!venue.journal) {
            venue = found;
            return;
        }
        if (folded(*venue.journal) == folded(found.journal.value_or(""))) {
            for (auto [mine, theirs] :
                 {std::pair{&venue.volume, &found.volume}, std::pair{&venue.issue, &found.issue},
                  std::pair{&venue.pages, &found.pages}}) {
                if (!*mine) {
                    *mine = *theirs;
                }
            }
            if (!venue.year) {
                venue.year = found.year;
            }
        }
    };
    bool cited = false;
    // Running-line texts are tried first; the first citation line that names a journal is adopted
    // and ends the search.
    for (const std::string& running : layout.runningLines) {
        if (running.size() > kMaxCitationLine) {
            continue;
        }
        if (auto found = citationLine(cleanField(running)); found && found->journal) {
            adopt(*found);
            cited = true;
            break;
        }
    }
    // Next, page-1 lines. The first citation line that gets a journal is adopted, and !cited stops
    // the loop right after it.
    for (size_t i = 0; !cited && i < lines.size() && lines[i].page == 1; ++i) {
        if (lines[i].text.size() > kMaxCitationLine) {
            continue;
        }
        auto found = citationLine(lines[i].text);
        // A citation without a journal, like the date-first line "November 2004, Volume 11, Issue
        // 10", takes the name from the nearest of up to three lines above.
        for (size_t back = 1; found && !found->journal && back <= 3 && back <= i; ++back) {
            if (const std::string name = journalNameIn(lines[i - back].text); !name.empty()) {
                found->journal = name;
            }
        }
        if (found && found->journal) {
            adopt(*found);
            cited = true;
        }
    }
    // Last, a sentence on page 1 saying where the article was published.
    if (!cited) {
        if (auto found = publishedSentence(pageOne)) {
            adopt(*found);
        }
    }

    // Year: with the journal, else a date line among the title and authors, else a line of
    // publication details on page 1.
    std::optional<int> year = venue.year;
    static const std::regex yearPattern(R"(\b(19[0-9][0-9]|20[0-9][0-9])\b)");
    // Searches up to 12 lines after the title, stopping at the abstract or at a line over 70
    // characters.
    for (size_t i = titleEnd; !year && i < lines.size() && i < titleEnd + 12 && lines[i].page == 1;
         ++i) {
        const std::string low = folded(lines[i].text);
        if (low.find("abstract") != std::string::npos || low.find("resumo") != std::string::npos) {
            break;
        }
        if (utf8Length(lines[i].text) > 70) {
            break; // the text has begun
        }
        std::smatch match;
        // Only short lines without parentheses give a year, so a cited "(2004)" is not taken. A
        // year outside the plausible range leaves year unset and the search goes on.
        if (utf8Length(lines[i].text) <= 40 && lines[i].text.find('(') == std::string::npos &&
            lines[i].text.find(')') == std::string::npos &&
            std::regex_search(lines[i].text, match, yearPattern)) {
            year = plausibleYear(match.str(1));
        }
    }
    static const std::regex detailPattern(
        R"((Volume|Vol\.|Issue|©|\(c\)|Copyright|Received|Published|Accepted|January|February|March|April|May|June|July|August|September|October|November|December|janeiro|fevereiro|março|abril|maio|junho|julho|agosto|setembro|outubro|novembro|dezembro|Journal|Revista|News))",
        std::regex::icase);
    for (const TextLine& line : lines) {
        if (year || line.page != 1) {
            break;
        }
        std::smatch match;
        if (std::regex_search(line.text, detailPattern) &&
            std::regex_search(line.text, match, yearPattern)) {
            year = plausibleYear(match.str(1));
        }
    }

    // Keywords: the file's list when it really is a list, else the printed one.
    std::vector<std::string> stated;
    // XMP pdf:Keywords first; else the dc:subject items joined with "; ", so each item splits
    // apart.
    if (xmp.keywords) {
        stated = splitKeywords(*xmp.keywords);
    } else if (!xmp.subjects.empty()) {
        std::string joined;
        for (const std::string& subject : xmp.subjects) {
            joined += (joined.empty() ? "" : "; ") + subject;
        }
        stated = splitKeywords(joined);
    }
    // The information keywords are used only when XMP gives no usable list, cut to 64 KiB first.
    if (stated.empty()) {
        stated =
            splitKeywords(info.keywords.substr(0, std::min(info.keywords.size(), kMaxInfoBytes)));
    }
    std::vector<std::string> printed;
    if (auto text = printedKeywords(lines)) {
        printed = splitKeywords(*text);
    } else if (auto barred = barredKeywords(lines, layout.bodySize)) {
        printed = splitKeywords(*barred);
    }
    // The stated list wins with two or more entries or when nothing printed was found, so a lone
    // stated keyword loses to a printed list.
    meta.topics = stated.size() >= 2 || printed.empty() ? stated : printed;

    meta.journal = venue.journal;
    meta.publisher = xmp.publisher;
    Json& csl = meta.csl;
    // The type is "article-journal" when a journal is known, else "article". Every other key is
    // written only when its value exists.
    csl["type"] = meta.journal ? "article-journal" : "article";
    if (meta.title) {
        csl["title"] = *meta.title;
    }
    if (!authors.empty()) {
        csl["author"] = authors;
    }
    if (year) {
        // The year goes in the CSL date form, e.g. {"date-parts": [[2021]]}.
        csl["issued"] = Json{{"date-parts", Json::array({Json::array({*year})})}};
    }
    if (doi) {
        csl["DOI"] = *doi;
    }
    if (meta.journal) {
        csl["container-title"] = *meta.journal;
    }
    if (venue.volume) {
        csl["volume"] = *venue.volume;
    }
    if (venue.issue) {
        csl["issue"] = *venue.issue;
    }
    if (venue.pages) {
        csl["page"] = *venue.pages;
    }
    if (meta.publisher) {
        csl["publisher"] = *meta.publisher;
    }
    return meta;
}

} // namespace sorvel::server
