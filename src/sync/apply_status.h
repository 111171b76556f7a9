#pragma once
// What the apply queue is doing and what each controller still lacks, for the sync page and the screens that
// started a sync. Read only: nothing is written to the database or sent to a controller. Each builds its JSON by
// hand, members in a fixed order; the routes answer through json_reply_or_500.
//   GET /api/jobs          the jobs that still need attention and the twenty newest
//   GET /api/apply/status  one row per active controller and the newest run
//   GET /api/apply/run     job: one run's progress per target controller, with up to 20 problem items
#include <cstdint>
#include <string>

#include "core/db.h"
#include "web/router.h"

namespace vorn::sync {

inline constexpr int kRunProblemLimit = 20;

Result<std::string> list_apply_jobs(core::Db& db);
Result<std::string> handle_apply_status(core::Db& db);
// None when the job does not exist.
Result<std::optional<std::string>> handle_apply_run_status(core::Db& db, std::int64_t job_id);

Result<std::optional<web::HttpReply>> handle_jobs_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_apply_status_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_apply_run_status_route(web::RouteCall& call);

}  // namespace vorn::sync
