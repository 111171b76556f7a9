#pragma once
// The people list routes: GET /api/users (every person), /api/users/page (the screen's list, 100 a page) and
// /api/users/selection (every matching position). They read their fields from the query string and answer
// through the read-route convention; the caller's words decide whether PINs and sync reminders are shown.
#include "web/router.h"

namespace vorn::people {

Result<std::optional<web::HttpReply>> handle_users(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_users_page(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_users_selection_route(web::RouteCall& call);

}  // namespace vorn::people
