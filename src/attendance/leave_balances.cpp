/*
 * Stores yearly leave entitlements per person and leave type and reports what is left of them. One
 * route saves a single balance, one grants leave to the active people from their hire dates, and
 * one reports the balances with a trial pay figure. The two writing routes open a transaction,
 * write through save_leave_balance, add an audit entry and commit last. The date arithmetic
 * beneath them touches no database, and the grant and the report share it, so a suggested figure
 * follows the same rules as a granted one.
 */
#include "attendance/leave_balances.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "attendance/dates.h"
#include "attendance/leave_rules.h"
#include "attendance/roster_day_rows.h"
#include "core/audit.h"
#include "core/json_value.h"
#include "core/parse.h"
#include "core/text.h"
#include "platform/clock.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;
using nlohmann::json;

constexpr std::array<std::string_view, 6> kLeaveTypes = {"annual", "sick", "personal", "menstrual", "official", "other"};
constexpr std::string_view kYearRangeText = "年度需介於 2000 至 2100";
constexpr std::string_view kTrialNotice =
    "僅供試算（依目前剩餘特休與薪資設定之日薪換算，實際結算應依勞資雙方核定為準）";

double round2(double v) { return std::round(v * 100.0) / 100.0; }

bool before(const web::CivilDate& a, const web::CivilDate& b) { return days_between(a, b) > 0; }

int current_year() { return platform::local_tm(platform::unix_ms() / 1000).tm_year + 1900; }

// The year and its 31 December, or the grant's and the report's refusal.
Result<web::CivilDate> year_end(std::int32_t year) {
  if (year < 2000 || year > 2100) return fail(std::string(kYearRangeText));
  auto dec31 = web::is_valid_ymd(fmt::format("{:04}-12-31", year));
  if (!dec31) return fail("年度無效");
  return *dec31;
}

// The largest count in 1..limit of `step` months with hire + count·step months on or before `on`; 0 for none.
// Adding months is monotonic, so the estimate from the calendar difference is off by at most one.
std::int64_t whole_periods(const web::CivilDate& hire, const web::CivilDate& on, std::int64_t step,
                           std::int64_t limit) {
  // Compares year and month and ignores the day; the + 1 then aims high, so the loop has only to
  // step down. Hired 2020-03-15, asked on 2024-03-14 with a step of 12: 48 months give an estimate
  // of 5, the fifth and fourth anniversaries lie after the date, and 3 is returned.
  std::int64_t months = (static_cast<std::int64_t>(on.year) - hire.year) * 12 + (on.month - hire.month);
  std::int64_t n = std::clamp<std::int64_t>(months / step + 1, 0, limit);
  while (n > 0 && before(on, add_months(hire, n * step))) --n;
  return n;
}

std::optional<web::CivilDate> hire_date_of(std::string_view employment_start) {
  return web::is_valid_ymd(core::trim_unicode_space(employment_start));
}

const std::string* field(const web::FormFields& f, const char* name) {
  const auto it = f.find(name);
  return it == f.end() ? nullptr : &it->second;
}

// A decimal fraction of the whole text, or -1 (which the range check refuses) when absent or not a number.
double days_field(const web::FormFields& f, const char* name) {
  const std::string* text = field(f, name);
  if (!text) return -1;
  double v = 0;
  const char* end = text->data() + text->size();
  // from_chars skips no spaces and has to consume the whole text, so 7.5x and an empty field give
  // -1. It does accept inf and nan, which save_leave_balance refuses with its isfinite test.
  const auto [ptr, ec] = std::from_chars(text->data(), end, v);
  if (ec != std::errc() || ptr != end) return -1;
  return v;
}

std::int32_t year_field(const web::FormFields& f, std::int32_t fallback) {
  const std::string* text = field(f, "year");
  if (!text) return fallback;
  auto n = core::parse_int<std::int32_t>(*text);
  return n ? *n : fallback;
}

Reply json_200(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}
Reply refused(std::string_view msg) {
  return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, msg));
}

struct ActivePerson {
  std::uint32_t user_no = 0;
  std::string name;
  std::string emp_id;
  std::string employment_start;
};

