#pragma once

#include "context.h"

#include <filesystem>

namespace sorvel::server {

// A development seed: accounts with their articles (prepared content, no conversion) and
// annotations, read from a JSON file at start-up (--dev --seed FILE). The shape is described in
// kSeedHelp and in the README.
//
// Seeded articles are stored exactly as converted ones: a row in "articles" and the article's
// folder with original.pdf, content.json, assets/ and cover.jpg. Accounts whose e-mail already
// exists are left as they are, so a restart on the same data folder keeps what happened since.

struct SeedSummary {
    int accounts = 0;
    int skippedAccounts = 0;
    int articles = 0;
    int annotations = 0;
};

// Reads and checks the whole file before anything is written; throws std::runtime_error with a
// message naming the faulty entry. Relative file paths in the seed are read from the seed's
// folder.
SeedSummary loadSeed(ServerContext& ctx, const std::filesystem::path& file);

// The help text that documents the seed file.
extern const char* const kSeedHelp;

} // namespace sorvel::server
