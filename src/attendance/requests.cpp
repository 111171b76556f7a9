/*
 * Checks and stores new leave, overtime and punch correction requests. Each creator reads its form
 * fields, opens a transaction, runs its checks, inserts the request, writes the audit row,
 * commits, and only then builds the reply and the notice. Any refusal returns before the commit,
 * so a half-checked request leaves no rows. The small helpers at the top hold the checks the
 * creators share, while closed months, quotas, rosters and overtime limits are asked of other
 * attendance modules on the same connection.
 */
#include "attendance/requests.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "attendance/dates.h"
#include "attendance/leave_rules.h"
#include "attendance/overtime_limits.h"
#include "attendance/roster_model.h"
#include "attendance/workbench_resolve.h"
#include "core/audit.h"
#include "core/hhmm.h"
#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

// The codes are compared exactly and stored as they are. "menstrual" also has its own monthly cap
// in create_leave_request, whose SQL repeats the word, so the two must change together.
constexpr std::array<std::string_view, 6> kLeaveTypes = {"annual", "sick", "personal", "menstrual", "official", "other"};

// The person a request is for: an unsigned 32-bit decimal ("+" accepted), and the caller's own person when the
// caller's account is linked to one.
Result<std::uint32_t> request_person(const RequestCaller& caller, const web::FormFields& f, std::string_view kind_word) {
  auto user_no = core::parse_int<std::uint32_t>(web::form_text(f, "user_no"));
  if (!user_no) return fail("人員編號無效");
  if (caller.person && *caller.person != *user_no) return fail(fmt::format("只能為本人提交{}申請", kind_word));
  return *user_no;
}

// The reason trimmed, of min to 300 characters.
Result<std::string> checked_reason(const web::FormFields& f, std::size_t min, std::string_view refusal) {
  // Trimming comes before counting, so spaces cannot fill up the minimum. The limit counts
  // characters and not bytes: 300 Chinese characters pass although they take about 900 bytes in
  // UTF-8.
  std::string reason(core::trim_unicode_space(web::form_text(f, "reason")));
  const std::size_t n = core::utf8_char_count(reason);
  if (n < min || n > 300) return fail(std::string(refusal));
  return reason;
}

// An unknown number and a person who is no longer active get the same refusal, because EXISTS
// yields 0 for both.
Result<void> require_active_person(core::Db& db, std::uint32_t user_no) {
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status='active')",
                       user_no)) != 1)
    return fail("找不到在職人員");
  return {};
}

// One date of a leave. The slot is in minutes from midnight with the end excluded, and the
// defaults cover the whole day.
struct LeaveDayRow {
  std::string date;
  double units = 0;
  std::int64_t slot_start = 0;
  std::int64_t slot_end = 1440;
};

// Whether the date is a working day of the person: the workbench arrangement when there is one, else the weekly
// roster's day (a person without a roster works every day).
Result<bool> is_working_day(core::Db& db, std::uint32_t user_no, const web::CivilDate& date) {
  // An arrangement settles the question alone: any day type other than "work" or "auto" is a day
  // off, and the roster is not consulted.
  if (auto resolved = TRY(resolve_user_arrangement(db, user_no, date))) {
    const std::string& type = resolved->arrangement.day_type;
    return type == "work" || type == "auto";
  }
  const auto roster = TRY(find_roster_for_person(db, user_no, format_ymd(date)));
  if (!roster) return true;
  // A roster day without a shift is a day off.
  return TRY(resolve_person_day(db, user_no, *roster, date)).shift_id.has_value();
}

}  // namespace

Result<std::int64_t> load_leave_day_minutes(core::Db& db) {
  // A leave day outside the range the policy page admits (a hand-edited or older file) would make a snapshot
  // record it or an hours leave cost the wrong share of a day, so it reads as the default 8 hours.
  constexpr std::int64_t kDefault = 480;
  // Settings are stored as text, so the value is parsed and range-checked on each read. A stored
  // 60 or 1440 is accepted, 59 or 1441 gives the default. A database error is passed on and does
  // not turn into the default.
  auto stored = TRY(core::get_setting(db, "attendance_leave_day_minutes"));
  if (!stored) return kDefault;
  const auto minutes = core::parse_int<std::int64_t>(*stored);
  return minutes && *minutes >= 60 && *minutes <= 1440 ? *minutes : kDefault;
}

