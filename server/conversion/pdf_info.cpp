// The document information dictionary and the XMP packet as the file stores them. poppler's C++
// interface hands these over already decoded, and wrongly for two common cases: it reads every
// string without a byte order mark as Latin-1 (PDFDocEncoding differs; UTF-8 written without
// the mark comes out as "Ã¤") and the XMP packet, which is UTF-8, as Latin-1 too. So the bytes
// are read here through poppler's own document model and decoded once, by the metadata reader.
#include "conversion/metadata.h"

#include <Catalog.h>
#include <Object.h>
#include <PDFDoc.h>
#include <goo/GooString.h>

#include <memory>

namespace sorvel::server {

PdfInfo readPdfInfo(const std::string& path) {
    PdfInfo info;
    PDFDoc document(std::make_unique<GooString>(path));
    if (!document.isOk()) {
        return info;
    }
    Object dictionary = document.getDocInfo();
    const auto text = [&dictionary](const char* key) {
        if (!dictionary.isDict()) {
            return std::string();
        }
        const Object value = dictionary.dictLookup(key);
        return value.isString() ? trim(decodePdfTextString(value.getString()->toStr()))
                                : std::string();
    };
    info.title = text("Title");
    info.author = text("Author");
    info.subject = text("Subject");
    info.keywords = text("Keywords");
    if (Catalog* catalog = document.getCatalog(); catalog && catalog->isOk()) {
        if (const std::unique_ptr<GooString> packet = catalog->readMetadata()) {
            info.xmp = decodeXmpPacket(packet->toStr());
        }
    }
    return info;
}

} // namespace sorvel::server