// Reads the whole list into memory, so the query has run to its end before the grant starts
// writing. NULL texts arrive as empty strings.
Result<std::vector<ActivePerson>> active_people(core::Db& db) {
  auto stmt = TRY(db.prepare(
      "SELECT user_no,COALESCE(name,''),COALESCE(emp_id,''),COALESCE(employment_start,'') FROM users "
      "WHERE employment_status='active' ORDER BY user_no"));
  std::vector<ActivePerson> out;
  while (TRY(stmt.step()))
    out.push_back({static_cast<std::uint32_t>(stmt.int64(0)), stmt.text(1), stmt.text(2), stmt.text(3)});
  return out;
}

// The daily wage of the person's newest included pay profile effective by the date: none without one, or for a
// pay type without a daily figure or a figure that is not positive.
Result<std::optional<double>> daily_wage(core::Db& db, std::uint32_t user_no, std::string_view as_of) {
  // Dates are compared as text, which works for YYYY-MM-DD. If the newest profile in effect has no
  // usable figure, an older one is not tried.
  auto stmt = TRY(db.prepare(
      "SELECT pay_type,base_salary,daily_rate,hourly_rate FROM payroll_profiles WHERE user_no=?1 AND included=1 "
      "AND effective_from<=?2 ORDER BY effective_from DESC LIMIT 1"));
  TRY(stmt.bind_all(static_cast<std::int64_t>(user_no), as_of));
  if (!TRY(stmt.step())) return std::optional<double>();
  const std::string type = stmt.text(0);
  double wage = 0;
  // A month counts as 30 days and a day as 8 hours: a base salary of 40000 gives 1333.33, an
  // hourly rate of 200 gives 1600. An unknown pay type leaves 0 and so yields no wage.
  if (type == "monthly") wage = static_cast<double>(stmt.int64(1)) / 30.0;
  else if (type == "daily") wage = static_cast<double>(stmt.int64(2));
  else if (type == "hourly") wage = static_cast<double>(stmt.int64(3)) * 8.0;
  if (!(wage > 0)) return std::optional<double>();
  return std::optional<double>(round2(wage));
}

std::string tenure_text(const web::CivilDate& hire, const web::CivilDate& as_of) {
  if (before(as_of, hire)) return "尚未到職";
  // Capped at 600 months, so a tenure beyond 50 years still shows as 50. Hired 2022-03-15 and
  // asked on 2024-12-31, m is 33, which prints as 2 years and 9 months.
  const std::int64_t m = whole_periods(hire, as_of, 1, 600);
  if (m == 0) return "未滿 1 個月";
  const std::int64_t y = m / 12, r = m % 12;
  if (y == 0) return fmt::format("{} 個月", r);
  if (r == 0) return fmt::format("{} 年", y);
  return fmt::format("{} 年 {} 個月", y, r);
}

}  // namespace

// Replaces an existing row for the same person, year and type, both day figures included. A caller
// who wants to keep the carry has to pass the old one, as grant_annual_leave does. It opens no
// transaction itself; the routes do.
Result<void> save_leave_balance(core::Db& db, std::uint32_t user_no, std::int32_t year, std::string_view leave_type,
                                double entitled_days, double carry_days, std::int64_t updated_by) {
  if (year < 2000 || year > 2100) return fail(std::string(kYearRangeText));
  if (std::find(kLeaveTypes.begin(), kLeaveTypes.end(), leave_type) == kLeaveTypes.end()) return fail("假別無效");
  // A NaN is neither below 0 nor above 366, so without the isfinite test it would pass the range
  // check.
  for (double d : {entitled_days, carry_days})
    if (!std::isfinite(d) || d < 0 || d > 366) return fail("額度與結轉需介於 0 至 366 日");
  if (!TRY(db.query_int("SELECT 1 FROM users WHERE user_no=?1 AND employment_status='active'",
                        static_cast<std::int64_t>(user_no))))
    return fail("找不到在職人員");
  TRY(db.run("INSERT INTO attendance_leave_balances(user_no,year,leave_type,entitled_days,carry_days,updated_by,"
             "updated_at) VALUES(?1,?2,?3,?4,?5,?6,datetime('now','localtime')) ON CONFLICT(user_no,year,leave_type) "
             "DO UPDATE SET entitled_days=excluded.entitled_days,carry_days=excluded.carry_days,"
             "updated_by=excluded.updated_by,updated_at=excluded.updated_at",
             static_cast<std::int64_t>(user_no), year, leave_type, entitled_days, carry_days, updated_by));
  return {};
}

