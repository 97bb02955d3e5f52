#include "export/citation.h"

#include "text_util.h"

#include <vector>

namespace sorvel::server {

namespace {

// Length in UTF-16 code units of the UTF-8 sequence that starts with `lead`.
size_t citationUnitsOfLead(unsigned char lead) {
    return (lead & 0xF8) == 0xF0 ? 2 : 1;
}

size_t citationSequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0) {
        return 2;
    }
    if ((lead & 0xF0) == 0xE0) {
        return 3;
    }
    if ((lead & 0xF8) == 0xF0) {
        return 4;
    }
    return 1;
}

bool citationIsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// At most 40 UTF-16 code units; longer titles keep their first 38, lose the white space at
// the cut and end with an ellipsis.
std::string citationShortTitle(const std::string& title) {
    if (utf16Length(title) <= 40) {
        return title;
    }
    size_t units = 0;
    size_t at = 0;
    while (at < title.size()) {
        const auto lead = static_cast<unsigned char>(title[at]);
        if (units + citationUnitsOfLead(lead) > 38) {
            break;
        }
        units += citationUnitsOfLead(lead);
        at += std::min(citationSequenceLength(lead), title.size() - at);
    }
    std::string cut = title.substr(0, at);
    while (!cut.empty() && citationIsSpace(cut.back())) {
        cut.pop_back();
    }
    return cut + "\u2026";
}

std::optional<long long> citationYear(const Json& csl) {
    auto issued = csl.find("issued");
    if (issued == csl.end() || !issued->is_object()) {
        return std::nullopt;
    }
    auto parts = issued->find("date-parts");
    if (parts == issued->end() || !parts->is_array() || parts->empty()) {
        return std::nullopt;
    }
    const Json& first = (*parts)[0];
    if (!first.is_array() || first.empty() || !first[0].is_number_integer()) {
        return std::nullopt;
    }
    return first[0].get<long long>();
}

std::string citationString(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

CitationStyle citationStyleFromWire(std::string_view name) {
    if (name == "apa") {
        return CitationStyle::apa;
    }
    if (name == "ieee") {
        return CitationStyle::ieee;
    }
    return CitationStyle::abnt;
}

const char* citationStyleName(CitationStyle style) {
    switch (style) {
    case CitationStyle::apa:
        return "apa";
    case CitationStyle::ieee:
        return "ieee";
    case CitationStyle::abnt:
        break;
    }
    return "abnt";
}

std::string shortCitation(const Json& cslIn, CitationStyle style,
                          const std::optional<std::string>& fallbackTitle) {
    const Json csl = cslIn.is_object() ? cslIn : Json::object();
    std::vector<std::string> names;
    if (auto authors = csl.find("author"); authors != csl.end() && authors->is_array()) {
        for (const Json& author : *authors) {
            if (!author.is_object()) {
                continue;
            }
            std::string name = citationString(author, "family");
            if (!author.contains("family") || !author["family"].is_string()) {
                name = citationString(author, "literal");
            }
            if (!name.empty()) {
                names.push_back(std::move(name));
            }
        }
    }
    std::string authorPart;
    if (names.empty()) {
        if (auto title = csl.find("title"); title != csl.end() && title->is_string()) {
            authorPart = citationShortTitle(title->get<std::string>());
        } else if (fallbackTitle) {
            authorPart = citationShortTitle(*fallbackTitle);
        } else {
            authorPart = citationShortTitle("Sem título");
        }
    } else if (style == CitationStyle::abnt) {
        if (names.size() <= 3) {
            for (size_t i = 0; i < names.size(); ++i) {
                authorPart += (i ? "; " : "") + names[i];
            }
        } else {
            authorPart = names[0] + " et al.";
        }
    } else if (names.size() == 1) {
        authorPart = names[0];
    } else if (names.size() == 2) {
        authorPart = names[0] + " & " + names[1];
    } else {
        authorPart = names[0] + " et al.";
    }
    const auto year = citationYear(csl);
    return authorPart + ", " + (year ? std::to_string(*year) : std::string("s.d."));
}

} // namespace sorvel::server