Result<CreatedRequest> create_leave_request(core::Db& db, const RequestCaller& caller, const web::FormFields& f) {
  const std::uint32_t user_no = TRY(request_person(caller, f, "請假"));
  const std::string start_text = web::form_text(f, "start_date");
  const std::string end_text = web::form_text(f, "end_date");
  const std::string leave_type = web::form_text(f, "leave_type");
  const std::string duration = web::form_text_or(f, "duration_kind", "full_day");
  const std::string part = web::form_text(f, "part");
  const std::string start_time_text = web::form_text(f, "start_time");
  const std::string end_time_text = web::form_text(f, "end_time");

  // The write lock is taken before the quota and overlap reads, so no other connection can add a
  // competing leave between those reads and the insert.
  auto tx = TRY(core::Transaction::begin(db));
  const web::CivilDate start = TRY(parse_ymd(start_text));
  const web::CivilDate end = TRY(parse_ymd(end_text));
  // The span is the distance between the dates, so a one-day leave has span 0 and the longest
  // accepted one, span 365, covers 366 dates.
  const std::int64_t span = days_between(start, end);
  if (span < 0) return fail("結束日期不可早於開始日期");
  if (span >= 366) return fail("單次請假期間最多 366 天");
  if (std::find(kLeaveTypes.begin(), kLeaveTypes.end(), leave_type) == kLeaveTypes.end()) return fail("請假類別無效");
  if (duration != "full_day" && duration != "half_day" && duration != "hours") return fail("請選擇整日、半日或時數");
  if (duration != "full_day" && span != 0) return fail("半日或時數請假只能選擇同一天");

  std::vector<web::CivilDate> dates;
  dates.reserve(static_cast<std::size_t>(span) + 1);
  // The end is tested before stepping on, so the day after the last one is never computed. The
  // loop ends because a negative span was refused above.
  for (web::CivilDate d = start;;) {
    dates.push_back(d);
    if (d == end) break;
    d = TRY(add_days(d, 1));
  }
  TRY(ensure_range_open(db, start, end));
  const std::string reason = TRY(checked_reason(f, 2, "請假原因請填 2 至 300 個字"));
  TRY(require_active_person(db, user_no));

  std::int64_t slot_start = 0, slot_end = 1440;
  std::string stored_start, stored_end;
  if (duration == "half_day") {
    if (part != "am" && part != "pm") return fail("請選擇上午或下午");
    // The halves meet at noon, minute 720. As slot ends are excluded, a morning and an afternoon
    // leave on one date do not overlap.
    slot_start = part == "am" ? 0 : 720;
    slot_end = part == "am" ? 720 : 1440;
    TRY(load_leave_day_minutes(db));
  } else if (duration == "hours") {
    const auto from = core::parse_hhmm(start_time_text);
    if (!from) return fail("開始時間格式無效");
    const auto to = core::parse_hhmm(end_time_text);
    if (!to) return fail("結束時間格式無效");
    // Equal times and an end past midnight are both refused here, which keeps the units computed
    // below above zero.
    if (*to - *from <= 0) return fail("時數請假需在同一天，結束時間要晚於開始時間");
    if (*to - *from > TRY(load_leave_day_minutes(db))) return fail("單次時數請假不可超過額度換算工作日");
    // The times are stored in the formatted form of the parsed minutes. For full-day and half-day
    // leaves both columns stay empty.
    stored_start = core::format_hhmm(*from);
    stored_end = core::format_hhmm(*to);
    slot_start = *from;
    // Only a full-day leave reaches this test. Leftover time fields are refused, so a user who
    // meant a partial leave is not charged for whole days.
    slot_end = *to;
  } else if (!start_time_text.empty() || !part.empty() || !end_time_text.empty()) {
    return fail("整日請假不需要填寫時段");
  }

  std::vector<LeaveDayRow> days;
  days.reserve(dates.size());
  // Read once for the whole request. The 0 for the other durations is never used as a divisor,
  // since only the hours branch divides.
  const std::int64_t leave_day_minutes = duration == "hours" ? TRY(load_leave_day_minutes(db)) : 0;
  for (const auto& d : dates) {
    LeaveDayRow row{format_ymd(d), 0, slot_start, slot_end};
    const bool working = TRY(is_working_day(db, user_no, d));
    if (duration == "hours") {
      // From 09:00 to 13:00 is 240 minutes, which costs 0.5 with a leave day of 480 minutes. The
      // cost does not depend on whether the date is a working day.
      row.units = static_cast<double>(slot_end - slot_start) / static_cast<double>(leave_day_minutes);
    } else {
      // A day off inside the range costs 0 but still gets its row, so the overlap check sees that
      // date in later requests.
      row.units = working ? (duration == "full_day" ? 1.0 : 0.5) : 0.0;
    }
    days.push_back(std::move(row));
  }

  if (leave_type == "menstrual") {
    // The cap holds per calendar month, so a leave crossing a month end is split: each date's
    // first seven characters, such as "2024-03", are the key.
    std::map<std::string, double> by_month;
    for (const auto& d : days) by_month[d.date.substr(0, 7)] += d.units;
    auto s = TRY(db.prepare("SELECT COALESCE(SUM(d.units),0) FROM attendance_leave_days d JOIN "
                            "attendance_leave_requests r ON r.id=d.request_id WHERE d.user_no=?1 AND "
                            "d.leave_type='menstrual' AND d.work_date>=?2 AND d.work_date<=?3 AND r.status IN "
                            "('pending','approved')"));
    for (const auto& [month, units] : by_month) {
      // Dates are compared as text, so "-31" works as the upper bound for short months too:
      // "2024-02-31" sorts after every real date of that February.
      TRY(s.bind_all(user_no, month + "-01", month + "-31"));
      const double existing = TRY(s.step()) ? s.real(0) : 0.0;
      // The prepared statement is used again for the next month and must be reset before it is
      // bound again.
      sqlite3_reset(s.raw());
      // The small margin absorbs rounding in summed fractions. Two half days make 1.0 and pass; a
      // half day on file plus a full day makes 1.5 and is refused.
      if (existing + units > 1.0001) return fail(month + " 生理假每月上限 1 日（超出部分請改請病假）");
    }
  }
  for (const auto& d : days) {
    TRY(check_leave_quota(db, user_no, std::stoi(d.date.substr(0, 4)), leave_type, d.units));
  }
  {
    // Only pending and approved leaves block a date, so one with another status can be filed
    // again.
    auto s = TRY(db.prepare("SELECT d.slot_start,d.slot_end,r.duration_kind FROM attendance_leave_days d JOIN "
                            "attendance_leave_requests r ON r.id=d.request_id WHERE d.user_no=?1 AND d.work_date=?2 "
                            "AND r.status IN ('pending','approved')"));
    for (const auto& d : days) {
      TRY(s.bind_all(user_no, d.date));
      bool conflict = false;
      while (!conflict && TRY(s.step())) {
        // A full-day leave on either side always conflicts. Otherwise two slots overlap when each
        // starts before the other ends: 540-780 conflicts with an afternoon at 720-1440, while
        // 540-720 only touches it and passes.
        conflict = s.text(2) == "full_day" || duration == "full_day" ||
                   (d.slot_start < s.int64(1) && s.int64(0) < d.slot_end);
      }
      // The loop may stop at the first conflict with rows still unread, so the reset is needed
      // before the next date is bound.
      sqlite3_reset(s.raw());
      if (conflict) return fail(d.date + " 已有時段重疊的待覆核或已核准請假");
    }
  }

  TRY(db.run("INSERT INTO attendance_leave_requests(user_no,start_date,end_date,leave_type,reason,requested_by,"
             "duration_kind,part,start_time,end_time) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)",
             user_no, start_text, end_text, leave_type, reason, caller.account_id, duration, part, stored_start,
             stored_end));
  // Must be read before the day rows go in, because each of those inserts changes the last row id.
  const std::int64_t id = db.last_insert_rowid();
  {
    auto s = TRY(db.prepare("INSERT INTO attendance_leave_days(request_id,user_no,leave_type,work_date,units,"
                            "slot_start,slot_end) VALUES(?1,?2,?3,?4,?5,?6,?7)"));
    for (const auto& d : days) {
      TRY(s.bind_all(id, user_no, leave_type, d.date, d.units, d.slot_start, d.slot_end));
      TRY(s.run());
      sqlite3_reset(s.raw());
    }
  }
  TRY(core::write_audit(db, caller.account_id, "attendance_leave_create",
                        fmt::format("id={};user={};range={}..{};duration={};part={};time={}-{}", id, user_no,
                                    start_text, end_text, duration, part, start_time_text, end_time_text),
                        "pending"));
  // The audit row is written before this commit, so the request, its days and the audit entry
  // become visible together.
  TRY(tx.commit());
  return CreatedRequest{id, fmt::format(R"({{"ok":true,"id":{},"msg":"請假申請已送出，等待管理者覆核"}})", id),
                        {"leave_submit", "新請假申請",
                         fmt::format("人員 #{} 申請 {}～{} {}（申請編號 #{}）", user_no, start_text, end_text,
                                     leave_type, id)}};
}