// Step 0 is the point six months after the hire date, and step k from 1 on is the k-th
// anniversary. The first period therefore lasts half a year and the later ones a year.
web::CivilDate service_year_start(const web::CivilDate& hire, unsigned k) {
  return add_months(hire, k == 0 ? 6 : 12 * static_cast<std::int64_t>(k));
}

// Days by full years of service on the date: 0 before six months, then 3, 7 after one year, 10
// after two, 14 after three, 15 after five. From ten years on it is n + 6, so 10 years give 16 and
// 24 years reach the ceiling of 30.
double annual_leave_entitlement(const web::CivilDate& hire, const web::CivilDate& on) {
  if (before(on, hire) || before(on, service_year_start(hire, 0))) return 0;
  const std::int64_t n = whole_periods(hire, on, 12, 40);
  if (n == 0) return 3;
  if (n == 1) return 7;
  if (n == 2) return 10;
  if (n <= 4) return 14;
  if (n <= 9) return 15;
  return static_cast<double>(std::min<std::int64_t>(n + 6, 30));
}

// Splits the calendar year at the service dates and takes each period's days in proportion to the
// part of it inside the year. Hired 2022-07-01, year 2023: the period from 1 January to 1 July
// lies wholly inside and gives 3, the next has 184 of its 366 days inside and gives 7 × 184 / 366
// = 3.52, together 6.52.
double prorated_annual_days(const web::CivilDate& hire, int year) {
  const web::CivilDate jan1{year, 1, 1}, dec31{year, 12, 31};
  if (before(dec31, hire)) return 0;
  const auto after = add_days(dec31, 1);
  // The calendar ends in 9999: its last year ends at its last day.
  const web::CivilDate year_end = after ? *after : dec31;
  double sum = 0;
  for (unsigned k = 0; k <= 80; ++k) {
    const web::CivilDate s = service_year_start(hire, k);
    if (!before(s, year_end)) break;
    const web::CivilDate e = service_year_start(hire, k + 1);
    const web::CivilDate lo = before(s, jan1) ? jan1 : s;
    const web::CivilDate hi = before(e, year_end) ? e : year_end;
    if (!before(lo, hi)) continue;
    const auto length = days_between(s, e);
    if (length <= 0) continue;
    // The entitlement is taken at the period's start and holds for all of it; the divisor is the
    // full period, not the clipped part.
    sum += static_cast<double>(days_between(lo, hi)) * annual_leave_entitlement(hire, s) / static_cast<double>(length);
  }
  return round2(sum);
}

// The first error ends the run with earlier rows already written, so this has to be called inside
// a transaction, as handle_leave_auto_annual does. A mode other than anniversary is treated as
// calendar.
Result<std::string> grant_annual_leave(core::Db& db, std::int32_t year, bool overwrite, bool include_sick_personal,
                                       std::string_view mode, std::int64_t updated_by) {
  const web::CivilDate dec31 = TRY(year_end(year));
  const bool anniversary = mode == "anniversary";
  std::int64_t updated_annual = 0, skipped_existing = 0, skipped_no_hire = 0, updated_other = 0;
  const std::vector<ActivePerson> people = TRY(active_people(db));
  for (const ActivePerson& p : people) {
    if (include_sick_personal) {
      // Comes before the hire date test, so a person without a hire date still gets these fixed 30
      // and 14 days. Existing rows left alone here are not counted in skipped_existing.
      for (const auto& [type, days] : {std::pair<std::string_view, double>{"sick", 30}, {"personal", 14}}) {
        const auto row = TRY(load_leave_entitlement(db, p.user_no, year, type));
        if (row && !overwrite) continue;
        TRY(save_leave_balance(db, p.user_no, year, type, days, row ? row->carry_days : 0, updated_by));
        ++updated_other;
      }
    }
    const auto hire = hire_date_of(p.employment_start);
    if (!hire) {
      ++skipped_no_hire;
      continue;
    }
    const auto row = TRY(load_leave_entitlement(db, p.user_no, year, "annual"));
    if (row && !overwrite) {
      ++skipped_existing;
      continue;
    }
    // Anniversary mode takes the entitlement reached by 31 December, calendar mode the prorated
    // sum. For a hire on 2022-07-01 and the year 2023 that is 7 against 6.52. Someone hired after
    // the year gets a row with 0 days.
    const double days = anniversary ? annual_leave_entitlement(*hire, dec31) : prorated_annual_days(*hire, year);
    TRY(save_leave_balance(db, p.user_no, year, "annual", days, row ? row->carry_days : 0, updated_by));
    ++updated_annual;
  }
  json out = json::object();
  out["ok"] = true;
  out["year"] = year;
  out["mode"] = anniversary ? "anniversary" : "calendar";
  out["updated_annual"] = updated_annual;
  out["skipped_existing"] = skipped_existing;
  out["skipped_no_hire"] = skipped_no_hire;
  out["updated_other"] = updated_other;
  out["msg"] = fmt::format("已依勞基法{}為 {} 位員工寫入 {} 年特休額度（僅供試算；略過已設定 {} 位、未填到職日 {} 位）",
                           anniversary ? "週年制" : "曆年制（比例折算）", updated_annual, year, skipped_existing,
                           skipped_no_hire);
  return core::write_value_json(out);
}

