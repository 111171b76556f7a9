#pragma once
// The small leave rules that requests, reviews, schedules and reports share: the six leave types and their
// labels, the yearly quota check (menstrual leave beyond three days a year is charged to sick leave), and the
// month-open guard that refuses changes to a month attendance has closed. Day amounts are floating-point units
// (1 is one whole day); every comparison allows 0.0001 day. Nothing here writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/form.h"

namespace vorn::attendance {

// The label of a leave type key (annual 特休, sick 病假, personal 事假, menstrual 生理假, official 公假, other
// 其他); any other key is "其他".
std::string_view leave_type_label(std::string_view leave_type);

struct LeaveDays {
  double approved = 0;
  double pending = 0;
  bool operator==(const LeaveDays&) const = default;
};

// The days of one type in one calendar year of a person's pending and approved requests, by status.
Result<LeaveDays> leave_days_by_status(core::Db& db, std::int64_t user_no, int year, std::string_view leave_type);
// The days that count against the type's quota: for sick leave also the menstrual days beyond three a year,
// approved ones using up the three days before pending ones.
Result<LeaveDays> leave_days_used(core::Db& db, std::int64_t user_no, int year, std::string_view leave_type);

struct LeaveEntitlement {
  double entitled_days = 0;
  double carry_days = 0;
};
// The yearly quota of a type from attendance_leave_balances; none without a row (then the type has no quota).
Result<std::optional<LeaveEntitlement>> load_leave_entitlement(core::Db& db, std::int64_t user_no, int year,
                                                               std::string_view leave_type);

// Whether a request of `requested_days` more fits the type's quota of the year ("2024 年病假額度不足：剩餘 0.50
// 日，本次需要 1.00 日" when not). A menstrual request beyond the year's three days must fit the sick quota
// first. A review passes 0: the request under review already counts as pending.
Result<void> check_leave_quota(core::Db& db, std::int64_t user_no, int year, std::string_view leave_type,
                               double requested_days);

// Whether the month ("YYYY-MM") has a valid close.
Result<bool> month_closed(core::Db& db, std::string_view month);

// Succeeds when the month of a date or month text (its first seven bytes) has no valid close; "日期格式無效"
// for a text too short to hold a month, without reading the database.
Result<void> ensure_month_open(core::Db& db, std::string_view date);
// ensure_month_open for every date from first to last, the first closed month answering; one read per month.
Result<void> ensure_range_open(core::Db& db, const web::CivilDate& first, const web::CivilDate& last);

}  // namespace vorn::attendance
