#pragma once
// Leave balances: per person, calendar year and leave type the days granted and carried over
// (attendance_leave_balances), set by hand or by the bulk annual-leave grant, and the company report of every
// active person's balances with an estimate of what the unused annual leave would cost in pay. Requests use the
// days up; the figures used and pending come from leave_days_used. Carry-over is never computed here: it is set
// by hand and the grant keeps it.
//
// Annual leave follows the statutory table by whole years of service: 3 days from six months, 7 from one year,
// 10 from two, 14 from three, 15 from five, then one more day a year from ten (16) up to 30. In the anniversary
// mode a year's figure is the table value on 31 December; in the calendar mode each service segment's days are
// spread over its length and the calendar year collects the share that falls inside it.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::attendance {

inline constexpr std::string_view kLeaveBalanceSavedText = "假別額度已儲存；已核准與待覆核申請均列入占用額度。";

// Validates and upserts one balance row (year 2000 to 2100, one of the six types, both amounts finite and 0 to
// 366, an active person), on the caller's connection and inside its transaction.
Result<void> save_leave_balance(core::Db& db, std::uint32_t user_no, std::int32_t year, std::string_view leave_type,
                                double entitled_days, double carry_days, std::int64_t updated_by);

// The first day of service segment k: hire plus 6 months for k = 0, plus 12·k months after.
web::CivilDate service_year_start(const web::CivilDate& hire, unsigned k);
// The table's days on the date `on` (0 before six months of service).
double annual_leave_entitlement(const web::CivilDate& hire, const web::CivilDate& on);
// The calendar-year figure, rounded half away from zero to 0.01 (0 for a hire date after the year).
double prorated_annual_days(const web::CivilDate& hire, int year);

// The bulk grant for every active person (annual, and with include_sick_personal the sick 30 and personal 14
// days), inside the caller's transaction; the reply object as JSON text.
Result<std::string> grant_annual_leave(core::Db& db, std::int32_t year, bool overwrite, bool include_sick_personal,
                                       std::string_view mode, std::int64_t updated_by);
// The company report of active people matching the search (name, employee id or user number, any letter case).
Result<std::string> company_leave_balances(core::Db& db, std::int32_t year, std::string_view search,
                                           std::string_view mode);

// POST /api/attendance/leave-balances (user_no, year, leave_type, entitled_days, carry_days) and POST
// /api/attendance/leave-balances/auto-annual (year, overwrite, include_sick_personal, mode): each in one
// BEGIN IMMEDIATE transaction with its audit row; 400 for every failure, nothing committed.
Result<std::optional<web::HttpReply>> handle_leave_balance_save(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_leave_auto_annual(web::RouteCall& call);
// GET /api/attendance/leave-balances/company (year, q, mode).
Result<std::optional<web::HttpReply>> handle_company_leave_balances(web::RouteCall& call);

}  // namespace vorn::attendance
