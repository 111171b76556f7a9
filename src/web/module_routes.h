#pragma once
// POST /api/modules/save (raw target, first stage): the usage scenario and the attendance and payroll
// switches, stored with their audit row in one transaction.
#include "web/router.h"

namespace vorn::web {

// Fields scenario, attendance and payroll (a switch is on only when its value is exactly "on"). 200
// "使用情境與功能已儲存", or 400 with the rule or database error and nothing stored.
Result<std::optional<HttpReply>> handle_modules_save(RouteCall& call);

}  // namespace vorn::web
