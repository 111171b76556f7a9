#pragma once
// The delayed deletion routes of the people list: POST /api/users/batch-delete schedules positions under one undo
// token, /api/users/batch-delete/undo withdraws what of that token is still due, and GET /api/users/delete-refusals
// lists the scheduled deletions refused when they came due (query since: the newest refusal already shown).
#include "web/router.h"

namespace vorn::people {

Result<std::optional<web::HttpReply>> handle_users_batch_delete(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_users_batch_delete_undo(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_users_delete_refusals(web::RouteCall& call);

}  // namespace vorn::people
