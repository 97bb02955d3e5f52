#pragma once

#include "data/annotations.h"
#include "reading/article_content.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One aligned sentence of a block: its range in the original text and the range of its
// translation in the translated text (UTF-16 code units, ends exclusive).
struct TranslationSentence {
    int originalStart = 0;
    int originalEnd = 0;
    int translatedStart = 0;
    int translatedEnd = 0;

    friend bool operator==(const TranslationSentence&, const TranslationSentence&) = default;
};

// translation.json in memory: the server's translation of a converted article, block by block,
// with its sentence alignment. It derives the translated content the reader shows and maps
// positions and anchors between the two texts, so that everything stored stays in positions of
// the original text. Immutable.
class ArticleTranslation {
public:
    // Throws JsonReadError on a malformed file (missing "blocks" or "sentences", an element of
    // the wrong type, a sentence that is not four integers).
    [[nodiscard]] static ArticleTranslation fromJson(const QJsonObject& object);
    [[nodiscard]] static ArticleTranslation fromJsonData(const QByteArray& data);

    ArticleTranslation() = default;
    ArticleTranslation(std::optional<QString> title, std::optional<qint64> convertedAt,
                       QList<std::optional<QString>> texts,
                       QList<QList<TranslationSentence>> sentences);

    [[nodiscard]] const std::optional<QString>& title() const { return m_title; }
    // The conversion the translation was made from; the reader accepts the translation only
    // when it is the conversion on disk.
    [[nodiscard]] const std::optional<qint64>& convertedAt() const { return m_convertedAt; }
    [[nodiscard]] const QList<std::optional<QString>>& texts() const { return m_texts; }
    [[nodiscard]] const QList<QList<TranslationSentence>>& sentences() const { return m_sentences; }

    // The content with the translated texts (blocks matched by their "index" number); blocks
    // without a translated text keep their own, so block indexes stay the same.
    [[nodiscard]] ArticleContent apply(const ArticleContent& content) const;

    // Reading positions, without snapping to words.
    [[nodiscard]] int toTranslatedOffset(int block, int position) const;
    [[nodiscard]] int toOriginalOffset(int block, int position) const;

    // An anchor in original positions mapped into the translation, snapped to whole words.
    [[nodiscard]] Anchor toTranslated(const Anchor& anchor) const;
    // An anchor in translated positions mapped back: snapped to whole words of the original,
    // or widened to the whole original sentences it touches.
    [[nodiscard]] Anchor toOriginal(const Anchor& anchor, const ArticleContent& content,
                                    bool wholeSentences) const;

private:
    enum class Edge { start, end };
    enum class Direction { toTranslated, toOriginal };

    [[nodiscard]] const QList<TranslationSentence>* _sentencesOf(int block) const;
    [[nodiscard]] int _convert(int block, int position, Edge edge, Direction direction) const;
    [[nodiscard]] std::optional<TranslationSentence> _sentenceAt(int block, int position,
                                                                 Edge edge) const;
    [[nodiscard]] const std::optional<QString>* _textOf(int block) const;

    std::optional<QString> m_title;
    std::optional<qint64> m_convertedAt;
    QList<std::optional<QString>> m_texts;
    QList<QList<TranslationSentence>> m_sentences;
};
