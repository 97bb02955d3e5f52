/*
 * Builds the one shared state of a server and maps the data folder: files/<account>/<article> for
 * article files, plus tmp and outbox. Members initialise in their declaration order, so options
 * and settings are already moved in when db opens and throttle, devOAuth and search receive it.
 */
#include "context.h"

#include "oauth.h"
#include "search/search_service.h"

namespace sorvel::server {

ServerContext::ServerContext(ServerOptions opts, ServerSettings sets)
    : options(std::move(opts)), settings(std::move(sets)), db(databaseLocation(options, settings)),
      throttle(db, int(settings.loginFailuresBeforeWait)), devOAuth(std::make_unique<DevOAuth>(db)),
      search(std::make_unique<SearchService>(settings.search, db)) {}

ServerContext::~ServerContext() = default;

// Ids join the path as given, with no checks here.
std::filesystem::path ServerContext::accountDir(const std::string& accountId) const {
    return options.dataDir / "files" / accountId;
}

std::filesystem::path ServerContext::articleDir(const std::string& accountId,
                                                const std::string& articleId) const {
    return accountDir(accountId) / articleId;
}

std::filesystem::path ServerContext::tempDir() const {
    return options.dataDir / "tmp";
}

std::filesystem::path ServerContext::outboxDir() const {
    return options.dataDir / "outbox";
}

} // namespace sorvel::server