// Tenure and wage are taken as of 31 December of the year. The totals cover the rows that match
// the search, not the whole company.
Result<std::string> company_leave_balances(core::Db& db, std::int32_t year, std::string_view search,
                                           std::string_view mode) {
  const web::CivilDate as_of = TRY(year_end(year));
  const std::string as_of_text = format_ymd(as_of);
  const bool anniversary = mode == "anniversary";
  const std::string needle = core::to_lower_unicode(core::trim_unicode_space(search));
  // A query on a missing table would fail the whole report, so without payroll_profiles the pay
  // estimates are null instead.
  const bool has_profiles =
      TRY(db.query_int("SELECT 1 FROM sqlite_master WHERE type='table' AND name='payroll_profiles'")).has_value();

  std::int64_t missing_hire = 0, total_pay = 0;
  double total_unused = 0;
  json rows = json::array();
  const std::vector<ActivePerson> people = TRY(active_people(db));
  for (const ActivePerson& p : people) {
    // Matches any part of the name, employee id or user number, so 12 finds user 312. A blank
    // search finds everyone.
    if (!needle.empty() && core::to_lower_unicode(p.name).find(needle) == std::string::npos &&
        core::to_lower_unicode(p.emp_id).find(needle) == std::string::npos &&
        std::to_string(p.user_no).find(needle) == std::string::npos)
      continue;
    json row = json::object();
    row["user_no"] = p.user_no;
    row["name"] = p.name;
    row["emp_id"] = p.emp_id;
    row["hire_date"] = p.employment_start;
    if (const auto hire = hire_date_of(p.employment_start)) {
      row["tenure"] = tenure_text(*hire, as_of);
      row["suggested_annual"] = anniversary ? annual_leave_entitlement(*hire, as_of) : prorated_annual_days(*hire, year);
    } else {
      ++missing_hire;
      row["tenure"] = "未填到職日";
      row["suggested_annual"] = nullptr;
    }
    json balances = json::object();
    // Stays empty unless an annual balance is configured, so a person without one shows null and
    // not 0.
    std::optional<double> unused;
    for (std::string_view type : {"annual", "sick", "personal"}) {
      const auto entitlement = TRY(load_leave_entitlement(db, p.user_no, year, type));
      const LeaveDays used = TRY(leave_days_used(db, p.user_no, year, type));
      json b = json::object();
      b["configured"] = entitlement.has_value();
      b["used"] = round2(used.approved);
      b["pending"] = round2(used.pending);
      if (entitlement) {
        // Pending requests are held back like approved ones, and the result does not go below 0.
        // With 10 entitled, 2 carried, 3.5 approved and 1 pending, 7.5 remain.
        const double available =
            round2(std::max(0.0, entitlement->entitled_days + entitlement->carry_days - used.approved - used.pending));
        b["entitled"] = round2(entitlement->entitled_days);
        b["carry"] = round2(entitlement->carry_days);
        b["available"] = available;
        if (type == "annual") unused = available;
      } else {
        b["entitled"] = nullptr;
        b["carry"] = 0;
        b["available"] = nullptr;
      }
      balances[std::string(type)] = std::move(b);
    }
    row["balances"] = std::move(balances);
    const std::optional<double> wage = has_profiles ? TRY(daily_wage(db, p.user_no, as_of_text)) : std::nullopt;
    row["daily_wage_est"] = wage ? json(*wage) : json(nullptr);
    row["unused_annual_days"] = unused ? json(*unused) : json(nullptr);
    row["unused_annual_pay_est"] = nullptr;
    if (unused) {
      total_unused += *unused;
      if (wage) {
        const double pay = std::round(*unused * *wage);
        // Converting a double beyond the int64 range is undefined, so large values are replaced by
        // the maximum before the cast. The bound 9.2e18 lies just below 2^63.
        const std::int64_t est = pay >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(pay);
        row["unused_annual_pay_est"] = est;
        // Compares with the room left rather than adding first, as the addition itself could
        // overflow.
        total_pay = est > std::numeric_limits<std::int64_t>::max() - total_pay ? std::numeric_limits<std::int64_t>::max()
                                                                               : total_pay + est;
      }
    }
    rows.push_back(std::move(row));
  }
  json out = json::object();
  out["ok"] = true;
  out["year"] = year;
  out["mode"] = anniversary ? "anniversary" : "calendar";
  out["as_of"] = as_of_text;
  out["missing_hire_date"] = missing_hire;
  out["total_unused_annual_days"] = round2(total_unused);
  out["total_unused_annual_pay_est"] = total_pay;
  out["trial_notice"] = kTrialNotice;
  out["rows"] = std::move(rows);
  return core::write_value_json(out);
}

