// The route table. Within a stage, routes are matched in the order written here; each route is one line.
#include <array>

#include "web/local_http.h"
#include "web/public_routes.h"
#include "web/router.h"

namespace vorn::web {

namespace {
using enum RouteStage;
using enum RouteMatch;

const std::array<Route, 3> kRoutes{{
    // Before the session.
    {before_session, "GET", raw_target, "/api/health", handle_health},

    // Second stage: feature routes.
    {second, "GET", path, "/api/local-port", handle_local_port},
    {second, "POST", path, "/api/local-port/save", handle_local_port_save},
}};
}  // namespace

std::span<const Route> route_table() { return kRoutes; }

}  // namespace vorn::web
