#pragma once

// What an exported work says, written for pandoc: the document as pandoc's JSON document tree
// and the cited articles as a CSL-JSON bibliography. Every text that comes from the user (the
// work's name, excerpts, comments, titles) goes into the tree as plain text nodes only, so
// nothing in it is ever read as markup, a file name or a filter.

#include "export/citation.h"
#include "json.h"

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvel::server {

enum class ExportFormat { docx, pdf };

[[nodiscard]] std::optional<ExportFormat> exportFormatFromWire(std::string_view name);
[[nodiscard]] const char* exportFormatName(ExportFormat format);
[[nodiscard]] const char* exportContentType(ExportFormat format);

// An article as the export sees it: from the account's library, or, when it has left the
// library, from the copy the excerpt kept.
struct ExportArticle {
    // The display title; none when even the excerpt's copy has none.
    std::optional<std::string> title;
    Json csl; // null when unknown
};

// Everything one export needs, gathered from the stored records.
struct ExportInput {
    std::string workName;
    CitationStyle style = CitationStyle::abnt;
    bool comments = false;
    // The work's excerpts that are not deleted, in stored form.
    std::vector<Json> excerpts;
    // By article id: what the library holds for the articles the excerpts come from.
    std::map<std::string, ExportArticle> articles;
    // The day shown under the title.
    std::tm date{};
};

// An article of a work as its export cites it: the library's record, or the copy its
// excerpts kept once it left the library.
struct ExportedArticle {
    std::string articleId;
    std::optional<std::string> title;
    Json csl; // null when unknown
};

// The work's articles in the order the document cites them: by the first excerpt of each in
// reading order.
[[nodiscard]] std::vector<ExportedArticle> exportedArticles(const ExportInput& input);

struct ExportFiles {
    std::string document;     // pandoc's JSON document tree
    std::string bibliography; // CSL-JSON, one item per cited article
};

// `apiVersion` is the "pandoc-api-version" array of the pandoc that will read the document.
[[nodiscard]] ExportFiles buildExportFiles(const ExportInput& input, const Json& apiVersion);

// One article as a CSL-JSON item with the given id: the article's CSL reduced to the shapes
// CSL-JSON allows, made ready for the official styles (a known type, a title without its own
// final full stop; `title` when the data has none). Documents and bibliography files use the
// same item.
[[nodiscard]] Json exportCslItem(const Json& csl, const std::string& id, const std::string& title);

// The CSL style file of a citation style, as named in the official style collection.
[[nodiscard]] const char* cslStyleFile(CitationStyle style);

// The date in words: "5 de março de 2026" for ABNT, "March 5, 2026" otherwise.
[[nodiscard]] std::string exportDateText(const std::tm& date, CitationStyle style);

} // namespace sorvel::server
