#pragma once
// The organisation routes: departments (save, delete, move), positions (save, delete) and assignments (one
// person, or many at once). Each answers 200 with ok and the message of the operation or of its refusal.
#include "web/router.h"

namespace vorn::people {

Result<std::optional<web::HttpReply>> handle_hr_department_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_hr_department_delete(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_hr_department_move(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_hr_position_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_hr_position_delete(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_hr_assignment_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_hr_assignment_batch(web::RouteCall& call);

}  // namespace vorn::people
