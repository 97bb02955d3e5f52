#pragma once

// Words read from a scanned article, compared with the words of its text version: shared by the
// OCR tests and the OCR benchmark.

#include <QHash>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>
#include <vector>

namespace ocr_words {

// Words of three letters or more, in order, in lower case.
inline QStringList longWords(const QString& text) {
    QStringList out;
    QString word;
    const auto flush = [&out, &word] {
        if (word.size() >= 3) {
            out << word.toLower();
        }
        word.clear();
    };
    for (QChar c : text) {
        if (c.isLetter()) {
            word += c;
        } else {
            flush();
        }
    }
    flush();
    return out;
}

// Share of `reference`'s words found in `read` (each as often as it occurs), and the longest
// common subsequence of the two over the reference's length.
inline std::pair<double, double> recallAndOrder(const QStringList& reference,
                                                const QStringList& read) {
    QHash<QString, int> left;
    for (const QString& word : read) {
        ++left[word];
    }
    int found = 0;
    for (const QString& word : reference) {
        if (left.value(word) > 0) {
            --left[word];
            ++found;
        }
    }
    std::vector<int> prev(size_t(read.size()) + 1, 0);
    std::vector<int> cur(size_t(read.size()) + 1, 0);
    for (qsizetype i = 1; i <= reference.size(); ++i) {
        for (qsizetype j = 1; j <= read.size(); ++j) {
            cur[size_t(j)] = reference[i - 1] == read[j - 1]
                                 ? prev[size_t(j - 1)] + 1
                                 : std::max(prev[size_t(j)], cur[size_t(j - 1)]);
        }
        std::swap(prev, cur);
    }
    const double total = std::max<qsizetype>(1, reference.size());
    return {found / total, prev[size_t(read.size())] / total};
}

} // namespace ocr_words
