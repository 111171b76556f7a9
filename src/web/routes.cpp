// The routes the web server answers itself. The program's full table (src/app/routes.cpp) lists them too.
#include <array>

#include "web/local_http.h"
#include "web/public_routes.h"
#include "web/router.h"

namespace vorn::web {

namespace {
using enum RouteStage;
using enum RouteMatch;

// The server alone knows of no cloud service: no site is registered.
Result<std::optional<HttpReply>> health(RouteCall& call) { return handle_health(call, nullptr); }

const std::array<Route, 3> kRoutes{{
    // Before the session.
    {before_session, "GET", raw_target, "/api/health", health},

    // Second stage: feature routes.
    {second, "GET", path, "/api/local-port", handle_local_port},
    {second, "POST", path, "/api/local-port/save", handle_local_port_save},
}};
}  // namespace

std::span<const Route> web_server_routes() { return kRoutes; }

}  // namespace vorn::web
