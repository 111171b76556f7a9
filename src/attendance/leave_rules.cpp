/*
 * Weighs leave requests against yearly quotas and refuses changes to closed months, from a few
 * reads on the caller's connection. check_leave_quota ties the first half together: it sets the
 * days already taken, as leave_days_used counts them, against the stored balance row. The month
 * guards stack in the same way, a date range being cut into months and each month looked up once.
 * No state is kept between calls, so an answer holds only while the caller's transaction keeps
 * other writers out.
 */
#include "attendance/leave_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "attendance/dates.h"

namespace vorn::attendance {

namespace {

// Sums of fractional days are inexact in binary: ten times 0.1 adds up to just under 1. The margin
// keeps such an error from refusing a request that uses the quota up exactly.
constexpr double kTolerance = 0.0001;
// leave_days_used and check_leave_quota must subtract the same figure, or a request would be
// tested against another excess than the one counted once it is stored.
constexpr double kMenstrualDaysNotCharged = 3;

}  // namespace

std::string_view leave_type_label(std::string_view leave_type) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kLabels = {{{"annual", "特休"},
                                                                                          {"sick", "病假"},
                                                                                          {"personal", "事假"},
                                                                                          {"menstrual", "生理假"},
                                                                                          {"official", "公假"},
                                                                                          {"other", "其他"}}};
  for (const auto& [key, label] : kLabels)
    if (key == leave_type) return label;
  return "其他";
}

// Units are summed by work_date, not by the request's own dates, so a request running over New
// Year counts in each year only with the days that fall there. A status without rows keeps its 0.
Result<LeaveDays> leave_days_by_status(core::Db& db, std::int64_t user_no, int year, std::string_view leave_type) {
  auto stmt = TRY(db.prepare(
      "SELECT r.status, COALESCE(SUM(d.units),0) FROM attendance_leave_days d "
      "JOIN attendance_leave_requests r ON r.id=d.request_id "
      "WHERE d.user_no=?1 AND d.leave_type=?2 AND d.work_date BETWEEN ?3 AND ?4 AND r.status IN ('pending','approved') "
      "GROUP BY r.status"));
  // The bounds are compared as text, which matches date order only because year, month and day are
  // zero-padded.
  TRY(stmt.bind_all(user_no, leave_type, fmt::format("{:04}-01-01", year), fmt::format("{:04}-12-31", year)));
  LeaveDays days;
  while (TRY(stmt.step())) {
    // The query lets two statuses through, so whatever is not approved here is pending.
    if (stmt.text(0) == "approved") days.approved += stmt.real(1);
    else days.pending += stmt.real(1);
  }
  return days;
}

Result<LeaveDays> leave_days_used(core::Db& db, std::int64_t user_no, int year, std::string_view leave_type) {
  LeaveDays used = TRY(leave_days_by_status(db, user_no, year, leave_type));
  if (leave_type != "sick") return used;
  const LeaveDays menstrual = TRY(leave_days_by_status(db, user_no, year, "menstrual"));
  // Approved days use up the three free days first. With 2 approved and 2 pending, approved_beyond
  // is 0 and all_beyond 1, so one pending day is charged to sick leave; with 4 and 1 the excesses
  // are 1 and 2, so each status gets one.
  const double approved_beyond = std::max(menstrual.approved - kMenstrualDaysNotCharged, 0.0);
  const double all_beyond = std::max(menstrual.approved + menstrual.pending - kMenstrualDaysNotCharged, 0.0);
  used.approved += approved_beyond;
  used.pending += std::max(all_beyond - approved_beyond, 0.0);
  return used;
}

