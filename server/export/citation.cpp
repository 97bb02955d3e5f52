/*
 * Maps citation style names to the enum and back: any name other than "apa" or "ieee" reads as
 * ABNT, and ABNT is also the name given to any value outside the enum.
 */
#include "export/citation.h"

namespace sorvel::server {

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

} // namespace sorvel::server
