#pragma once
// The update page's routes: GET /api/update/status, POST /api/update/settings and POST /api/update/check (second
// stage, behind the route gate's system word and its system.updates item).
#include "web/router.h"

namespace vorn::cloud {

Result<std::optional<web::HttpReply>> handle_update_status_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_update_settings_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_update_check_route(web::RouteCall& call);

}  // namespace vorn::cloud
