/*
 * Turns a closed attendance month into suggested payroll items and stores the ones a caller picks.
 * compute_attendance_suggestions streams the close's snapshot through DailyRowsReader to gather
 * approved overtime per person, reads pay settings and leave from the database, and prices both
 * with one hourly rate per person. suggest_attendance_items renders that result as JSON;
 * import_attendance_items runs the same computation again and matches the sent user_no and label
 * against it. The label is what links the two: a stored item of the same month, person and label
 * marks a suggestion as already imported.
 */
#include "payroll/attendance_items.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "attendance/dates.h"
#include "attendance/period_close.h"
#include "core/audit.h"
#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "payroll/payroll_json.h"
#include "payroll/payroll_money.h"
#include "payroll/payroll_month.h"
#include "web/form.h"

namespace vorn::payroll {

namespace {

using json = nlohmann::json;

// A row with this engine has its day_type read as an exact code, and its rest days do not raise
// legacy_rest.
constexpr std::string_view kWorkbenchEngine = "workbench_v1";
// These labels are keys as well as display text: they are stored in payroll_items and compared
// there to find earlier imports. If one is reworded, items stored under the old text no longer
// match and the same pay is offered again.
constexpr std::string_view kOvertimeLabel = "加班費（考勤試算）";
constexpr std::string_view kSickHalfLabel = "病假半薪扣款（考勤試算）";
constexpr std::string_view kSickUnpaidLabel = "病假逾 30 日不支薪扣款（考勤試算）";
constexpr std::string_view kPersonalLabel = "事假不支薪扣款（考勤試算）";

enum class DayKind { weekday, rest, holiday, regular_off };

// A text that is none of the codes counts as a weekday, so its overtime gets the weekday factors.
DayKind exact_kind(std::string_view text) {
  if (text == "regular_off") return DayKind::regular_off;
  if (text == "holiday") return DayKind::holiday;
  if (text == "rest" || text == "rest_day") return DayKind::rest;
  return DayKind::weekday;
}

// The older day rows name their days in words: the weekly day off first, then holidays, then rest days.
DayKind worded_kind(std::string_view text) {
  if (text.find("例假") != std::string_view::npos || text == "regular_off") return DayKind::regular_off;
  // The bare 假日 is compared whole while the other Chinese words may stand inside a longer text.
  // 例假日 never gets this far, because it contains 例假 and has already returned regular_off.
  if (text.find("國定假日") != std::string_view::npos || text == "假日" || text == "holiday") return DayKind::holiday;
  if (text.find("休息日") != std::string_view::npos || text == "rest_day" || text == "rest") return DayKind::rest;
  return DayKind::weekday;
}

// The members of one snapshot day row that the suggestions read; a member holds a text only when its value was
// one, and an integer only when it was a whole number that fits.
struct RowMembers {
  std::optional<std::int64_t> user_no;
  std::optional<std::int64_t> minutes;
  std::optional<std::string> day_kind, engine, day_type;
};

// One snapshot row with approved overtime. take_row stores positive minutes only, and
// overtime_factor depends on that: a holiday entry earns its flat 8 hours however few minutes it
// has.
struct OvertimeDay {
  std::int64_t minutes = 0;
  DayKind kind = DayKind::weekday;
};

// Reads the snapshot's daily_rows element by element without building the document: a large month's snapshot
// is hundreds of megabytes of text, and its tree would be many times that. Only the five members of each row
// are kept, and only for rows with approved overtime.
class DailyRowsReader : public nlohmann::json_sax<json> {
 public:
  // Keyed by user_no, in row order. Rows are not merged, so the hour tiers of overtime_factor
  // start anew for each row.
  std::map<std::int64_t, std::vector<OvertimeDay>> overtime;
  // Holds for the whole snapshot, not for one person: a single older row with rest-day overtime
  // adds the caution to the remark of everyone who has rest-day overtime.
  bool legacy_rest = false;
  // True only while the last daily_rows at the root was an array; an empty array counts as found.
  bool rows_found = false;
  std::size_t error_position = 0;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t v) override { return integer(v); }
  bool number_unsigned(number_unsigned_t v) override {
    // A number too large for a signed 64-bit integer is passed on as a plain scalar. The member
    // stays empty, since key() has already reset it.
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return scalar();
    return integer(static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  // Only the three text members take a string. A quoted number in user_no or
  // overtime_approved_minutes is therefore dropped, and the row is treated as lacking that member.
  bool string(string_t& v) override {
    if (in_row_member()) {
      if (member_ == Member::day_kind) row_.day_kind = std::move(v);
      else if (member_ == Member::engine) row_.engine = std::move(v);
      else if (member_ == Member::day_type) row_.day_type = std::move(v);
    }
    return scalar();
  }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  // depth_ counts the open containers. In {"daily_rows":[{"user_no":7}]} the key daily_rows
  // arrives at depth 1 and user_no at depth 3, after the root object, the array and the row. Keys
  // of objects nested inside a row arrive at depth 4 or more and leave member_ alone.
  bool key(string_t& k) override {
    if (depth_ == 1) {
      root_key_is_rows_ = k == "daily_rows";
      if (root_key_is_rows_) {
        // A member given twice counts as its last value, as a document reader keeps it.
        overtime.clear();
        legacy_rest = false;
        rows_found = false;
      }
    } else if (depth_ == 3 && in_rows_) {
      member_ = k == "user_no"                     ? Member::user_no
                : k == "overtime_approved_minutes" ? Member::minutes
                : k == "day_kind"                  ? Member::day_kind
                : k == "engine"                    ? Member::engine
                : k == "day_type"                  ? Member::day_type
                                                   : Member::other;
      // The member's earlier value, if any, gives way to this one.
      switch (member_) {
        case Member::user_no: row_.user_no.reset(); break;
        case Member::minutes: row_.minutes.reset(); break;
        case Member::day_kind: row_.day_kind.reset(); break;
        case Member::engine: row_.engine.reset(); break;
        case Member::day_type: row_.day_type.reset(); break;
        case Member::other: break;
      }
    }
    return true;
  }
  // Returning false stops the parse, and sax_parse then returns false to
  // compute_attendance_suggestions, which reports the position.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    error_position = position;
    return false;
  }

 private:
  enum class Member { other, user_no, minutes, day_kind, engine, day_type };

  // in_row_ stays true inside containers nested in a row, so the depth test is what keeps their
  // values out. in_row_ in turn shuts out the values of an array that stands where a row object
  // should be.
  bool in_row_member() const { return in_rows_ && in_row_ && depth_ == 3; }
  bool scalar() {
    // A value at the root member level that is not an array ends what daily_rows was.
    if (depth_ == 1 && root_key_is_rows_) rows_found = false;
    return true;
  }
  bool integer(std::int64_t v) {
    if (in_row_member()) {
      if (member_ == Member::user_no) row_.user_no = v;
      else if (member_ == Member::minutes) row_.minutes = v;
    }
    return scalar();
  }
  // The tests run before depth_ grows, so they see the depth of the parent: 1 means the value of a
  // root member, 2 an element of daily_rows.
  bool open(bool object) {
    if (depth_ == 1 && root_key_is_rows_) {
      rows_found = !object;
      in_rows_ = !object;
    } else if (depth_ == 2 && in_rows_ && object) {
      in_row_ = true;
      // Starts every row empty, so that a member missing here cannot keep the value of the row
      // before.
      row_ = RowMembers{};
      member_ = Member::other;
    } else if (in_row_member()) {
      member_ = Member::other;  // a compound value is neither a number nor a text
    }
    ++depth_;
    return true;
  }
  // depth_ drops first, which makes the numbers mirror those in open(): 2 after a row has ended, 1
  // after the daily_rows array has ended.
  bool close() {
    --depth_;
    if (depth_ == 2 && in_row_) {
      in_row_ = false;
      take_row();
    } else if (depth_ == 1) {
      in_rows_ = false;
    }
    return true;
  }
  // Runs once per finished row, when all its members are known, because the members may come in
  // any order. Rows without a usable user_no or without positive minutes leave no trace, not even
  // in legacy_rest.
  void take_row() {
    if (!row_.user_no || *row_.user_no < 0) return;
    const std::int64_t minutes = row_.minutes.value_or(0);
    if (minutes <= 0) return;
    const bool workbench = row_.engine && *row_.engine == kWorkbenchEngine;
    DayKind kind;
    // A non-empty day_kind wins over day_type, whatever the engine. Without it, day_type is read
    // as a code for workbench rows and as words for the rest. A row with no engine and day_type
    // "rest_day" becomes rest and also sets legacy_rest.
    if (row_.day_kind && !row_.day_kind->empty()) kind = exact_kind(*row_.day_kind);
    else if (workbench && row_.day_type) kind = exact_kind(*row_.day_type);
    else kind = worded_kind(row_.day_type.value_or(""));
    if (kind == DayKind::rest && !workbench) legacy_rest = true;
    overtime[*row_.user_no].push_back({minutes, kind});
  }

  int depth_ = 0;
  bool root_key_is_rows_ = false;
  bool in_rows_ = false;
  bool in_row_ = false;
  Member member_ = Member::other;
  RowMembers row_;
};

// One person's pay for the month reduced to an hourly rate, which all the amounts are computed
// from.
struct PaySettings {
  std::int64_t user_no = 0;
  std::string name;
  double hourly_rate = 0;
};

// The three kinds stay apart because they are priced differently: sick hours are split at the
// yearly limit, menstrual hours are deducted at half pay without that limit, and personal hours
// are deducted in full.
struct LeaveHours {
  double sick = 0, menstrual = 0, personal = 0;
};

// For shown hours only; the amounts are computed from the unrounded values.
double round2(double v) { return std::round(v * 100.0) / 100.0; }
std::string hours_text(double v) { return fmt::format("{:.2f}", round2(v)); }
// One decimal for the note text. A monthly wage of 40000 gives 166.666..., shown as 166.7, while
// the calculation keeps the full value.
std::string rate_text(double v) { return fmt::format("{:.1f}", v); }

// The people with an included version in force on the month's first day, in ascending number.
Result<std::vector<PaySettings>> read_pay_settings(core::Db& db, const MonthDays& days) {
  // The subquery picks the newest version effective on or before the month's first day, and
  // included is tested only on that one. A person whose newest version is not included drops out
  // instead of falling back to an older version, and a version that starts on the 2nd does not
  // count for this month.
  auto stmt = TRY(db.prepare(
      "SELECT u.user_no,COALESCE(u.name,''),p.pay_type,p.base_salary,p.daily_rate,p.hourly_rate FROM users u "
      "JOIN payroll_profiles p ON p.id=(SELECT q.id FROM payroll_profiles q WHERE q.user_no=u.user_no AND "
      "q.effective_from<=?1 ORDER BY q.effective_from DESC LIMIT 1) WHERE p.included=1 ORDER BY u.user_no"));
  TRY(stmt.bind(1, days.first));
  std::vector<PaySettings> out;
  while (TRY(stmt.step())) {
    PaySettings p;
    p.user_no = stmt.int64(0);
    p.name = stmt.text(1);
    const std::string pay_type = stmt.text(2);
    // A daily rate is spread over 8 hours (1600 gives 200) and a monthly wage over 240 (36000
    // gives 150). Any pay type not named here is treated as monthly.
    if (pay_type == "daily") p.hourly_rate = static_cast<double>(stmt.int64(4)) * 0.125;
    else if (pay_type == "hourly" || pay_type == "part_time") p.hourly_rate = static_cast<double>(stmt.int64(5));
    else p.hourly_rate = static_cast<double>(stmt.int64(3)) / 240.0;
    out.push_back(std::move(p));
  }
  return out;
}

// The hours of one leave day: the setting's minutes, at least 60, in hours; 8 when the setting is missing.
Result<double> leave_day_hours(core::Db& db) {
  auto stored = TRY(core::get_setting(db, "attendance_leave_day_minutes"));
  if (!stored) return 8.0;
  const auto minutes = core::parse_int<std::int64_t>(core::trim_ascii(*stored));
  // A stored text that is not a number counts as 0 and is lifted to 60 minutes, so it gives 1
  // hour, not the 8 of a missing setting. A stored 480 gives 8.
  return static_cast<double>(std::max<std::int64_t>(minutes ? *minutes : 0, 60)) / 60.0;
}

// "HH:MM" as minutes of the day, each part a decimal integer; none when it does not read.
std::optional<std::int64_t> clock_minutes(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto h = core::parse_int<std::int64_t>(text.substr(0, colon));
  auto m = core::parse_int<std::int64_t>(text.substr(colon + 1));
  if (!h || !m) return std::nullopt;
  // The parts are not held to clock ranges, so "24:00" gives 1440 and can serve as the end of a
  // day.
  return *h * 60 + *m;
}

// Approved sick, menstrual and personal leave touching the month, in hours per person.
Result<std::unordered_map<std::int64_t, LeaveHours>> read_leave_hours(core::Db& db, const MonthDays& days,
                                                                      double day_hours) {
  // The count covers all day rows of a request, the TOTAL only those inside the month. A request
  // that has day rows but none in this month therefore adds 0 hours instead of being estimated
  // from its dates. TOTAL gives 0.0, not NULL, when no row matches.
  auto stmt = TRY(db.prepare(
      "SELECT r.user_no,r.leave_type,r.duration_kind,r.start_date,r.end_date,r.start_time,r.end_time,"
      "(SELECT COUNT(*) FROM attendance_leave_days d WHERE d.request_id=r.id),"
      "(SELECT TOTAL(d.units) FROM attendance_leave_days d WHERE d.request_id=r.id AND d.work_date>=?1 AND "
      "d.work_date<=?2) FROM attendance_leave_requests r WHERE r.status='approved' AND r.leave_type IN "
      "('sick','personal','menstrual') AND r.start_date<=?2 AND r.end_date>=?1 ORDER BY r.id"));
  TRY(stmt.bind_all(days.first, days.last));
  // Dereferenced without a test, so days must hold real dates; compute_attendance_suggestions gets
  // them from parse_payroll_month.
  const web::CivilDate month_first = *web::is_valid_ymd(days.first);
  const web::CivilDate month_last = *web::is_valid_ymd(days.last);
  std::unordered_map<std::int64_t, LeaveHours> out;
  while (TRY(stmt.step())) {
    double hours = 0;
    const std::string duration = stmt.text(2);
    // Day rows, where they exist, decide before the duration kind does. Units of 1 and 0.5 in the
    // month make 12 hours with an 8-hour day.
    if (stmt.int64(7) > 0) {
      hours = stmt.real(8) * day_hours;
    } else if (duration == "half_day") {
      hours = day_hours * 0.5;
    } else if (duration == "hours") {
      const auto start = clock_minutes(stmt.text(5)), end = clock_minutes(stmt.text(6));
      // 13:00 to 15:30 is 150 minutes, or 2.5 hours. Times that do not read, or an end not after
      // the start, count as one full leave day.
      hours = start && end && *end > *start ? static_cast<double>(*end - *start) / 60.0 : day_hours;
    } else {
      auto lt = [](const web::CivilDate& a, const web::CivilDate& b) {
        return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
      };
      // A date that does not read is replaced by the month's own first or last day, and the two
      // tests below cut the range to the month.
      web::CivilDate start = web::is_valid_ymd(stmt.text(3)).value_or(month_first);
      web::CivilDate end = web::is_valid_ymd(stmt.text(4)).value_or(month_last);
      if (lt(start, month_first)) start = month_first;
      if (lt(month_last, end)) end = month_last;
      // Both ends count, hence the + 1: leave from the 30th of the month before to the 3rd is cut
      // to the 1st through the 3rd, 3 days or 24 hours at 8 a day. A request that ends before it
      // starts gives 0.
      hours = lt(end, start) ? 0.0
                             : static_cast<double>(attendance::days_between(start, end) + 1) * day_hours;
    }
    // Creates the person with zero hours on first use, so several requests of one person add up.
    LeaveHours& person = out[stmt.int64(0)];
    const std::string type = stmt.text(1);
    if (type == "sick") person.sick += hours;
    else if (type == "menstrual") person.menstrual += hours;
    else person.personal += hours;
  }
  return out;
}

// Approved sick days of the person's year before the month.
Result<double> sick_days_before(core::Db& db, std::int64_t user_no, const MonthDays& days) {
  auto stmt = TRY(db.prepare(
      "SELECT TOTAL(d.units) FROM attendance_leave_days d JOIN attendance_leave_requests r ON r.id=d.request_id "
      "WHERE d.user_no=?1 AND d.leave_type='sick' AND d.work_date>=?2 AND d.work_date<?3 AND r.status='approved'"));
  // For 2026-05 the range runs from 2026-01-01 up to but not including 2026-05-01. For January it
  // is empty and the total is 0.0, so the yearly limit starts afresh.
  TRY(stmt.bind_all(user_no, days.first.substr(0, 4) + "-01-01", days.first));
  if (!TRY(stmt.step())) return 0.0;
  return stmt.real(0);
}

// Gives the day's pay as a number of hourly rates, not as a multiplier of the hours. Three weekday
// hours make 2 × 4/3 + 1 × 5/3 = 4.33, which at a rate of 150 is 650.
double overtime_factor(const OvertimeDay& day) {
  constexpr double k43 = 4.0 / 3.0, k53 = 5.0 / 3.0, k83 = 8.0 / 3.0;
  const double r = static_cast<double>(day.minutes) / 60.0;
  switch (day.kind) {
    case DayKind::weekday: return k43 * std::min(r, 2.0) + k53 * std::max(r - 2.0, 0.0);
    case DayKind::rest:
      // Ten hours on a rest day fill all three tiers: 2 × 4/3 + 6 × 5/3 + 2 × 8/3 = 18.
      return k43 * std::min(r, 2.0) + k53 * std::min(std::max(r - 2.0, 0.0), 6.0) + k83 * std::max(r - 8.0, 0.0);
    case DayKind::holiday:
    case DayKind::regular_off: {
      // The first 8 hours pay a flat 8, even for half an hour of work; only the hours beyond are
      // tiered. Eleven hours give p = 3, so 8 + 2 × 4/3 + 1 × 5/3 = 12.33.
      const double p = std::max(r - 8.0, 0.0);
      return 8.0 + k43 * std::min(p, 2.0) + k53 * std::max(p - 2.0, 0.0);
    }
  }
  return 0;
}

// Names only the special days among the person's entries. The weekday rule is stated when there
// are none, so weekday overtime mixed with a holiday shows just the holiday part.
std::string overtime_remark(const std::vector<OvertimeDay>& days, bool legacy_rest) {
  bool rest = false, holiday = false, regular_off = false;
  for (const OvertimeDay& d : days) {
    rest = rest || d.kind == DayKind::rest;
    holiday = holiday || d.kind == DayKind::holiday;
    regular_off = regular_off || d.kind == DayKind::regular_off;
  }
  std::vector<std::string> parts;
  if (rest) {
    parts.emplace_back("含休息日 4/3、5/3、8/3");
    if (legacy_rest) parts.emplace_back("舊式班表不區分例假與休息日，不上班的日子一律以休息日計，請自行核對");
  }
  if (holiday) parts.emplace_back("含國假 8h 內加發 1 日薪");
  if (regular_off) parts.emplace_back("【法規警示：含例假日加班，僅限天災事變突發事件】");
  if (parts.empty()) return "依平日前2h×4/3、第3h起×5/3";
  return core::join(parts, "、");
}

// Each inner pair begins with a string, which makes nlohmann::json build an object from the
// braces, not an array.
json suggestion_value(const AttendanceSuggestion& s) {
  return {{"already_imported", s.already_imported}, {"amount", s.amount}, {"hours", s.hours},
          {"kind", s.kind},
          {"label", s.label},
          {"name", s.name},
          {"note", s.note},
          {"user_no", s.user_no}};
}

}  // namespace

Result<AttendanceSuggestions> compute_attendance_suggestions(core::Db& db, std::string_view month) {
  const MonthDays days = TRY(parse_payroll_month(month));
  auto close = TRY(attendance::load_valid_close(db, month));
  if (!close) return fail("請先完成並鎖定同月份考勤月結，再從考勤帶入加班與請假試算");
  // The digest is compared before the text is parsed, so no figure is ever taken from a snapshot
  // that differs from what was closed.
  if (!attendance::snapshot_digest_matches(*close))
    return fail(std::string(month) + " 考勤月結快照完整性驗證失敗；已停止帶入");

  DailyRowsReader rows;
  const std::string& text = close->snapshot_json;
  if (!json::sax_parse(text.begin(), text.end(), &rows))
    return fail(fmt::format("考勤月結快照不是有效的 JSON（第 {} 個位元組附近）", rows.error_position));
  // Also the answer when daily_rows is present but is not an array. An empty array passes, and
  // leave alone can still produce suggestions.
  if (!rows.rows_found) return fail("考勤月結快照缺少 daily_rows");
  // The text is no longer needed; a large month's snapshot should not stay for the rest of the request.
  close->snapshot_json = std::string();

  const double day_hours = TRY(leave_day_hours(db));
  const auto people = TRY(read_pay_settings(db, days));
  const auto leave = TRY(read_leave_hours(db, days, day_hours));
  // The person and label pairs already among the month's payroll items, whether they came from an
  // import or were entered otherwise; add() looks each suggestion up here.
  std::set<std::pair<std::int64_t, std::string>, std::less<>> stored;
  {
    auto stmt = TRY(db.prepare("SELECT user_no,label FROM payroll_items WHERE month=?1"));
    TRY(stmt.bind(1, month));
    while (TRY(stmt.step())) stored.emplace(stmt.int64(0), stmt.text(1));
  }

  AttendanceSuggestions out;
  out.month = std::string(month);
  out.close_version = close->version;
  const std::string prefix = fmt::format("考勤月結 v{}", close->version);
  for (const PaySettings& person : people) {
    // Without a positive rate there is nothing to price, so the person gets neither overtime nor
    // deductions.
    if (!(person.hourly_rate > 0)) continue;
    const std::string rate = rate_text(person.hourly_rate);
    // Appends one suggestion for the current person. The amount arrives finished; only the hours
    // are rounded here.
    auto add = [&](std::string_view kind, std::string_view label, std::int64_t amount, double hours,
                   std::string note) {
      AttendanceSuggestion s;
      s.user_no = person.user_no;
      s.name = person.name;
      s.kind = std::string(kind);
      s.label = std::string(label);
      s.amount = amount;
      s.hours = round2(hours);
      s.note = std::move(note);
      s.already_imported = stored.contains(std::pair(person.user_no, s.label));
      out.suggestions.push_back(std::move(s));
    };

    if (auto it = rows.overtime.find(person.user_no); it != rows.overtime.end()) {
      double pay = 0;
      std::int64_t minutes = 0;
      for (const OvertimeDay& day : it->second) {
        // Summed unrounded over the days and rounded once below, so that small differences per day
        // cannot pile up.
        pay += overtime_factor(day) * person.hourly_rate;
        minutes += day.minutes;
      }
      const std::int64_t amount = rounded(pay);
      // An amount that rounds to less than 1 yields no suggestion; the deductions below keep the
      // same rule.
      if (amount >= 1)
        add("earning", kOvertimeLabel, amount, static_cast<double>(minutes) / 60.0,
            fmt::format("{} 核准加班 {} 分鐘，依時薪 {} 元（{}）試算；僅供試算", prefix, minutes, rate,
                        overtime_remark(it->second, rows.legacy_rest)));
    }

    auto hours = leave.find(person.user_no);
    if (hours == leave.end()) continue;
    const LeaveHours& h = hours->second;
    double remaining = 0;
    if (h.sick > 0) {
      const double used = TRY(sick_days_before(db, person.user_no, days));
      // The hours of half-paid sick leave left this year. With 28 days used and an 8-hour day, 16
      // remain, so 24 hours of sick leave split into 16 at half pay and 8 unpaid. Past 30 days the
      // maximum keeps it at 0.
      remaining = std::max(30.0 - used, 0.0) * day_hours;
    }
    const double half_sick = std::min(h.sick, remaining);
    const double unpaid_sick = h.sick - half_sick;
    // Menstrual leave joins after the split, so it uses up none of the 30 days and is never moved
    // to the unpaid part.
    const double half_total = half_sick + h.menstrual;
    if (half_total > 0) {
      // The deduction is the half that is not paid: 16 hours at a rate of 150 take off 1200.
      const std::int64_t amount = rounded(person.hourly_rate * half_total * 0.5);
      if (amount >= 1)
        add("deduction", kSickHalfLabel, amount, half_total,
            fmt::format("{} 核准{} {} 小時，依時薪 {} 元半薪（×0.5）試算；僅供試算", prefix,
                        h.menstrual > 0 ? "病假／生理假" : "病假", hours_text(half_total), rate));
    }
    if (unpaid_sick > 0) {
      const std::int64_t amount = rounded(unpaid_sick * person.hourly_rate);
      if (amount >= 1)
        add("deduction", kSickUnpaidLabel, amount, unpaid_sick,
            fmt::format("{} 本年度病假已逾 30 日，超過的 {} 小時依時薪 {} 元（×1.0）試算；僅供試算", prefix,
                        hours_text(unpaid_sick), rate));
    }
    if (h.personal > 0) {
      const std::int64_t amount = rounded(h.personal * person.hourly_rate);
      if (amount >= 1)
        add("deduction", kPersonalLabel, amount, h.personal,
            fmt::format("{} 核准事假 {} 小時，依時薪 {} 元（×1.0）試算；僅供試算", prefix, hours_text(h.personal),
                        rate));
    }
  }
  return out;
}

Result<std::string> suggest_attendance_items(core::Db& db, std::string_view month) {
  const AttendanceSuggestions found = TRY(compute_attendance_suggestions(db, month));
  // Started as an array so that a month without suggestions gives [] and not null.
  json list = json::array();
  for (const AttendanceSuggestion& s : found.suggestions) list.push_back(suggestion_value(s));
  return payroll_json({{"close_version", found.close_version},
                       {"disclaimer", kAttendanceDisclaimer},
                       {"month", found.month},
                       {"ok", true},
                       {"suggestions", std::move(list)}});
}

// The cheap checks of the month and the list come before the computation over the snapshot. Rows
// are inserted one by one and a later item can still fail, so the caller must roll its transaction
// back on an error.
Result<std::string> import_attendance_items(core::Db& db, std::string_view month, std::string_view items,
                                            std::int64_t actor_id) {
  TRY(parse_payroll_month(month));
  // With exceptions turned off, a malformed text comes back as a discarded value, tested next.
  const json chosen = json::parse(items, nullptr, false);
  if (chosen.is_discarded() || !chosen.is_array()) return fail("匯入項目格式不正確");
  if (chosen.empty()) return fail("請至少勾選一筆項目再寫入");
  const AttendanceSuggestions found = TRY(compute_attendance_suggestions(db, month));

  // The first suggestion of each (person, label): a month has one at most.
  std::map<std::pair<std::int64_t, std::string>, const AttendanceSuggestion*, std::less<>> by_pair;
  // The map points into found.suggestions, which must not change while the loop below uses it.
  for (const AttendanceSuggestion& s : found.suggestions) by_pair.emplace(std::pair(s.user_no, s.label), &s);

  std::set<std::pair<std::int64_t, std::string>, std::less<>> taken;
  std::int64_t inserted = 0, skipped = 0;
  const std::string payment_date = std::string(month) + "-01";
  for (const json& item : chosen) {
    std::optional<std::int64_t> user_no;
    if (item.is_object()) {
      auto u = item.find("user_no");
      // A number above INT64_MAX fails this test, and read as signed in the next branch it turns
      // negative, so it is refused there too.
      if (u != item.end() && u->is_number_unsigned() && u->get<std::uint64_t>() <= INT64_MAX)
        user_no = u->get<std::int64_t>();
      else if (u != item.end() && u->is_number_integer() && u->get<std::int64_t>() >= 0)
        user_no = u->get<std::int64_t>();
    }
    // Also stops items that are not objects, which is why the label lookup below can rely on
    // having one.
    if (!user_no) return fail("項目缺少 user_no");
    std::string label;
    if (auto l = item.find("label"); l != item.end() && l->is_string())
      label = std::string(core::trim_unicode_space(l->get_ref<const std::string&>()));
    // A missing label stays empty and matches nothing, because every suggestion carries one of the
    // fixed labels.
    auto match = by_pair.find(std::pair(*user_no, label));
    if (match == by_pair.end())
      return fail(fmt::format("#{}「{}」已不在目前的考勤試算結果裡，請重新整理後再帶入", *user_no, label));
    const AttendanceSuggestion& s = *match->second;
    // A new pair sent twice is inserted the first time and skipped the second, since emplace
    // reports it as already taken. A stored one is skipped each time it is named.
    if (s.already_imported || !taken.emplace(*user_no, label).second) {
      ++skipped;
      continue;
    }
    // The sent item serves only as a key: every value of the row comes from the fresh suggestion,
    // the month or the actor.
    TRY(db.run("INSERT INTO payroll_items(month,user_no,kind,label,amount,note,payment_date,withholding_method,"
               "nhi_company_salary,nhi_employee_bonus,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7,'monthly_table',0,0,?8)",
               month, s.user_no, s.kind, s.label, s.amount, s.note, payment_date, actor_id));
    ++inserted;
  }
  // Written even when everything was skipped, with count=0.
  TRY(core::write_audit(db, actor_id, "payroll_import_attendance",
                        fmt::format("month={};count={};skipped={}", month, inserted, skipped), "imported"));
  const std::string msg =
      skipped == 0
          ? fmt::format("已將 {} 筆考勤試算項目帶入 {} 薪資變動項目（僅供試算，可於下方調整）", inserted, month)
          : fmt::format("已將 {} 筆考勤試算項目帶入 {} 薪資變動項目，{} 筆先前已帶入過所以略過（僅供試算，可於下方調整）",
                        inserted, month, skipped);
  return payroll_json({{"inserted", inserted}, {"msg", msg}, {"ok", true}, {"skipped", skipped}});
}

}  // namespace vorn::payroll
