#pragma once

#include "data/models.h"

// Builds realistic libraries for tests and benchmarks: CSL data with authors, topics,
// progress, marks, translations, and annotations pointing at the articles. The same seed
// gives the same library.
struct LibraryShape {
    int articles = 10;
    int highlights = 20;
    int excerpts = 10;
    int works = 3;
    int collections = 2;
    int uploads = 2;
    // Put strings with every kind of character that needs escaping (controls, quotes,
    // backslashes, non-ASCII, pairs and unpaired surrogates) into the records.
    bool awkwardText = false;
};

[[nodiscard]] LocalLibrary generateLibrary(const LibraryShape& shape, quint32 seed);
