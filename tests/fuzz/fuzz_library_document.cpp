// Reads arbitrary bytes as "library.json". Besides not crashing, the fast reader must agree
// with the reference (QJsonDocument + LocalLibrary::fromJson) on every input, and what it
// reads must encode to a document that reads back to the same bytes.

#include "data/json_read_error.h"
#include "data/library_codec.h"

#include <QByteArray>
#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray viaReference(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QByteArrayLiteral("error at ");
    try {
        return encodeLibraryDocument(LocalLibrary::fromJson(doc.object()));
    } catch (const JsonReadError& e) {
        return "error at " + e.path().toUtf8();
    }
}

QByteArray viaCodec(const QByteArray& text) {
    try {
        return encodeLibraryDocument(decodeLibraryDocument(text));
    } catch (const JsonReadError& e) {
        return "error at " + e.path().toUtf8();
    }
}

[[noreturn]] void fail(const char* what, const QByteArray& a, const QByteArray& b) {
    std::fprintf(stderr, "%s\n--- fast:\n%.2000s\n--- reference:\n%.2000s\n", what, a.constData(),
                 b.constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray fast = viaCodec(text);
    const QByteArray reference = viaReference(text);
    if (fast != reference)
        fail("the fast reader and the reference disagree", fast, reference);
    if (!fast.startsWith("error at ")) {
        const QByteArray again = viaCodec(fast);
        if (again != fast)
            fail("a written document does not read back the same", again, fast);
    }
    return 0;
}
