#pragma once
// The routes of the time-zone slots: the slot list, the save of one slot, the write of one slot to one or every
// controller in use, the write of all slots to one controller, and the people whose retired-number references
// still wait for a verified write. The route gate decides who reaches them; none writes an audit row of its own
// (the router's result row covers the POST routes).
#include "web/router.h"

namespace vorn::access {

// GET /api/timezones: list_time_zones_json with "200 OK", or 500 with "資料讀取失敗，請稍後重試".
Result<std::optional<web::HttpReply>> handle_timezones(web::RouteCall& call);
// GET /api/timezones/pending: {"ok":true,"people":[user_no,...]}, or ok false with the database error.
Result<std::optional<web::HttpReply>> handle_timezones_pending(web::RouteCall& call);
// POST /api/timezone/save: idx, name, holiday_pass, link, level, days.
Result<std::optional<web::HttpReply>> handle_timezone_save(web::RouteCall& call);
// POST /api/timezone/apply: idx, device, preview_token.
Result<std::optional<web::HttpReply>> handle_timezone_apply(web::RouteCall& call);
// POST /api/device/timezones/apply: device.
Result<std::optional<web::HttpReply>> handle_device_timezones_apply(web::RouteCall& call);

}  // namespace vorn::access
