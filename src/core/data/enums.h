#pragma once

// The enumerations of the library records, apart from the records themselves, for code that
// needs only the values (colours of reading states and collections, labels).

enum class ArticleStatus { queued, converting, ready, error };
enum class ReadingState { notStarted, want, reading, read, abandoned };
enum class CitationStyle { abnt, apa, ieee };
enum class CollectionColor { teal, orange, pink, blue, purple, green };
