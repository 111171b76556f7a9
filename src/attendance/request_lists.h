#pragma once
// The request lists of attendance staff (one work day's overtime requests and punch corrections) and the three
// views of an approving manager: the queue of stage-1 requests waiting for their decision, their team's day
// board and their team's month report. The manager views cover only the people the account approves, through
// the connection's approval_team table, which is all they write; nothing stored changes. The staff's to-do list
// calls these builders directly.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/router.h"

namespace vorn::attendance {

inline constexpr std::size_t kManagerQueuePageSize = 50;

// {"ok":true,"rows":[…]}: the overtime requests of the work date (the text as given), pending first, then
// approved, then the rest, newest first within a status, each with the requester's legal-limit figures.
Result<std::string> overtime_request_list(core::Db& db, std::string_view date);
// {"ok":true,"rows":[…]}: the corrections of the work date, in the same order.
Result<std::string> correction_request_list(core::Db& db, std::string_view date);

// The stage-1 pending requests of the account's team: kind "correction", "overtime" or "leave" (anything else:
// all), q contained in the name or the user number; pages of 50 (0 is 1, beyond the last is the last), by date
// then id. {"ok":true,"rows":[…],"total":…,"pending_total":…,"page":…,"page_size":50}.
Result<std::string> manager_request_queue(core::Db& db, std::int64_t account_id, std::uint64_t page,
                                          std::string_view kind, std::string_view q);
// The day board of the date limited to the account's team.
Result<std::string> manager_day_board(core::Db& db, std::int64_t account_id, std::string_view date, std::string_view q,
                                      std::string_view filter, std::uint64_t page);
// The month report limited to the account's team.
Result<std::string> manager_month_report(core::Db& db, std::int64_t account_id, std::string_view month,
                                         std::string_view q, std::uint64_t page);

// GET /api/attendance/overtime and /corrections (date; absent: the current work date): 500 on a database error.
Result<std::optional<web::HttpReply>> handle_overtime_list(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_correction_list(web::RouteCall& call);
// GET /api/attendance/manager/queue (page, kind, q): 500 on a database error.
Result<std::optional<web::HttpReply>> handle_manager_queue(web::RouteCall& call);
// GET /api/attendance/manager/day (date, q, filter, page) and /manager/month (month, q, page): 400 on an error.
Result<std::optional<web::HttpReply>> handle_manager_day(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_manager_month(web::RouteCall& call);

}  // namespace vorn::attendance
