#pragma once
// The employee's own views: the calendar month (the evaluated day rows where the workbench covers a day, else a
// row worked out from the weekly roster and the raw punches), the newest requests with what each pending one is
// waiting for, and the leave account of a year. They only read, on the caller's connection; the self routes take
// the person from the session, never from the request.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/router.h"

namespace vorn::attendance {

inline constexpr std::string_view kNotLinkedText = "此帳號尚未綁定員工";
inline constexpr std::size_t kSelfRequestListLimit = 50;

// {"ok","month","from","to","summary":{raw_punches,active_days,pending_corrections,pending_overtime,
// pending_leave,pending_total},"days":[…]}, the latest day first. "此員工帳號目前無法使用" for a person not
// active.
Result<std::string> self_month_view(core::Db& db, std::uint32_t user_no, std::string_view month);

// {"ok","leaves","overtime","corrections","pending","approvers","levels"}: the 50 newest requests of each kind
// and every pending one, those pending with their stage and the waiting text.
Result<std::string> self_request_list(core::Db& db, std::uint32_t user_no);

// {"ok","user_no","year","rows":[…]}: per leave type (annual, sick, menstrual, personal, official, other) the
// configured days, what is used, pending and left. "找不到在職人員" for a person not active.
Result<std::string> self_leave_balances(core::Db& db, std::uint32_t user_no, std::int32_t year);

// GET /api/attendance/self/month (month), /self/requests, /self/leave-balances (year): 403 without a linked
// person; errors 400, of the request list 503.
Result<std::optional<web::HttpReply>> handle_self_month(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_self_requests(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_self_leave_balances(web::RouteCall& call);
// GET /api/attendance/leave-balances (user_no, year): any person's balances for the staff.
Result<std::optional<web::HttpReply>> handle_leave_balances(web::RouteCall& call);

}  // namespace vorn::attendance
