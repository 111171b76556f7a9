#pragma once
// The routes of the attendance policy screen and of the mobile punch, on the request's own connection: the policy
// read and save (with the mobile punch and webhook settings of the same screen), the webhook test notice and an
// employee's punch from a phone.
#include "web/router.h"

namespace vorn::attendance {

// GET /api/attendance/policy: the policy reply; the webhook URL and its last error as "" unless the caller holds
// "system" (a URL commonly carries its posting secret, and every linked employee may read the policy). 500 with
// "資料讀取失敗，請稍後重試" on a database error.
Result<std::optional<web::HttpReply>> handle_attendance_policy(web::RouteCall& call);
// POST /api/attendance/policy ("system"): the four policy values, and the mobile punch and webhook sections when
// their fields are sent, with the "attendance_policy_save" audit row, in one BEGIN IMMEDIATE transaction. 403,
// or 400 with the first refusal and nothing stored.
Result<std::optional<web::HttpReply>> handle_attendance_policy_save(web::RouteCall& call);
// POST /api/attendance/notify/test ("system"): one test notice, posted now without retry, to webhook_url or else
// the stored URL; 200 with the status or with the error.
Result<std::optional<web::HttpReply>> handle_attendance_notify_test(web::RouteCall& call);
// POST /api/self/punch (kind, lat, lng, accuracy): the punch of the signed-in person with its
// "self_mobile_punch" audit row; 403 for an account linked to no person, 200 with ok false for a refusal.
Result<std::optional<web::HttpReply>> handle_self_punch(web::RouteCall& call);

}  // namespace vorn::attendance
