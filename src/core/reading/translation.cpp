/*
 * Holds a translated article as per-block texts and sentence alignments read strictly from JSON,
 * and maps character positions between the original and translated text. Each TranslationSentence
 * pairs an original span with a translated span; _convert finds the sentence holding a position
 * and scales it proportionally into the other span. toTranslated and toOriginal convert both
 * anchor ends that way, then snap them to word boundaries or, with wholeSentences, widen them to
 * whole original sentences.
 */
#include "reading/translation.h"

#include "reading/anchor.h"
#include "reading/rounding.h"
#include "reading/strict_json.h"

#include <QChar>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A word character, one code unit at a time: a letter, a number or the hyphen-minus. A lone
// surrogate half is neither.
bool isWordUnit(char16_t unit) {
    if (unit == u'-')
        return true;
    const QChar c(unit);
    return c.isLetter() || c.isNumber();
}

// Moves a start position back to the start of its word, then forward past whitespace.
int snapStart(QStringView text, int p) {
    const int length = int(text.size());
    // Out-of-range positions are only clamped, and 0 stays 0. For example, in "the cat" position 5
    // moves back to 4, and position 3, on the space, moves forward to 4.
    if (length == 0 || p <= 0 || p > length)
        return std::clamp(p, 0, length);
    while (p > 0 && p < length && isWordUnit(text[p].unicode()) &&
           isWordUnit(text[p - 1].unicode()))
        --p;
    while (p < length && isTextWhitespace(text[p].unicode()))
        ++p;
    return p;
}

// Moves an end position forward to the end of its word, then back before whitespace.
int snapEnd(QStringView text, int p) {
    const int length = int(text.size());
    // For example, in "the cat" position 5 moves forward to 7, while position 4, at the start of
    // "cat", moves back before the space to 3.
    if (length == 0 || p < 1 || p > length)
        return std::clamp(p, 0, length);
    while (p < length && isWordUnit(text[p].unicode()) && isWordUnit(text[p - 1].unicode()))
        ++p;
    while (p > 0 && isTextWhitespace(text[p - 1].unicode()))
        --p;
    return p;
}

// Out-of-range and textless blocks give an empty view, against which snapping clamps any position
// to 0.
QStringView originalText(const ArticleContent& content, int block) {
    if (block < 0 || block >= content.blocks.size() || !content.blocks[block].text)
        return {};
    return *content.blocks[block].text;
}

TranslationSentence readSentence(const QJsonValue& value, const QString& where) {
    const QJsonArray numbers = value.toArray();
    // Each sentence is four integers in int range, handed to TranslationSentence in array order. A
    // non-array reads as an empty array and fails the size check.
    if (!value.isArray() || numbers.size() != 4)
        throw JsonReadError(where, u"expected an array of four integers"_s);
    int parts[4];
    for (int i = 0; i < 4; ++i) {
        const QJsonValue number = numbers.at(i);
        if (!strict_json::isInteger(number, std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max()))
            throw JsonReadError(strict_json::at(where, i), u"expected an integer"_s);
        parts[i] = int(strict_json::toInteger(number));
    }
    return TranslationSentence{parts[0], parts[1], parts[2], parts[3]};
}

} // namespace

ArticleTranslation::ArticleTranslation(std::optional<QString> title,
                                       std::optional<qint64> convertedAt,
                                       QList<std::optional<QString>> texts,
                                       QList<QList<TranslationSentence>> sentences)
    : m_title(std::move(title)), m_convertedAt(convertedAt), m_texts(std::move(texts)),
      m_sentences(std::move(sentences)) {
    // Every block has a text slot and a sentence list, whichever list was given shorter.
    const qsizetype count = std::max(m_texts.size(), m_sentences.size());
    // Padded text slots are empty optionals, which apply leaves as the original text. Padded
    // sentence lists are empty, and _convert passes positions through them unchanged.
    m_texts.resize(count);
    m_sentences.resize(count);
}

