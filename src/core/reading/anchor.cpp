#include "reading/anchor.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Writes the normalised form of one or more pieces of text into buffers sized for the worst
// case (every code unit kept), then cuts them to what was written. The last-was-space flag
// carries across pieces, so a run of whitespace that spans two pieces becomes one space. Writing
// through pointers rather than appending keeps building the flat text of a long article cheap.
class Normalizer {
public:
    Normalizer(QString* out, QList<int>* map, qsizetype capacity) : m_out(out), m_map(map) {
        out->resize(capacity);
        m_text = reinterpret_cast<char16_t*>(out->data());
        if (map) {
            map->resize(capacity);
            m_positions = map->data();
        }
    }

    void feed(QStringView text, int rawBase) {
        const char16_t* data = text.utf16();
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            const char16_t unit = data[i];
            // Everything between the space and NEL is printable: the common case skips the
            // whitespace table.
            const bool space = (unit <= 0x20 || unit >= 0x85) && isTextWhitespace(unit);
            if (!space) {
                put(unit, rawBase + int(i));
                m_lastWasSpace = false;
            } else if (!m_lastWasSpace) {
                put(u' ', rawBase + int(i));
                m_lastWasSpace = true;
            }
        }
    }

    void separator(int rawPosition) {
        if (!m_lastWasSpace) {
            put(u' ', rawPosition);
            m_lastWasSpace = true;
        }
    }

    void finish() {
        if (m_length > 0 && m_text[m_length - 1] == u' ')
            --m_length;
        m_out->resize(m_length);
        if (m_map)
            m_map->resize(m_length);
    }

private:
    void put(char16_t unit, int rawPosition) {
        m_text[m_length] = unit;
        if (m_positions)
            m_positions[m_length] = rawPosition;
        ++m_length;
    }

    QString* m_out;
    QList<int>* m_map;
    char16_t* m_text = nullptr;
    int* m_positions = nullptr;
    qsizetype m_length = 0;
    bool m_lastWasSpace = true; // set, so that leading whitespace is dropped
};

// ECMAScript's \s: its white space (tab, vertical tab, form feed, the space separators, the
// byte order mark) and its line terminators. Unlike the anchors' whitespace it excludes 0x85.
bool isEcmaSpace(char16_t unit) {
    return unit != 0x85 && isTextWhitespace(unit);
}

// Replaces every match of /(^|\n)\s*•\s/g by its first group. The bullet is not a space, so
// the greedy \s* never needs to give anything back: a match is the anchor, the whole run of
// spaces after it, the bullet and one more space.
QString removeBullets(const QString& s) {
    constexpr char16_t bullet = u'\u2022';
    const qsizetype size = s.size();
    QString out;
    out.reserve(size);
    qsizetype copied = 0;
    qsizetype i = 0;
    // Tries a match after the group that ends at `from`; gives the end of the match or -1.
    auto matchAfter = [&](qsizetype from) -> qsizetype {
        qsizetype j = from;
        while (j < size && isEcmaSpace(s[j].unicode()))
            ++j;
        if (j < size && s[j].unicode() == bullet && j + 1 < size && isEcmaSpace(s[j + 1].unicode()))
            return j + 2;
        return -1;
    };
    while (i < size) {
        qsizetype end = -1;
        bool keepLineFeed = false;
        if (i == 0)
            end = matchAfter(0);
        if (end < 0 && s[i] == QLatin1Char('\n')) {
            end = matchAfter(i + 1);
            keepLineFeed = true;
        }
        if (end < 0) {
            ++i;
            continue;
        }
        out.append(QStringView(s).mid(copied, i - copied));
        if (keepLineFeed)
            out.append(QLatin1Char('\n'));
        copied = end;
        i = end;
    }
    out.append(QStringView(s).mid(copied));
    return out;
}

Anchor makeAnchor(int startBlock, int startOffset, int endBlock, int endOffset) {
    Anchor anchor;
    anchor.startBlock = startBlock;
    anchor.startOffset = startOffset;
    anchor.endBlock = endBlock;
    anchor.endOffset = endOffset;
    return anchor;
}

} // namespace

// The whole article as one searchable text: the blocks' texts joined by line feeds (media
// blocks and empty texts included), normalised, with the map back to raw positions.
struct PassageFinder::Flat {
    QList<int> blockStarts; // raw position at which each block's text begins
    QString text;           // the normalised raw text
    QList<int> map;         // raw position of each code unit of `text`

    explicit Flat(const ArticleContent& content);
    // The last block whose start is at most the raw position.
    [[nodiscard]] int blockAt(int rawPosition) const;
    [[nodiscard]] std::optional<Anchor> find(const QString& selection, int hint,
                                             const std::optional<QSet<int>>& onlyBlocks) const;
};

bool isTextWhitespace(char16_t unit) {
    if (unit <= 0x20)
        return unit == 0x20 || (unit >= 9 && unit <= 13);
    if (unit < 0x85)
        return false;
    switch (unit) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return unit >= 0x2000 && unit <= 0x200A;
    }
}

NormalizedText normalize(QStringView text) {
    NormalizedText result;
    Normalizer normalizer(&result.text, &result.map, text.size());
    normalizer.feed(text, 0);
    normalizer.finish();
    return result;
}

QString normalizedText(QStringView text) {
    QString result;
    Normalizer normalizer(&result, nullptr, text.size());
    normalizer.feed(text, 0);
    normalizer.finish();
    return result;
}

QString cleanSelection(const QString& selection) {
    return normalizedText(removeBullets(selection));
}

