#pragma once
// The month matrix: one page of people against every day of a month. It asks the day board for each day in
// turn (the same page, every status) and folds the boards' rows into one row per person: a cell per day with a
// short code (leave, rest, future, unassigned, absent, late, ot, ok) and the month's totals up to today. Nothing
// is stored. Only the page's people are evaluated on each date (day_board_pages), so the cost grows with the
// page, not with the site.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/router.h"

namespace vorn::attendance {

// {"ok","month","page","page_size","total","days":[…],"people":[…]} of the month "YYYY-MM"; the search is the
// board's. The first failing board ends the call with its text.
Result<std::string> handle_attendance_month_matrix(core::Db& db, std::string_view month, std::string_view q,
                                                   std::uint64_t page);

// GET /api/attendance/month-matrix (month, q, page): 400 on an error.
Result<std::optional<web::HttpReply>> handle_month_matrix(web::RouteCall& call);

}  // namespace vorn::attendance
