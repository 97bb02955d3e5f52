#pragma once

// Bibliography files of a work, a collection or the whole library: BibLaTeX, RIS and CSL-JSON,
// all made from the same CSL items the exported documents cite. pandoc writes the BibLaTeX
// file and the CSL-JSON file; bibutils turns the BibLaTeX file into RIS.

#include "export/export_document.h"
#include "export/export_runner.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvel::server {

enum class BibliographyFormat { bib, ris, csljson };

[[nodiscard]] std::optional<BibliographyFormat> bibliographyFormatFromWire(std::string_view name);
// The file name extension: "bib", "ris", "json".
[[nodiscard]] const char* bibliographyExtension(BibliographyFormat format);
[[nodiscard]] const char* bibliographyContentType(BibliographyFormat format);

// An article as a bibliography file lists it.
struct BibliographyEntry {
    std::string articleId;
    std::string title; // the display title, used when the data has none
    Json csl;          // null when unknown
};

// The citation key an entry would get alone: the first author's family name (or the first word
// of a group's name, or of the title when there is no author) in lower-case ASCII letters and
// digits, followed by the year when there is one: "zeileis2004", "francois2022", "zoo".
[[nodiscard]] std::string citationKeyBase(const Json& csl, const std::string& title);

// Unique keys for `entries`, in the same order: an entry whose base key an earlier entry
// already has gets the next letter ("zeileis2004", "zeileis2004a", "zeileis2004b"). Entries
// should come in a fixed order (the library's, oldest first) so that each keeps its key from
// one export to the next.
[[nodiscard]] std::vector<std::string> citationKeys(const std::vector<BibliographyEntry>& entries);

// The CSL-JSON items of `entries` with the given keys as their ids.
[[nodiscard]] Json bibliographyItems(const std::vector<BibliographyEntry>& entries,
                                     const std::vector<std::string>& keys);

// Group authors ("zoo Development Team") as pandoc's BibLaTeX writer leaves them would be read
// back as a person with the family name "Team": every name of an author or editor list that is
// not written "Family, Given" is enclosed in braces, which keeps it whole.
[[nodiscard]] std::string protectGroupNames(const std::string& biblatex);

// The file's bytes, made in `dir` (a private folder). Throws std::runtime_error with the
// converter's diagnostics when a converter fails.
[[nodiscard]] std::string makeBibliographyFile(const Json& items, BibliographyFormat format,
                                               const std::filesystem::path& dir,
                                               const ChildLimits& limits);

} // namespace sorvel::server