PassageFinder::Flat::Flat(const ArticleContent& content) {
    Flat& flat = *this;
    qsizetype rawSize = 0;
    for (const Block& block : content.blocks)
        rawSize += block.textLength() + 1;
    flat.blockStarts.reserve(content.blocks.size());
    Normalizer normalizer(&flat.text, &flat.map, rawSize);
    int position = 0;
    for (qsizetype i = 0; i < content.blocks.size(); ++i) {
        if (i > 0) {
            normalizer.separator(position); // the line feed between two blocks
            ++position;
        }
        flat.blockStarts.append(position);
        const Block& block = content.blocks[i];
        if (block.text) {
            normalizer.feed(*block.text, position);
            position += int(block.text->size());
        }
    }
    normalizer.finish();
}

int PassageFinder::Flat::blockAt(int rawPosition) const {
    const auto after = std::upper_bound(blockStarts.begin(), blockStarts.end(), rawPosition);
    return std::max(0, int(after - blockStarts.begin()) - 1);
}

QString textAt(const ArticleContent& content, const Anchor& anchor) {
    const int blockCount = int(content.blocks.size());
    if (anchor.startBlock < 0 || anchor.endBlock >= blockCount ||
        anchor.endBlock < anchor.startBlock)
        return {};
    QString result;
    for (int i = anchor.startBlock; i <= anchor.endBlock; ++i) {
        const Block& block = content.blocks[i];
        const int length = block.textLength();
        const int from = i == anchor.startBlock ? anchor.startOffset : 0;
        const int to = i == anchor.endBlock ? anchor.endOffset : length;
        if (from < 0 || to > length || to < from)
            return {};
        if (i > anchor.startBlock)
            result.append(QLatin1Char('\n'));
        if (block.text)
            result.append(QStringView(*block.text).mid(from, to - from));
    }
    return result;
}

std::optional<Anchor> PassageFinder::Flat::find(const QString& selection, int hint,
                                                const std::optional<QSet<int>>& onlyBlocks) const {
    const QString needle = cleanSelection(selection);
    if (needle.isEmpty())
        return std::nullopt;
    const Flat& flat = *this;

    std::optional<Anchor> best;
    qint64 bestDistance = qint64(1) << 30;
    bool tie = false;
    for (qsizetype at = flat.text.indexOf(needle); at >= 0;
         at = flat.text.indexOf(needle, at + 1)) {
        const int rawStart = flat.map[at];
        const int startBlock = flat.blockAt(rawStart);
        const qint64 distance = std::abs(qint64(startBlock) - hint);
        // Occurrences come in text order, so once past the hint they only get farther away.
        if (startBlock > hint && distance > bestDistance)
            break;
        if (onlyBlocks && !onlyBlocks->contains(startBlock))
            continue;
        const int rawEnd = flat.map[at + needle.size() - 1];
        const int endBlock = flat.blockAt(rawEnd + 1);
        if (distance < bestDistance) {
            best = makeAnchor(startBlock, rawStart - flat.blockStarts[startBlock], endBlock,
                              rawEnd - flat.blockStarts[endBlock] + 1);
            bestDistance = distance;
            tie = false;
        } else if (distance == bestDistance) {
            tie = true;
        }
    }
    if (tie)
        return std::nullopt;
    return best;
}

std::optional<Anchor> anchorFor(const ArticleContent& content, const QString& selection, int hint,
                                const std::optional<QSet<int>>& onlyBlocks) {
    const QString needle = cleanSelection(selection);
    if (needle.isEmpty())
        return std::nullopt; // nothing to look for: spare building the flat text
    if (!onlyBlocks || onlyBlocks->isEmpty())
        return PassageFinder(content).find(selection, hint, onlyBlocks);
    // Only passages starting in the given blocks count: the flat text of those blocks and of
    // as many blocks after them as the passage could reach is enough (a long article's whole
    // text is not built for a selection on screen).
    const int count = int(content.blocks.size());
    const int first = std::max(0, *std::min_element(onlyBlocks->begin(), onlyBlocks->end()));
    int last = std::min(count - 1, *std::max_element(onlyBlocks->begin(), onlyBlocks->end()));
    if (first > last)
        return std::nullopt;
    const qsizetype wanted = needle.size() - needle.count(QLatin1Char(' '));
    qsizetype reached = 0;
    while (last + 1 < count && reached < wanted) {
        ++last;
        for (const QChar unit : content.blocks[last].textOrEmpty())
            reached += isTextWhitespace(unit.unicode()) ? 0 : 1;
    }
    ArticleContent part;
    part.blocks = content.blocks.mid(first, last - first + 1);
    QSet<int> shifted;
    for (const int block : *onlyBlocks)
        shifted.insert(block - first);
    std::optional<Anchor> found = PassageFinder(part).find(selection, hint - first, shifted);
    if (found) {
        found->startBlock += first;
        found->endBlock += first;
    }
    return found;
}

PassageFinder::PassageFinder(const ArticleContent& content)
    : m_flat(std::make_unique<const Flat>(content)) {}
PassageFinder::~PassageFinder() = default;
PassageFinder::PassageFinder(PassageFinder&&) noexcept = default;
PassageFinder& PassageFinder::operator=(PassageFinder&&) noexcept = default;

std::optional<Anchor> PassageFinder::find(const QString& selection, int hint,
                                          const std::optional<QSet<int>>& onlyBlocks) const {
    return m_flat->find(selection, hint, onlyBlocks);
}