Result<CreatedRequest> create_overtime_request(core::Db& db, const RequestCaller& caller, const web::FormFields& f) {
  const std::uint32_t user_no = TRY(request_person(caller, f, "加班"));
  const std::string work_date = web::form_text(f, "work_date");
  const std::string start_text = web::form_text(f, "start_time");
  const std::string end_text = web::form_text(f, "end_time");

  auto tx = TRY(core::Transaction::begin(db));
  TRY(parse_ymd(work_date));
  TRY(ensure_month_open(db, work_date));
  const auto start = core::parse_hhmm(start_text);
  if (!start) return fail("加班開始時間格式無效");
  const auto end = core::parse_hhmm(end_text);
  if (!end) return fail("加班結束時間格式無效");
  // Only equal times are refused. An end earlier than the start, such as 22:00 to 02:00, is
  // accepted.
  if (*start == *end) return fail("加班開始與結束時間不可相同");
  const std::string reason = TRY(checked_reason(f, 3, "加班原因請填 3 至 300 個字"));
  TRY(require_active_person(db, user_no));
  // One live request per person and work date, whatever its hours, so a second period on the same
  // date is refused while the first is pending or approved.
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_overtime_requests WHERE user_no=?1 AND work_date=?2 "
                       "AND status IN ('pending','approved'))",
                       user_no, work_date)) == 1)
    return fail("這個出勤日已有待覆核或已核准的加班申請");
  TRY(db.run("INSERT INTO attendance_overtime_requests(user_no,work_date,start_time,end_time,reason,requested_by) "
             "VALUES(?1,?2,?3,?4,?5,?6)",
             user_no, work_date, core::format_hhmm(*start), core::format_hhmm(*end), reason, caller.account_id));
  const std::int64_t id = db.last_insert_rowid();
  // The limits never refuse: a failed check only leaves the figures out of the reply.
  const OvertimeLimitStatus limits = check_overtime_limits(db, user_no, work_date).value_or(OvertimeLimitStatus{});
  TRY(core::write_audit(db, caller.account_id, "attendance_overtime_create",
                        fmt::format("id={};user={};date={}", id, user_no, work_date), "pending"));
  TRY(tx.commit());
  std::string msg = "加班申請已送出，等待管理者覆核";
  // An empty message means there is nothing to warn about, and this is also what a failed limit
  // check leaves behind.
  if (!limits.message.empty()) {
    msg += fmt::format("（注意：{}，當月累計 {:.1f} 小時／近 3 月 {:.1f} 小時）", limits.message, limits.month_hours,
                       limits.three_month_hours);
  }
  return CreatedRequest{
      id,
      fmt::format(R"({{"ok":true,"id":{},"month_hours":{:.2f},"three_month_hours":{:.2f},"cap_warning":"{}","msg":"{}"}})",
                  id, limits.month_hours, limits.three_month_hours, web::json_escape(limits.message),
                  web::json_escape(msg)),
      {"overtime_submit", "新加班申請",
       fmt::format("人員 #{} 申請 {} {}–{} 加班（申請編號 #{}）", user_no, work_date, start_text, end_text, id)}};
}

