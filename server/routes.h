#pragma once

#include "context.h"

#include <httplib.h>

namespace sorvel::server {

// Each area of the interface registers its own routes.
void registerAuthRoutes(httplib::Server& server, ServerContext& ctx);
void registerOAuthRoutes(httplib::Server& server, ServerContext& ctx);
void registerProfileRoutes(httplib::Server& server, ServerContext& ctx);
void registerArticleRoutes(httplib::Server& server, ServerContext& ctx);
void registerAnnotationRoutes(httplib::Server& server, ServerContext& ctx);
void registerPageRoutes(httplib::Server& server, ServerContext& ctx);
// In export/work_export.cpp.
void registerExportRoutes(httplib::Server& server, ServerContext& ctx);
// In search/search_routes.cpp.
void registerSearchRoutes(httplib::Server& server, ServerContext& ctx);
// In seed.cpp: with --dev only, articles added to an account as a seed file gives them.
void registerSeedRoutes(httplib::Server& server, ServerContext& ctx);

inline void registerAllRoutes(httplib::Server& server, ServerContext& ctx) {
    registerAuthRoutes(server, ctx);
    registerOAuthRoutes(server, ctx);
    registerProfileRoutes(server, ctx);
    registerArticleRoutes(server, ctx);
    registerAnnotationRoutes(server, ctx);
    registerPageRoutes(server, ctx);
    registerExportRoutes(server, ctx);
    registerSearchRoutes(server, ctx);
    registerSeedRoutes(server, ctx);
}

} // namespace sorvel::server
