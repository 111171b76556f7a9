// The shift, weekly roster, assignment and company calendar edits of the weekly roster model.
#include <vector>

#include "attendance/calendar_exceptions.h"
#include "attendance/dates.h"
#include "attendance/roster_model.h"
#include "attendance/roster_route_util.h"
#include "attendance/roster_routes.h"
#include "controller/identity.h"
#include "core/hhmm.h"
#include "core/text.h"

namespace vorn::attendance {

using namespace roster_detail;

namespace {

// Used when a piece has no dash. A piece whose times do not read gets a message of its own for the
// start or the end.
constexpr std::string_view kSegmentFormatText = "多段班格式請使用 HH:MM-HH:MM，以分號分隔各段";
constexpr std::string_view kShiftNameTakenText = "班別名稱已存在，請使用不同名稱";
constexpr std::string_view kRosterNameTakenText = "班表名稱已存在，請使用不同名稱";
constexpr std::string_view kShiftInUseText =
    "此班別已用於生效中的班表或過去日期，為保留考勤歷史請新增班別，再從未來日期套用";

// The caller supplies the refusal text, so the message names the field that could not be read.
Result<std::int64_t> read_time(std::string_view text, std::string_view refusal) {
  auto m = core::parse_hhmm(text);
  if (!m) return fail(std::string(refusal));
  return *m;
}

// The shift's length: end − start, or through midnight when that is not positive (equal times give 1440).
std::int64_t shift_length(std::int64_t start, std::int64_t end) { return end - start > 0 ? end - start : end - start + 1440; }

// Both values are minutes after the shift's start, not times of day. They therefore keep rising
// through midnight and can be compared directly.
struct Segment {
  std::int64_t start_offset;
  std::int64_t end_offset;
};

// The work segments as offsets from the shift start; they must follow one another without overlap, the first
// starting with the shift and the last ending with it.
Result<std::vector<Segment>> read_segments(std::string_view text, std::int64_t start, std::int64_t length) {
  // Takes two to four pieces; a shift with one span is stored without segments and uses the break
  // fields instead. The length must come from shift_length for the same start, because the offsets
  // are checked against it.
  std::vector<std::string_view> pieces = core::split(text, ';');
  if (pieces.size() < 2 || pieces.size() > 4) return fail("多段班請設定 2～4 段；單段班請留空並使用休息時段欄位");
  std::vector<Segment> out;
  std::int64_t previous_end = 0;
  for (std::string_view raw : pieces) {
    const std::string_view piece = core::trim(raw);
    const auto dash = piece.find('-');
    if (dash == std::string_view::npos) return fail(std::string(kSegmentFormatText));
    const std::int64_t left = TRY(read_time(piece.substr(0, dash), "多段班開始時間格式無效"));
    const std::int64_t right = TRY(read_time(piece.substr(dash + 1), "多段班結束時間格式無效"));
    // Offsets wrap around midnight. In a 22:00-06:00 shift of 480 minutes, 22:00-01:00 becomes 0
    // to 180 and 02:00-06:00 becomes 240 to 480.
    const std::int64_t s = (left - start + 1440) % 1440;
    std::int64_t e = (right - start + 1440) % 1440;
    // An end at or before its own start is moved on by a day, which the length check then catches.
    // In a 09:00-18:00 shift, 13:00-12:00 becomes 240 to 1620, beyond the length of 540.
    if (e <= s) e += 1440;
    if (out.empty() && s != 0) return fail("第一段開始時間須等於班別上班時間");
    // A segment may begin exactly where the last one ended; only a start before that point is an
    // overlap. The gaps between segments are the breaks.
    if (s < previous_end || e > length) return fail("多段班時間須依序排列，且不可重疊或超出班別起訖");
    out.push_back({s, e});
    previous_end = e;
  }
  // Together with the zero start of the first segment, this makes the segments span the whole
  // shift. The vector cannot be empty here, as at least two pieces were read.
  if (out.back().end_offset != length) return fail("最後一段結束時間須等於班別下班時間");
  return out;
}

// Adds a shift when the form has no id and changes the existing one otherwise. The segment text is
// read before the transaction opens, so a badly written one is refused without taking the write
// lock.
Result<std::string> save_shift(core::Db& db, const web::FormFields& f) {
  const auto id = TRY(web::parse_opt_id(web::form_text(f, "id")));
  const std::string segments_text = web::form_text(f, "segments");
  std::vector<Segment> segments;
  // Blank text leaves the list empty, which means a shift with one span. Saving it also removes
  // segments stored earlier, since the old rows are deleted below in either case.
  if (!core::trim(segments_text).empty()) {
    const std::int64_t start = TRY(read_time(web::form_text(f, "start"), "上班時間格式無效"));
    const std::int64_t end = TRY(read_time(web::form_text(f, "end"), "下班時間格式無效"));
    segments = TRY(read_segments(core::trim(segments_text), start, shift_length(start, end)));
    if (!web::form_text(f, "break_start").empty() || !web::form_text(f, "break_end").empty())
      return fail("多段班請清除單一休息區間欄位；休息時間由各段間隔表示");
  }
  // An immediate transaction takes SQLite's write lock at once, so no other connection can start
  // using the shift between the in-use check and the update. A refusal after this point returns
  // without committing.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const std::int64_t late = TRY(web::form_opt_i64(f, "late_grace")).value_or(0);
  const std::int64_t early = TRY(web::form_opt_i64(f, "early_grace")).value_or(0);
  const std::string name(core::trim(web::form_text(f, "name")));
  // Characters are counted, not bytes: 40 Chinese characters are allowed although they usually
  // take 120 bytes in UTF-8.
  const std::size_t name_chars = core::utf8_char_count(name);
  if (name_chars < 1 || name_chars > 40) return fail("班別名稱請輸入 1～40 個字");
  const std::int64_t start = TRY(read_time(web::form_text(f, "start"), "上班時間格式無效"));
  const std::int64_t end = TRY(read_time(web::form_text(f, "end"), "下班時間格式無效"));
  // shift_length would read equal times as a full 1440 minutes, so they have to be refused here.
  if (start == end) return fail("上下班時間不可相同；跨夜班請將結束時間設為隔日時間");
  const std::int64_t length = shift_length(start, end);
  std::optional<std::int64_t> break_start, break_end;
  const std::string bs_text(core::trim(web::form_text(f, "break_start")));
  const std::string be_text(core::trim(web::form_text(f, "break_end")));
  if (bs_text.empty() != be_text.empty()) return fail("休息開始與結束時間請一起填寫，或都留空");
  if (!bs_text.empty()) {
    break_start = TRY(read_time(bs_text, "休息開始時間格式無效"));
    break_end = TRY(read_time(be_text, "休息結束時間格式無效"));
    // m is how far into the shift the break starts and h is how long it lasts. For 22:00-06:00
    // with a break from 02:00 to 02:30 they are 240 and 30, and 270 is below 480. The strict
    // comparisons keep the break from touching either end of the shift. A break at 08:00 in a
    // 09:00-18:00 shift gives m = 1380 and is refused.
    const std::int64_t m = (*break_start - start + 1440) % 1440;
    const std::int64_t h = (*break_end - *break_start + 1440) % 1440;
    if (!(m > 0 && h > 0 && m + h < length)) return fail("休息時段必須落在上下班時間之內");
  }
  if (late < 0 || late > 180 || early < 0 || early > 180) return fail("遲到與早退寬限請設定 0～180 分鐘");

  std::int64_t shift_id;
  if (!id) {
    TRY(core::taken_as(db.run("INSERT INTO attendance_shifts(name,start_minute,end_minute,break_start_minute,"
                              "break_end_minute,late_grace,early_grace) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                              name, start, end, break_start, break_end, late, early),
                       kShiftNameTakenText));
    shift_id = db.last_insert_rowid();
  } else {
    shift_id = *id;
    const std::string today = today_ymd();
    // A shift counts as used when a roster containing it has an assignment that started by today,
    // even one that has since ended, or when a company or personal calendar day up to today names
    // it. Changing it would alter how those days are worked out. Use that lies wholly in the
    // future does not block the edit.
    const bool in_use = TRY(db.query_int(
                            "SELECT 1 WHERE EXISTS(SELECT 1 FROM attendance_roster_days d WHERE "
                            "(d.workday_shift_id=?1 OR d.holiday_shift_id=?1) AND EXISTS(SELECT 1 FROM "
                            "attendance_assignments a WHERE a.roster_id=d.roster_id AND a.starts_on<=?2)) "
                            "OR EXISTS(SELECT 1 FROM attendance_calendar WHERE shift_id=?1 AND date<=?2) "
                            "OR EXISTS(SELECT 1 FROM attendance_person_calendar WHERE shift_id=?1 AND date<=?2)",
                            shift_id, today))
                            .has_value();
    if (in_use) return fail(std::string(kShiftInUseText));
    auto updated = db.run("UPDATE attendance_shifts SET name=?2,start_minute=?3,end_minute=?4,break_start_minute=?5,"
                          "break_end_minute=?6,late_grace=?7,early_grace=?8 WHERE id=?1",
                          shift_id, name, start, end, break_start, break_end, late, early);
    // SQLite counts matched rows even when the values stay the same, so zero means that the id
    // does not exist, not that nothing changed.
    if (TRY(core::taken_as(std::move(updated), kShiftNameTakenText)) == 0) return fail("找不到要修改的班別");
  }
  // The segments are replaced as a whole, so a shift that now has fewer, or none, keeps no old
  // rows. Numbering starts at 1 in the order of the text.
  TRY(db.run("DELETE FROM attendance_shift_segments WHERE shift_id=?1", shift_id));
  for (std::size_t i = 0; i < segments.size(); ++i)
    TRY(db.run("INSERT INTO attendance_shift_segments(shift_id,segment_no,start_offset,end_offset) "
               "VALUES(?1,?2,?3,?4)",
               shift_id, static_cast<std::int64_t>(i + 1), segments[i].start_offset, segments[i].end_offset));
  TRY(tx.commit());
  return "班別已儲存（#" + std::to_string(shift_id) + "）";
}

// The reference check and both deletes run in one transaction: a failure between the deletes would otherwise
// leave a multi-segment shift as one span from its start to its end.
Result<std::string> delete_shift(core::Db& db, const web::FormFields& f) {
  const std::int64_t id = TRY(required_int(web::form_text(f, "id"), "班別編號無效"));
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // Stricter than the check in save_shift: a reference blocks the deletion whatever its date,
  // because a future roster or calendar day would otherwise point to a missing shift.
  const bool referenced =
      TRY(db.query_int("SELECT 1 WHERE EXISTS(SELECT 1 FROM attendance_roster_days WHERE workday_shift_id=?1 OR "
                       "holiday_shift_id=?1) OR EXISTS(SELECT 1 FROM attendance_calendar WHERE shift_id=?1) OR "
                       "EXISTS(SELECT 1 FROM attendance_person_calendar WHERE shift_id=?1)",
                       id))
          .has_value();
  if (referenced) return fail("此班別仍用於班表或例外日，請先移除引用");
  TRY(db.run("DELETE FROM attendance_shift_segments WHERE shift_id=?1", id));
  // Zero deleted rows means an unknown id. The return then skips the commit.
  if (TRY(db.run("DELETE FROM attendance_shifts WHERE id=?1", id)) == 0) return fail("找不到班別");
  TRY(tx.commit());
  return std::string("班別已刪除");
}

// One weekday of the form. An empty work means no shift that day. holiday_mode is "same", "rest"
// or "shift", and only "shift" requires holiday to be set.
struct RosterDayFields {
  std::optional<std::int64_t> work;
  std::string holiday_mode;
  std::optional<std::int64_t> holiday;
};

// Only a completely empty text means no value. Anything else, a lone space included, goes to
// required_int.
Result<std::optional<std::int64_t>> optional_int(std::string_view text, std::string_view refusal) {
  if (text.empty()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(required_int(text, refusal)));
}

// Reads all seven weekdays and the name before the transaction opens, then checks the shifts and
// writes inside it. The name and the seven day rows are saved together or not at all.
Result<std::string> save_roster(core::Db& db, const web::FormFields& f) {
  const auto id = TRY(web::parse_opt_id(web::form_text(f, "id")));
  RosterDayFields days[7];
  for (int i = 0; i < 7; ++i) {
    const std::string n = std::to_string(i);
    days[i].work = TRY(optional_int(web::form_text(f, "work_" + n), "工作日班別無效"));
    // A form that leaves out the mode gets "same", which needs no holiday shift.
    days[i].holiday_mode = web::form_text_or(f, "holiday_mode_" + n, "same");
    days[i].holiday = TRY(optional_int(web::form_text(f, "holiday_" + n), "假日班別無效"));
  }
  const std::string name(core::trim(web::form_text(f, "name")));
  const std::size_t name_chars = core::utf8_char_count(name);
  if (name_chars < 1 || name_chars > 40) return fail("班表名稱請輸入 1～40 個字");
  // One immediate transaction from the first check on: the checks and the writes see one state.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  for (const RosterDayFields& d : days) {
    if (d.work && !TRY(legacy_shift_exists(db, *d.work))) return fail("工作日班別不存在，請重新整理後再選");
    // These two modes need no holiday shift, so the checks below are skipped. What remains must be
    // "shift" with an id that exists; another word is refused.
    if (d.holiday_mode == "same" || d.holiday_mode == "rest") continue;
    if (d.holiday_mode != "shift") return fail("假日安排無效");
    if (!d.holiday) return fail("假日班別尚未選擇");
    if (!TRY(legacy_shift_exists(db, *d.holiday))) return fail("假日班別不存在，請重新整理後再選");
  }
  std::int64_t roster_id;
  if (id) {
    roster_id = *id;
    // An assignment that began by today blocks the whole save, the name included, even if it has
    // already ended. Past days are worked out from these rows, so editing them would change
    // history.
    if (TRY(db.query_int("SELECT 1 FROM attendance_assignments WHERE roster_id=?1 AND starts_on<=?2 LIMIT 1",
                         roster_id, today_ymd())))
      return fail("此週班表已有生效中的指派，為保留考勤歷史請複製為新班表，再從未來日期指派");
    auto renamed = db.run("UPDATE attendance_rosters SET name=?2 WHERE id=?1", roster_id, name);
    // Checked before the day rows are written, so an unknown id cannot leave days that belong to
    // no roster.
    if (TRY(core::taken_as(std::move(renamed), kRosterNameTakenText)) == 0) return fail("找不到要修改的班表");
  } else {
    TRY(core::taken_as(db.run("INSERT INTO attendance_rosters(name) VALUES(?1)", name), kRosterNameTakenText));
    roster_id = db.last_insert_rowid();
  }
  // All seven rows are written anew, so a roster has one row for each weekday from 0 to 6, also
  // for days without a shift.
  TRY(db.run("DELETE FROM attendance_roster_days WHERE roster_id=?1", roster_id));
  for (int i = 0; i < 7; ++i)
    TRY(db.run("INSERT INTO attendance_roster_days(roster_id,weekday,workday_shift_id,holiday_mode,holiday_shift_id) "
               "VALUES(?1,?2,?3,?4,?5)",
               roster_id, i, days[i].work, days[i].holiday_mode, days[i].holiday));
  TRY(tx.commit());
  return "週班表已儲存（#" + std::to_string(roster_id) + "）";
}

// Assigns one roster to a list of people for the same period. The inserts share a transaction, so
// a single unknown position or overlap leaves nobody in the list assigned.
Result<std::string> assign_roster(core::Db& db, const web::FormFields& f) {
  const std::int64_t roster_id = TRY(required_int(web::form_text(f, "roster_id"), "請選擇週班表"));
  const std::vector<std::uint32_t> people = TRY(parse_user_no_list(web::form_text(f, "user_nos")));
  const std::string starts_on = web::form_text(f, "starts_on");
  const web::CivilDate start = TRY(parse_ymd(starts_on));
  // Left empty when the form gives no end date, which the overlap query treats as an assignment
  // that runs on without limit.
  std::optional<std::string> ends_on;
  if (const std::string end_text(core::trim(web::form_text(f, "ends_on"))); !end_text.empty()) {
    const web::CivilDate end = TRY(parse_ymd(end_text));
    // A period of one day is allowed: equal dates give 0, and only a negative difference is
    // refused.
    if (days_between(start, end) < 0) return fail("結束日期不可早於生效日期");
    ends_on = format_ymd(end);
  }
  if (!TRY(db.query_int("SELECT 1 FROM attendance_rosters WHERE id=?1", roster_id))) return fail("請先選擇有效班表");
  if (people.empty()) return fail("請至少勾選一位人員");
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  for (std::uint32_t user_no : people) {
    // Assignments are stored by person id, not by position number, so the position is translated
    // first. A failed lookup and an empty one give the same message.
    auto person = controller::find_person_id(db, user_no);
    if (!person || !*person) return fail("找不到人員位置 #" + std::to_string(user_no));
    // Each insert is seen by the next check, so a position listed twice overlaps itself.
    const bool overlaps = TRY(db.query_int("SELECT 1 FROM attendance_assignments WHERE person_id=?1 AND "
                                           "(ends_on IS NULL OR ends_on>=?2) AND (?3 IS NULL OR starts_on<=?3) LIMIT 1",
                                           **person, starts_on, ends_on))
                              .has_value();
    // Both ends of a period are inclusive, so an assignment ending on the day the new one starts
    // overlaps, while one ending the day before does not. Where either end date is empty, that
    // side of the test holds.
    if (overlaps) {
      std::string who = TRY(db.query_text("SELECT name FROM users WHERE user_no=?1",
                                          static_cast<std::int64_t>(user_no)))
                            .value_or("");
      // A missing or blank name falls back to a general word, so the message still reads well in
      // front of the position number.
      if (who.empty()) who = "人員";
      return fail(who + "（位置 #" + std::to_string(user_no) + "）在這段期間已有班表指派；請先調整原指派的結束日");
    }
    TRY(db.run("INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) VALUES(?1,?2,?3,?4)",
               **person, roster_id, starts_on, ends_on));
  }
  TRY(tx.commit());
  return "已指派 " + std::to_string(people.size()) + " 位人員";
}

// A single statement needs no explicit transaction. Removing a roster's last assignment that began
// by today also lets save_roster change that roster again.
Result<std::string> delete_assignment(core::Db& db, const web::FormFields& f) {
  const std::int64_t id = TRY(required_int(web::form_text(f, "id"), "指派編號無效"));
  if (TRY(db.run("DELETE FROM attendance_assignments WHERE id=?1", id)) == 0) return fail("找不到班表指派");
  return std::string("人員班表指派已刪除");
}

// The shift is optional here. The reading of date, kind and name is left to
// save_calendar_exception, which runs inside this transaction, so a refusal from it returns before
// the commit.
Result<std::string> save_calendar_day(core::Db& db, const web::FormFields& f) {
  const auto shift_id = TRY(web::parse_opt_id(web::form_text(f, "shift_id")));
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  TRY(save_calendar_exception(db, web::form_text(f, "date"), web::form_text(f, "kind"), shift_id,
                              web::form_text(f, "name")));
  TRY(tx.commit());
  return std::string("日期例外已儲存");
}

Result<std::string> delete_calendar_day(core::Db& db, const web::FormFields& f) {
  TRY(delete_calendar_exception(db, web::form_text(f, "date")));
  return std::string("日期例外已刪除");
}

using EditFn = Result<std::string> (*)(core::Db&, const web::FormFields&);

// The shared path of the handlers below: the request body is read as form fields, the edit runs on
// the call's database, and edit_reply turns its message or failure into the reply. An edit
// therefore only has to return text.
Result<std::optional<web::HttpReply>> run_edit(web::RouteCall& call, EditFn edit) {
  return edit_reply(edit(call.db, web::parse_form_fields(call.request.body_text)));
}

}  // namespace

// Empty pieces are skipped, so "3,,5" gives 3 and 5, and an empty text gives an empty list, which
// assign_roster refuses. Repeated numbers are kept, and one unreadable piece fails the whole list.
Result<std::vector<std::uint32_t>> parse_user_no_list(std::string_view text) {
  std::vector<std::uint32_t> out;
  for (std::string_view piece : core::split(text, ',')) {
    if (piece.empty()) continue;
    out.push_back(TRY(user_position(piece)));
  }
  return out;
}

// The handlers differ only in the edit function they pass on. A new edit needs the EditFn
// signature and a handler of this form.
Result<std::optional<web::HttpReply>> handle_shift_save(web::RouteCall& call) { return run_edit(call, save_shift); }
Result<std::optional<web::HttpReply>> handle_shift_delete(web::RouteCall& call) {
  return run_edit(call, delete_shift);
}
Result<std::optional<web::HttpReply>> handle_roster_save(web::RouteCall& call) { return run_edit(call, save_roster); }
Result<std::optional<web::HttpReply>> handle_roster_assign(web::RouteCall& call) {
  return run_edit(call, assign_roster);
}
Result<std::optional<web::HttpReply>> handle_assignment_delete(web::RouteCall& call) {
  return run_edit(call, delete_assignment);
}
Result<std::optional<web::HttpReply>> handle_calendar_save(web::RouteCall& call) {
  return run_edit(call, save_calendar_day);
}
Result<std::optional<web::HttpReply>> handle_calendar_delete(web::RouteCall& call) {
  return run_edit(call, delete_calendar_day);
}

}  // namespace vorn::attendance
