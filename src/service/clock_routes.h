#pragma once
// The controller clock-sync schedule's routes (second stage, after the route gate). Both open a connection of
// their own.
#include "web/router.h"

namespace vorn::service {

// GET /api/clock/schedule: the schedule with the five newest runs; a failed read gives the fixed 500 reply.
Result<std::optional<web::HttpReply>> handle_clock_schedule_route(web::RouteCall& call);
// POST /api/clock/schedule (enabled, at_startup: "1" means on; times: comma-separated, each trimmed, empty ones
// dropped): 200 with "自動校時設定已儲存", or ok false with the refusal or the database's text. No audit row of
// its own.
Result<std::optional<web::HttpReply>> handle_clock_schedule_save_route(web::RouteCall& call);

}  // namespace vorn::service
