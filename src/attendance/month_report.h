#pragma once
// The raw-data reads attendance staff check before a close: the month report (punches per person by work date,
// orphan punches, the pending requests) and the leave requests covering one date. Both read the tables
// directly, not evaluated days, and write nothing but the connection's temporary approval_team table. The month
// report's counts of every person's punches are kept in memory between replies (month_punches.h).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/router.h"

namespace vorn::attendance {

inline constexpr std::size_t kMonthReportPageSize = 100;
inline constexpr int kMonthReportPendingLimit = 300;

// The report of a month "YYYY-MM": punches filed under their work date by the cut-off, active people ordered by
// user_no ascending and searched by "<user_no> <lower-cased name>", pages of 100, at most 300 pending items of
// each kind. With an account id every read is limited to the people that account approves.
Result<std::string> month_report(core::Db& db, std::string_view month, std::string_view search, std::uint64_t page,
                                 std::optional<std::int64_t> account_id);

// {"ok":true,"rows":[…]}: the leave requests covering the date, pending first, then approved, then the rest;
// within a status by start date ascending, then by id descending.
Result<std::string> list_leave_requests(core::Db& db, std::string_view date);

// GET /api/attendance/month (month, q, page) and GET /api/attendance/leaves (date; absent: the current work date).
Result<std::optional<web::HttpReply>> handle_month_report(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_leave_list(web::RouteCall& call);

}  // namespace vorn::attendance
