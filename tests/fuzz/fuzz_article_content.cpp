// Reads arbitrary bytes as "content.json" and, when they read, walks the content the way the
// reader does: reading percentages at positions in and beyond every block, and the text of
// anchors that start and end anywhere (anchors come from the library document and other
// devices, so they need not fit this content).

#include "data/json_read_error.h"
#include "reading/anchor.h"
#include "reading/article_content.h"
#include "reading/reading_position.h"

#include <QByteArray>

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    ArticleContent content;
    try {
        content = ArticleContent::fromJsonData(text);
    } catch (const JsonReadError&) {
        return 0;
    }
    const int blocks = int(content.blocks.size());
    for (int b = -1; b <= blocks && b < 64; ++b) {
        const int length = b >= 0 && b < blocks ? content.blocks.at(b).positionLength() : 0;
        for (const qint64 position :
             {qint64(-1), qint64(0), qint64(length / 2), qint64(length), qint64(length) + 1}) {
            const double percent = percentAt(content, b, position);
            if (std::isnan(percent) || percent < 0.0 || percent > 1.0) {
                std::fprintf(stderr, "percentAt(%d, %lld) = %f\n", b,
                             static_cast<long long>(position), percent);
                std::abort();
            }
        }
        (void)clampBlockIndex(content, b);
    }
    const int last = blocks > 0 ? blocks - 1 : 0;
    for (const Anchor& anchor :
         {Anchor{0, 0, last, 3}, Anchor{last, 2, 0, 1}, Anchor{0, -4, 0, 9999},
          Anchor{blocks, 0, blocks + 2, 1}, Anchor{-1, 0, 0, 0}}) {
        (void)textAt(content, anchor);
    }
    return 0;
}