// Files a missing punch for a work date. Whether the punch time belongs to that date is decided by
// the shifts of the arrangement when there is one, otherwise by the day cutoff; the duplicate
// rules differ between the two cases as well.
Result<CreatedRequest> create_correction_request(core::Db& db, const RequestCaller& caller,
                                                 const web::FormFields& f) {
  const std::uint32_t user_no = TRY(request_person(caller, f, "補登"));
  const std::string work_text = web::form_text(f, "work_date");
  const std::string punch_date_text = web::form_text(f, "punch_date");
  const std::string punch_time_text = web::form_text(f, "punch_time");
  const std::string kind = web::form_text(f, "kind");

  auto tx = TRY(core::Transaction::begin(db));
  const web::CivilDate work_date = TRY(parse_ymd(work_text));
  const web::CivilDate punch_date = TRY(parse_ymd(punch_date_text));
  TRY(ensure_month_open(db, work_text));
  const web::CivilDate next_day = TRY(add_days(work_date, 1));
  const std::int64_t offset = days_between(work_date, punch_date);
  // Leaves only offset 0, the work date itself, or 1, the day after. The code below relies on
  // there being no other value.
  if (offset < 0 || days_between(next_day, punch_date) > 0) return fail("補登日期只能是出勤日當天或隔日");
  const auto punch_minute = core::parse_hhmm(punch_time_text);
  if (!punch_minute) return fail("時間格式請使用 HH:MM");
  // The formatted time, not the typed text, is used from here on, because the cutoff test and the
  // duplicate lookups compare times as text.
  const std::string punch_time = core::format_hhmm(*punch_minute);
  if (kind != "in" && kind != "out") return fail("請選擇上班卡或下班卡");
  const std::string cutoff = TRY(load_day_cutoff(db));
  const auto resolved = TRY(resolve_user_arrangement(db, user_no, work_date));
  if (resolved) {
    // Puts the punch on a minute scale that starts at midnight of the work date: 01:30 on the next
    // day becomes 90 + 1440 = 1530.
    const std::int64_t t = *punch_minute + (offset == 1 ? 1440 : 0);
    bool inside = false;
    for (const auto& shift : resolved->arrangement.shifts) {
      for (const auto& seg : shift.segments) {
        // One matching segment is enough. With a segment of 540-1080, a window of 60 and a flex of
        // 30, punches from 480 to 1170 are accepted, both ends included. An arrangement without
        // segments accepts none.
        if (seg.start - shift.window <= t && t <= seg.end + shift.flex + shift.window) inside = true;
      }
    }
    if (!inside) return fail("補登時間不在該日班次的允許打卡範圍內");
  } else if ((offset == 0 && punch_time <= cutoff) || (offset == 1 && punch_time > cutoff)) {
    // With a cutoff of 05:00, a punch at 05:00 on the work date belongs to the day before and is
    // refused, while 05:01 passes. On the next day it is the reverse: 05:00 still counts for this
    // work date and 05:01 does not.
    return fail(fmt::format("打卡時間不屬於出勤日 {}；換日規則為 {}（含）以前歸前一日", work_text, cutoff));
  }
  const std::string reason = TRY(checked_reason(f, 3, "補登原因請填 3 至 300 個字"));
  TRY(require_active_person(db, user_no));
  // The punch kind is not compared: an original punch at that minute makes the correction needless
  // for "in" and "out" alike.
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM punches WHERE user_no=?1 AND date=?2 AND time=?3)", user_no,
                       punch_date_text, punch_time)) == 1)
    return fail("這個時間已有原始打卡，不需要補登");
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_corrections WHERE user_no=?1 AND work_date=?2 AND "
                       "punch_date=?3 AND punch_time=?4 AND punch_kind=?5 AND status='approved')",
                       user_no, work_text, punch_date_text, punch_time, kind)) == 1)
    return fail("這筆補登已核准，不能重複申請");
  // Without an arrangement a work date takes one live correction per kind. With one, this limit is
  // skipped, so several "in" or "out" punches can be corrected, as a day with more than one shift
  // may need.
  if (!resolved && TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_corrections WHERE user_no=?1 AND "
                                    "work_date=?2 AND punch_kind=?3 AND status IN ('pending','approved'))",
                                    user_no, work_text, kind)) == 1)
    return fail(kind == "in" ? "這個出勤日已有待覆核或已核准的上班卡補登" : "這個出勤日已有待覆核或已核准的下班卡補登");
  auto inserted = db.run("INSERT INTO attendance_corrections(user_no,work_date,punch_date,punch_time,punch_kind,"
                         "reason,created_by) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                         user_no, work_text, punch_date_text, punch_time, kind, reason, caller.account_id);
  if (!inserted) {
    // SQLite keeps the primary result code in the low byte of an extended code, so the mask also
    // catches the specific forms: a unique violation, 2067, gives 19, which is SQLITE_CONSTRAINT.
    // Other errors are passed on unchanged.
    if ((inserted.error().code & 0xff) == SQLITE_CONSTRAINT) return fail("相同補登申請已存在");
    return std::unexpected(inserted.error());
  }
  const std::int64_t id = db.last_insert_rowid();
  TRY(core::write_audit(db, caller.account_id, "attendance_correction_create",
                        fmt::format("id={};user={};date={}", id, user_no, work_text), "pending"));
  TRY(tx.commit());
  return CreatedRequest{id, fmt::format(R"({{"ok":true,"id":{},"msg":"補登申請已送出，等待管理者覆核"}})", id),
                        {"correction_submit", "新補登打卡申請",
                         fmt::format("人員 #{} 申請補登 {}（申請編號 #{}）", user_no, work_text, id)}};
}

}  // namespace vorn::attendance