ArticleTranslation ArticleTranslation::fromJson(const QJsonObject& object) {
    // The empty root path makes error paths read like "blocks[2].sentences[0][1]". Any malformed
    // block fails the whole file.
    const QString root;
    auto title = strict_json::optionalString(object, "title"_L1, root);
    auto convertedAt = strict_json::optionalInteger<qint64>(object, "converted_at"_L1, root);
    const QJsonArray blocks = strict_json::requiredArray(object, "blocks"_L1, root);
    QList<std::optional<QString>> texts;
    QList<QList<TranslationSentence>> sentences;
    texts.reserve(blocks.size());
    sentences.reserve(blocks.size());
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const QString where = strict_json::at(u"blocks"_s, i);
        const QJsonValue value = blocks.at(i);
        if (!value.isObject())
            throw JsonReadError(where, u"expected an object"_s);
        const QJsonObject block = value.toObject();
        texts.append(strict_json::optionalString(block, "text"_L1, where));
        const QJsonArray list = strict_json::requiredArray(block, "sentences"_L1, where);
        QList<TranslationSentence> aligned;
        aligned.reserve(list.size());
        const QString listPath = strict_json::at(where, u"sentences"_s);
        for (qsizetype s = 0; s < list.size(); ++s)
            aligned.append(readSentence(list.at(s), strict_json::at(listPath, s)));
        sentences.append(std::move(aligned));
    }
    return ArticleTranslation(std::move(title), convertedAt, std::move(texts),
                              std::move(sentences));
}

ArticleTranslation ArticleTranslation::fromJsonData(const QByteArray& data) {
    return fromJson(strict_json::parseObject(data));
}

ArticleContent ArticleTranslation::apply(const ArticleContent& content) const {
    ArticleContent translated;
    // Weights and the total are copied unchanged, so progress is the same over both texts.
    translated.title = m_title ? m_title : content.title;
    translated.totalWeight = content.totalWeight;
    translated.blocks = content.blocks;
    for (Block& block : translated.blocks) {
        // Texts are looked up by each block's index number. A missing or null translated text
        // keeps the original text.
        if (const std::optional<QString>* text = _textOf(block.index); text && *text)
            block.text = **text;
    }
    return translated;
}

const QList<TranslationSentence>* ArticleTranslation::_sentencesOf(int block) const {
    if (block < 0 || block >= m_sentences.size())
        return nullptr;
    return &m_sentences[block];
}

const std::optional<QString>* ArticleTranslation::_textOf(int block) const {
    if (block < 0 || block >= m_texts.size())
        return nullptr;
    return &m_texts[block];
}

int ArticleTranslation::_convert(int block, int position, Edge edge, Direction direction) const {
    const QList<TranslationSentence>* list = _sentencesOf(block);
    // Without alignment data the position is returned as is, the same offset in both texts.
    if (!list || list->isEmpty())
        return position;
    const bool forward = direction == Direction::toTranslated;
    auto sourceStart = [forward](const TranslationSentence& s) {
        return forward ? s.originalStart : s.translatedStart;
    };
    auto sourceEnd = [forward](const TranslationSentence& s) {
        return forward ? s.originalEnd : s.translatedEnd;
    };
    const TranslationSentence* chosen = nullptr;
    for (const TranslationSentence& s : *list) {
        // Starts match half-open spans [start, end) and ends match (start, end]. So at a boundary
        // shared by two sentences, an end maps through the earlier sentence and a start through
        // the later one.
        const bool holds = edge == Edge::start
                               ? sourceStart(s) <= position && position < sourceEnd(s)
                               : sourceStart(s) < position && position <= sourceEnd(s);
        if (holds) {
            chosen = &s;
            break;
        }
    }
    // A position no sentence holds goes to the last sentence if it lies past the first one's
    // start, else to the first. The clamp below then keeps it within that sentence's target span.
    if (!chosen)
        chosen = sourceStart(list->first()) < position ? &list->last() : &list->first();

    const int from = sourceStart(*chosen);
    const int to = sourceEnd(*chosen);
    const int targetStart = forward ? chosen->translatedStart : chosen->originalStart;
    const int targetEnd = forward ? chosen->translatedEnd : chosen->originalEnd;
    double fraction = 0;
    if (to > from)
        fraction = std::clamp(double(position - from) / double(to - from), 0.0, 1.0);
    // For example, with original span [10, 30) and translated span [12, 52), position 20 is
    // fraction 0.5 and maps to 12 + 20 = 32. An empty source span maps to the target start.
    return targetStart + int(roundHalfAwayFromZero(fraction * (targetEnd - targetStart)));
}

