// Reads arbitrary bytes as "translation.json" and, when they read, uses the translation the way
// the reader does over a small content with as many blocks: the translated content, positions
// mapped both ways, and anchors mapped both ways, at the edges of every sentence the file
// declares (they may point anywhere, beyond the texts too).

#include "data/annotations.h"
#include "data/json_read_error.h"
#include "reading/article_content.h"
#include "reading/translation.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace {

ArticleContent fuzzContent(int blocks) {
    ArticleContent content;
    content.totalWeight = 0;
    for (int i = 0; i < blocks; ++i) {
        Block block;
        block.index = i;
        block.type = i % 5 == 4 ? QStringLiteral("figure") : QStringLiteral("paragraph");
        block.text = QStringLiteral("Original text of block %1, with words and a sentence. And "
                                    "another one.")
                         .arg(i);
        block.weight = 10;
        content.totalWeight += block.weight;
        content.blocks.append(block);
    }
    return content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    ArticleTranslation translation;
    try {
        translation = ArticleTranslation::fromJsonData(text);
    } catch (const JsonReadError&) {
        return 0;
    }
    const int blocks = std::min(int(translation.sentences().size()), 32);
    const ArticleContent content = fuzzContent(blocks);
    const ArticleContent translated = translation.apply(content);
    for (int b = 0; b < blocks; ++b) {
        QList<int> positions = {-1, 0, 1, 1000};
        const auto& sentences = translation.sentences().at(b);
        for (qsizetype s = 0; s < sentences.size() && s < 16; ++s) {
            const TranslationSentence& sentence = sentences.at(s);
            positions << sentence.originalStart << sentence.originalEnd << sentence.translatedStart
                      << sentence.translatedEnd;
        }
        for (const int p : std::as_const(positions)) {
            (void)translation.toTranslatedOffset(b, p);
            (void)translation.toOriginalOffset(b, p);
            const int other = b + 1 < blocks ? b + 1 : b;
            const Anchor anchor{b, p, other, p + 3};
            (void)translation.toTranslated(anchor);
            (void)translation.toOriginal(anchor, content, false);
            (void)translation.toOriginal(anchor, content, true);
        }
    }
    (void)translated;
    return 0;
}
