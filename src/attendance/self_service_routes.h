#pragma once
// The self-service settings: the seven switches of what employees may do for themselves, and the approval flow
// (one or two levels, the overdue days).
#include "web/router.h"

namespace vorn::attendance {

// GET /api/self-service: approval_levels, approval_overdue_days, the switches as booleans and ok, in name order.
Result<std::optional<web::HttpReply>> handle_self_service(web::RouteCall& call);
// POST /api/self-service/save: the switches sent and, when both read as numbers, the approval settings, with their
// audit rows, in one BEGIN IMMEDIATE transaction: a refusal or failure leaves every setting as it was. 403 when
// the caller lacks the word of a field sent, 400 for a refusal.
Result<std::optional<web::HttpReply>> handle_self_service_save(web::RouteCall& call);

}  // namespace vorn::attendance