std::optional<TranslationSentence> ArticleTranslation::_sentenceAt(int block, int position,
                                                                   Edge edge) const {
    // Runs the same search as _convert, over original spans only, for positions already converted
    // to the original text.
    const QList<TranslationSentence>* list = _sentencesOf(block);
    if (!list || list->isEmpty())
        return std::nullopt;
    for (const TranslationSentence& s : *list) {
        const bool holds = edge == Edge::start
                               ? s.originalStart <= position && position < s.originalEnd
                               : s.originalStart < position && position <= s.originalEnd;
        if (holds)
            return s;
    }
    return list->first().originalStart < position ? list->last() : list->first();
}

int ArticleTranslation::toTranslatedOffset(int block, int position) const {
    return _convert(block, position, Edge::start, Direction::toTranslated);
}

int ArticleTranslation::toOriginalOffset(int block, int position) const {
    return _convert(block, position, Edge::start, Direction::toOriginal);
}

Anchor ArticleTranslation::toTranslated(const Anchor& anchor) const {
    int start =
        _convert(anchor.startBlock, anchor.startOffset, Edge::start, Direction::toTranslated);
    int end = _convert(anchor.endBlock, anchor.endOffset, Edge::end, Direction::toTranslated);
    // Snaps against the translated text of each end's block. A block without a translated text
    // keeps the converted offset.
    if (const std::optional<QString>* text = _textOf(anchor.startBlock); text && *text)
        start = snapStart(**text, start);
    if (const std::optional<QString>* text = _textOf(anchor.endBlock); text && *text)
        end = snapEnd(**text, end);
    // Within one block, snapping can make the ends cross, for example for a range lying in
    // whitespace. The end is then pulled up to the start, leaving an empty range rather than a
    // reversed one.
    if (anchor.startBlock == anchor.endBlock && end < start)
        end = start;
    Anchor result = anchor;
    result.startOffset = start;
    result.endOffset = end;
    return result;
}

Anchor ArticleTranslation::toOriginal(const Anchor& anchor, const ArticleContent& content,
                                      bool wholeSentences) const {
    int start = _convert(anchor.startBlock, anchor.startOffset, Edge::start, Direction::toOriginal);
    int end = _convert(anchor.endBlock, anchor.endOffset, Edge::end, Direction::toOriginal);
    if (!wholeSentences) {
        // Snaps against the original text, so the range begins and ends on whole words.
        start = snapStart(originalText(content, anchor.startBlock), start);
        end = snapEnd(originalText(content, anchor.endBlock), end);
        if (anchor.startBlock == anchor.endBlock && end < start)
            end = start;
    } else {
        // Widens the range to the original sentences holding the converted start and end.
        if (const auto sentence = _sentenceAt(anchor.startBlock, start, Edge::start))
            start = sentence->originalStart;
        if (const auto sentence = _sentenceAt(anchor.endBlock, end, Edge::end)) {
            end = sentence->originalEnd;
            const QStringView text = originalText(content, anchor.endBlock);
            // Trims the sentence's trailing whitespace, never going before the sentence start, and
            // only while the end lies within the original text.
            while (end > sentence->originalStart && end <= text.size() && end > 0 &&
                   isTextWhitespace(text[end - 1].unicode()))
                --end;
        }
    }
    Anchor result = anchor;
    result.startOffset = start;
    result.endOffset = end;
    return result;
}
