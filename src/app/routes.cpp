// The route table of the whole program. Within a stage, routes are matched in the order written here; each
// route is one line.
#include "app/routes.h"

#include "web/local_http.h"
#include "web/public_routes.h"

namespace vorn::app {

namespace {
using enum web::RouteStage;
using enum web::RouteMatch;

const web::Route kRoutes[] = {
    // Before the session.
    {before_session, "GET", raw_target, "/api/health", web::handle_health},

    // Second stage: feature routes.
    {second, "GET", path, "/api/local-port", web::handle_local_port},
    {second, "POST", path, "/api/local-port/save", web::handle_local_port_save},
};
}  // namespace

std::span<const web::Route> program_routes() { return kRoutes; }

void install_program_routes() { web::install_route_table(kRoutes); }

}  // namespace vorn::app
