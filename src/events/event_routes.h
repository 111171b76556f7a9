#pragma once
// Read routes of the event queries: GET /api/events (door commands and events, newest 100), /api/attendance
// (daily first and last punches) and /api/reports/access (the access report page).
#include "web/router.h"

namespace vorn::events {

Result<std::optional<web::HttpReply>> handle_events(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_attendance_summary(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_reports_access(web::RouteCall& call);

}  // namespace vorn::events
