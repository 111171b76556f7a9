#pragma once
// The routes of the holiday screen: the holidays with the attendance calendar and the controller window, the
// save and delete of dates (kept in step with the company attendance calendar for future dates), the write of
// the holiday table to controllers, and the national holidays of a year. The route gate decides who reaches
// them; none writes an audit row of its own (the router's result row covers the POST routes).
#include "web/router.h"

namespace vorn::access {

// GET /api/holidays.
Result<std::optional<web::HttpReply>> handle_holidays(web::RouteCall& call);
// POST /api/holiday/save: kind, items, sync_attendance, shift_id.
Result<std::optional<web::HttpReply>> handle_holiday_save(web::RouteCall& call);
// POST /api/holiday/delete: dates, sync_attendance.
Result<std::optional<web::HttpReply>> handle_holiday_delete(web::RouteCall& call);
// POST /api/holiday/apply: device, preview_token.
Result<std::optional<web::HttpReply>> handle_holiday_apply(web::RouteCall& call);
// GET /api/holiday/national: year, online.
Result<std::optional<web::HttpReply>> handle_national_holidays(web::RouteCall& call);

// The reply of GET /api/holidays on a connection (its reads are the route's).
std::string holidays_page_json(core::Db& db);

}  // namespace vorn::access
