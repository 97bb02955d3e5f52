#pragma once

#include <array>
#include <span>

// One stored form of the catalogue, for the checks that walk every text: the accessor's name
// (a counted text's forms are named "key[0]", "key[1]" and "key[n]"), both languages in UTF-8,
// and the names of the accessor's parameters.
struct TextEntry {
    const char* key;
    const char* en;
    const char* pt;
    std::array<const char*, 2> parameters;
};

// Every stored form of every screen area, in the order of the tables gathered in texts.inc.
[[nodiscard]] std::span<const TextEntry> textCatalogue();
