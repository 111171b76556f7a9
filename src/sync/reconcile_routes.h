#pragma once
// The two re-verification routes. Both read the controller and write nothing to it, answer "200 OK" with
// json_ok_msg, and run on a connection of their own (the request's is closed while they talk to controllers).
//   POST /api/apply/reconcile  job, device: every review item of the job on that controller
//   POST /api/jobs/reconcile   id (the job), user_no, device: one person item
// The route gate admits them to the word access; the router's audit of every POST covers them.
#include "web/router.h"

namespace vorn::sync {

Result<std::optional<web::HttpReply>> handle_apply_reconcile(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_jobs_reconcile(web::RouteCall& call);

}  // namespace vorn::sync
