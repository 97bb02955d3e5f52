#pragma once

// The library document "library.json": the fast encoder and decoder used by the store. They
// read and write exactly the document of LocalLibrary::fromJson / toJson, with keys in the
// order of the records.

#include "data/models.h"

#include <QByteArray>

// Spare bytes the decoder may read past the end of the text; a buffer that has them (see
// paddedForDecoding) is decoded without a copy.
inline constexpr qsizetype kJsonReadPadding = 64;

// The compact JSON text of the library, written into buffer's memory when one is given (see
// JsonTextWriter).
[[nodiscard]] QByteArray encodeLibraryDocument(const LocalLibrary& library,
                                               QByteArray buffer = QByteArray());

// The library in the text. Throws JsonReadError when the text is not JSON, not an object, or
// not a library document.
[[nodiscard]] LocalLibrary decodeLibraryDocument(const QByteArray& text);
// The same over size bytes at data; readablePadding says how many bytes past the end may be
// read (kJsonReadPadding or more avoids a copy).
[[nodiscard]] LocalLibrary decodeLibraryDocument(const char* data, qsizetype size,
                                                 qsizetype readablePadding);