// Absent or unreadable input becomes values that save_leave_balance refuses, such as a year of 0
// or days of -1. The balance and its audit entry share one transaction, and a return before commit
// leaves both uncommitted.
Reply handle_leave_balance_save(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::string* user_text = field(f, "user_no");
  const std::uint32_t user_no = user_text ? core::parse_int<std::uint32_t>(*user_text).value_or(0) : 0;
  const std::int32_t year = year_field(f, 0);
  const std::string leave_type = web::form_text(f, "leave_type");
  const double entitled = days_field(f, "entitled_days");
  const double carry = days_field(f, "carry_days");
  const std::int64_t account = call.session ? call.session->id : 0;
  auto tx = core::Transaction::begin(call.db);
  if (!tx) return refused(tx.error().message);
  if (auto saved = save_leave_balance(call.db, user_no, year, leave_type, entitled, carry, account); !saved)
    return refused(saved.error().message);
  const std::string target = fmt::format("user={};year={};kind={};days={};carry={}", user_no, year, leave_type,
                                         shortest_number(entitled), shortest_number(carry));
  if (auto audit = core::write_audit(call.db, account, "attendance_leave_balance_save", target, "saved"); !audit)
    return refused(audit.error().message);
  if (auto done = tx->commit(); !done) return refused(done.error().message);
  return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", true, kLeaveBalanceSavedText));
}

Reply handle_leave_auto_annual(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::int32_t year = year_field(f, current_year());
  const bool overwrite = web::form_text(f, "overwrite") == "1";
  const bool sick_personal = web::form_text(f, "include_sick_personal") == "1";
  const std::string mode = web::form_text_or(f, "mode", "calendar");
  const std::int64_t account = call.session ? call.session->id : 0;
  auto tx = core::Transaction::begin(call.db);
  if (!tx) return refused(tx.error().message);
  // The reply text is built before the commit but returned only once the commit has succeeded, so
  // a failed commit is not reported as a grant.
  auto reply = grant_annual_leave(call.db, year, overwrite, sick_personal, mode, account);
  if (!reply) return refused(reply.error().message);
  // The audit entry records mode as it was sent, while the reply names the mode that was applied:
  // an unknown word is logged as such and answered as calendar.
  const std::string target = fmt::format("year={};mode={};overwrite={};sick_personal={}", year, mode, overwrite,
                                         sick_personal);
  if (auto audit = core::write_audit(call.db, account, "attendance_leave_auto_annual", target, "saved"); !audit)
    return refused(audit.error().message);
  if (auto done = tx->commit(); !done) return refused(done.error().message);
  return json_200(std::move(*reply));
}

// Takes its fields from the query string, not the body, and opens no transaction because it only
// reads.
Reply handle_company_leave_balances(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto reply = company_leave_balances(call.db, year_field(f, current_year()), web::form_text(f, "q"),
                                      web::form_text_or(f, "mode", "calendar"));
  if (!reply) return refused(reply.error().message);
  return json_200(std::move(*reply));
}

}  // namespace vorn::attendance
