#pragma once
// The routes that file and decide attendance requests, on the request's own connection. All answer 200 with
// json_ok_msg for a refusal; the create routes and the staff reviews send their notice after the commit.
#include "web/router.h"

namespace vorn::attendance {

// POST /api/attendance/leave/create, /overtime/create, /correction/create: employees for themselves (the employee
// route gate checks their switches first), staff for anyone.
Result<std::optional<web::HttpReply>> handle_leave_create(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_overtime_create(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_correction_create(web::RouteCall& call);
// POST /api/attendance/manager/review (kind, id, decision, note).
Result<std::optional<web::HttpReply>> handle_manager_review(web::RouteCall& call);
// POST /api/attendance/leave/review, /overtime/review, /correction/review (id, decision, note).
Result<std::optional<web::HttpReply>> handle_leave_review(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_overtime_review(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_correction_review(web::RouteCall& call);

}  // namespace vorn::attendance