Result<std::optional<LeaveEntitlement>> load_leave_entitlement(core::Db& db, std::int64_t user_no, int year,
                                                               std::string_view leave_type) {
  auto stmt = TRY(db.prepare(
      "SELECT entitled_days, carry_days FROM attendance_leave_balances WHERE user_no=?1 AND year=?2 AND leave_type=?3"));
  TRY(stmt.bind_all(user_no, year, leave_type));
  // No row and a row of zeros differ: the first means no quota, the second a quota of 0 days,
  // which refuses a request for any measurable amount.
  if (!TRY(stmt.step())) return std::optional<LeaveEntitlement>();
  return std::optional<LeaveEntitlement>(LeaveEntitlement{stmt.real(0), stmt.real(1)});
}

Result<void> check_leave_quota(core::Db& db, std::int64_t user_no, int year, std::string_view leave_type,
                               double requested_days) {
  if (leave_type == "menstrual") {
    const LeaveDays m = TRY(leave_days_by_status(db, user_no, year, "menstrual"));
    // Only the excess this request adds goes to sick leave. With 2 days taken and 2 asked for, the
    // excess rises from 0 to 1, so 1 day is charged; with 5 taken and 1 asked for it rises from 2
    // to 3, again 1.
    const double before = std::max(m.approved + m.pending - kMenstrualDaysNotCharged, 0.0);
    const double beyond = std::max(requested_days + m.approved + m.pending - kMenstrualDaysNotCharged, 0.0) - before;
    // The recursion is one level deep, since "sick" does not enter this branch. A menstrual
    // balance row, if there is one, is still checked below.
    if (beyond > kTolerance) TRY(check_leave_quota(db, user_no, year, "sick", beyond));
  }
  const auto entitlement = TRY(load_leave_entitlement(db, user_no, year, leave_type));
  if (!entitlement) return {};
  const LeaveDays used = TRY(leave_days_used(db, user_no, year, leave_type));
  // Can be negative when the quota was lowered after days were taken; the message then shows 0.
  // With 3 days granted, 0.5 carried over, 2 approved and 1 pending, 0.5 is left: a half day fits,
  // a whole day is refused.
  const double available = entitlement->entitled_days + entitlement->carry_days - used.approved - used.pending;
  if (requested_days > available + kTolerance)
    return fail(fmt::format("{} 年{}額度不足：剩餘 {:.2f} 日，本次需要 {:.2f} 日", year, leave_type_label(leave_type),
                            available > 0 ? available : 0.0, requested_days));
  return {};
}

// A reopened close has another status and does not match, so its month counts as open again.
Result<bool> month_closed(core::Db& db, std::string_view month) {
  return TRY(db.query_int("SELECT 1 FROM attendance_period_closes WHERE month=?1 AND status='closed' LIMIT 1", month))
      .has_value();
}

// A byte of the form 10xxxxxx at index 7 continues a UTF-8 character, which means the seven-byte
// cut would split it.
Result<void> ensure_month_open(core::Db& db, std::string_view date) {
  // A cut inside a character would look up a month no close can have.
  if (date.size() < 7 || (date.size() > 7 && (static_cast<unsigned char>(date[7]) & 0xC0) == 0x80))
    return fail("日期格式無效");
  const std::string_view month = date.substr(0, 7);
  if (TRY(month_closed(db, month))) return fail(std::string(month) + " 已完成月結並鎖定；請由系統管理者重開後再更正資料");
  return {};
}

Result<void> ensure_range_open(core::Db& db, const web::CivilDate& first, const web::CivilDate& last) {
  std::string last_month;
  // A range whose last date lies before its first runs no step and succeeds. From 30 January to 2
  // February four dates are visited but two months are read, because last_month remembers the
  // previous lookup.
  for (web::CivilDate d = first; days_between(d, last) >= 0;) {
    std::string month = format_ym(d);
    if (month != last_month) TRY(ensure_month_open(db, month));
    last_month = std::move(month);
    // Leaving here avoids stepping past the last date, where add_days could fail although the
    // whole range was already checked.
    if (d == last) break;
    d = TRY(add_days(d, 1));
  }
  return {};
}

}  // namespace vorn::attendance
