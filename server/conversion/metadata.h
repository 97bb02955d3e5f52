#pragma once

#include "conversion/layout.h"
#include "conversion/pdf_text.h"
#include "json.h"
#include "text_util.h"

#include <optional>
#include <string>
#include <vector>

namespace sorvel::server {

struct ArticleMetadata {
    std::optional<std::string> title;
    std::optional<std::string> journal;
    std::optional<std::string> publisher;
    std::vector<std::string> topics;
    Json csl = Json::object();
};

// What the article says about itself. Each field comes from the most trusted source that has
// it: the XMP packet, then the document information, then the printed first pages (title and
// authors by size and position, DOI, journal/volume/issue/year lines, keyword lines).
[[nodiscard]] ArticleMetadata extractMetadata(const Layout& layout, const PdfInfo& info);

// The text of a PDF text string, from its bytes, decoded once: UTF-16BE after its byte order
// mark, UTF-8 after its byte order mark, otherwise PDFDocEncoding. Bytes that form well-formed
// UTF-8 with characters beyond ASCII are taken as UTF-8: writers that ignore the encoding leave
// such strings, and PDFDocEncoding text practically never looks like that.
[[nodiscard]] std::string decodePdfTextString(std::string_view bytes);

// The XMP packet as UTF-8: XMP is UTF-8 unless a byte order mark says UTF-16.
[[nodiscard]] std::string decodeXmpPacket(std::string_view bytes);

// The document information and XMP packet of the PDF at `path`, decoded from the file's own
// bytes. Empty fields when the file cannot be read.
[[nodiscard]] PdfInfo readPdfInfo(const std::string& path);

// The first valid DOI in the text, without trailing punctuation.
[[nodiscard]] std::optional<std::string> findDoi(const std::string& text);

// The keywords of a list as the article writes it ("a, b; c" or "a. b. c."): trimmed, in
// order, without repeats, none longer than 40 characters, at most six.
[[nodiscard]] std::vector<std::string> splitKeywords(std::string_view text);

} // namespace sorvel::server
