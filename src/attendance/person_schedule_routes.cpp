// The personal calendar edits: one date for many people, one person's date, a person's whole future month, and
// the copy of a month's effective arrangements onto a later month. Each checks everything before its first
// write and writes with its audit row in one immediate transaction.
#include <set>
#include <vector>

#include "attendance/dates.h"
#include "attendance/roster_model.h"
#include "attendance/roster_route_util.h"
#include "attendance/roster_routes.h"
#include "core/audit.h"
#include "core/json_reader.h"
#include "core/text.h"

namespace vorn::attendance {

using namespace roster_detail;

namespace {

// Shared by the one-day save and the month copy. Their refusal texts spell out 200 themselves, so
// a new limit has to be changed there too.
constexpr std::size_t kMaxPeople = 200;
// Counted in UTF-8 characters, not bytes, so 60 Chinese characters pass. The number is repeated in
// kNoteText.
constexpr std::size_t kNoteChars = 60;
constexpr std::string_view kNoteText = "排班備註最多 60 個字";

// One parsed entry, used by both JSON readers. Parsing checks only the JSON types; whether kind,
// shift and date make sense is decided later by the save that uses the entry.
struct DayEntry {
  std::uint32_t user_no = 0;  // the one-day save only
  std::string date;           // the month save only
  std::string kind;
  std::optional<std::int64_t> shift_id;
  std::string name;
};

// kind, shift_id and name of an entry object, read in this order after its first member.
Result<void> read_entry_tail(const core::JsonValue& v, DayEntry& e) {
  // Any string passes as kind here; kind_matches_shift later accepts only "rest" and "shift".
  const core::JsonValue* kind = v.find("kind");
  if (!kind || !kind->is_string()) return fail("排班類型無效");
  e.kind = kind->text;
  // A missing shift_id and an explicit null both leave the field empty, as a rest day needs. Any
  // other value that is not an integer is refused.
  if (const core::JsonValue* shift = v.find("shift_id"); shift && shift->kind != core::JsonKind::null) {
    auto id = shift->as_int64();
    if (!id) return fail("班別編號無效");
    e.shift_id = *id;
  }
  // The name is optional: a missing one or one that is not a string leaves it empty instead of
  // failing the entry.
  if (const core::JsonValue* name = v.find("name"); name && name->is_string()) e.name = name->text;
  return {};
}

// The array of the entries field, or prefix + the reader's own text.
Result<std::vector<core::JsonValue>> read_entry_array(std::string_view text, std::string_view prefix) {
  auto doc = core::parse_json(text);
  if (!doc) return fail(std::string(prefix) + core::json_fault_text(doc.error()));
  auto items = core::json_array(*doc, "entries");
  if (!items) return fail(std::string(prefix) + core::json_fault_text(items.error()));
  // The items of the parsed document itself are moved out, so the form field holds a bare JSON
  // array.
  return std::move(doc->items);
}

Result<std::vector<DayEntry>> read_person_day_entries(std::string_view text) {
  std::vector<DayEntry> out;
  for (const core::JsonValue& v : TRY(read_entry_array(text, "排班人員資料格式無效："))) {
    DayEntry e;
    const core::JsonValue* user = v.find("user_no");
    auto n = user ? user->as_uint64() : std::nullopt;
    // The range is checked on the 64-bit value before the cast below. Without it 4294967296 would
    // wrap to 0 and name another user number.
    if (!n || *n > 4294967295ULL) return fail("人員編號無效");
    e.user_no = static_cast<std::uint32_t>(*n);
    TRY(read_entry_tail(v, e));
    out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<DayEntry>> read_month_day_entries(std::string_view text) {
  std::vector<DayEntry> out;
  for (const core::JsonValue& v : TRY(read_entry_array(text, "月排班資料格式無效："))) {
    DayEntry e;
    const core::JsonValue* date = v.find("date");
    // Only the JSON type is checked here; save_month_schedule parses the date and holds it against
    // the month.
    if (!date || !date->is_string()) return fail("日期無效");
    e.date = date->text;
    TRY(read_entry_tail(v, e));
    out.push_back(std::move(e));
  }
  return out;
}

// Ties the two fields together: a rest day carries no shift and a shift day must carry one. Every
// other kind is refused, which keeps unknown kinds out of the table.
bool kind_matches_shift(const DayEntry& e) {
  return (e.kind == "rest" && !e.shift_id) || (e.kind == "shift" && e.shift_id);
}

// A personal day is accepted only where a weekly roster is in force on that date, so the saves and
// the copy ask this for each date they write.
Result<bool> has_roster_on(core::Db& db, std::uint32_t user_no, std::string_view date) {
  return TRY(find_roster_for_person(db, user_no, date)).has_value();
}

// A plain insert without a conflict clause: the person's rows of the whole range must be deleted
// first in the same transaction, or an existing row for the same user and date makes it fail. A
// missing actor is stored as 0.
Result<void> insert_person_day(core::Db& db, std::uint32_t user_no, std::string_view date, std::string_view kind,
                               std::optional<std::int64_t> shift_id, std::string_view name,
                               std::optional<std::int64_t> actor) {
  TRY(db.run("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name,created_by) "
             "VALUES(?1,?2,?3,?4,?5,?6)",
             static_cast<std::int64_t>(user_no), date, kind, shift_id, name, actor.value_or(0)));
  return {};
}

// The last step of each edit here. The audit row goes in before the commit, so the edit and its
// trace are stored together or not at all, and the success message is returned only once the
// commit has succeeded.
Result<std::string> audited_commit(core::Db& db, core::Transaction& tx, std::optional<std::int64_t> actor,
                                   std::string_view action, std::string_view target, std::string_view outcome,
                                   std::string message) {
  TRY(core::write_audit(db, actor, action, target, outcome));
  TRY(tx.commit());
  return message;
}

// Gives one date to many people, each entry with its own kind, shift and note. One refused person
// refuses the whole batch.
Result<std::string> save_person_schedule(core::Db& db, const web::FormFields& f, std::optional<std::int64_t> actor) {
  const std::vector<DayEntry> entries = TRY(read_person_day_entries(web::form_text(f, "entries")));
  const std::string date = web::form_text(f, "date");
  TRY(parse_ymd(date));
  // A text comparison, which follows the calendar for zero-padded year-first dates. Today is
  // refused as well: on 2025-03-10 the earliest date accepted is 2025-03-11.
  if (date <= today_ymd()) return fail("已生效或過去的個人排班不可修改，避免改寫考勤歷史");
  if (entries.empty() || entries.size() > kMaxPeople) return fail("請選擇 1～200 位人員，再一次套用單日排班");
  // Immediate takes the write lock before the checks, so no other connection can remove a shift or
  // a roster between a check and the writes that rely on it.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::set<std::uint32_t> seen;
  // This pass only reads. The writes wait for the second loop, so a failure at the last person
  // leaves nothing to undo.
  for (const DayEntry& e : entries) {
    const std::string who = "人員 #" + std::to_string(e.user_no);
    // Without this check the upsert below would accept a repeated person and let the later entry
    // silently replace the earlier one.
    if (!seen.insert(e.user_no).second) return fail(who + " 重複，請重新整理選取名單");
    if (!kind_matches_shift(e)) return fail("個人排班類型與班別設定不一致");
    if (core::utf8_char_count(e.name) > kNoteChars) return fail(std::string(kNoteText));
    if (e.shift_id && !TRY(legacy_shift_exists(db, *e.shift_id))) return fail(who + " 指定的班別不存在，請重新整理");
    if (!TRY(is_active_person(db, e.user_no))) return fail(who + " 不是在職人員，未套用任何變更");
    if (!TRY(has_roster_on(db, e.user_no, date))) return fail(who + " 在這天沒有生效中的週班表，請先指派週班表");
  }
  // Saving a date again replaces the existing row, created_by and created_at included, so those
  // two columns tell of the latest save. The note is trimmed here, while its length was counted
  // before trimming.
  for (const DayEntry& e : entries)
    TRY(db.run("INSERT INTO attendance_person_calendar(user_no,date,kind,shift_id,name,created_by) "
               "VALUES(?1,?2,?3,?4,?5,?6) ON CONFLICT(user_no,date) DO UPDATE SET kind=excluded.kind,"
               "shift_id=excluded.shift_id,name=excluded.name,created_by=excluded.created_by,"
               "created_at=datetime('now','localtime')",
               static_cast<std::int64_t>(e.user_no), date, e.kind, e.shift_id, core::trim(e.name), actor.value_or(0)));
  const std::string n = std::to_string(entries.size());
  // front() is valid because an empty list was refused above. The audit row names the kind of the
  // first entry, and entries of one batch may differ.
  return audited_commit(db, tx, actor, "attendance_person_schedule_batch",
                        "date=" + date + ";people=" + n + ";kind=" + entries.front().kind, "saved",
                        "已為 " + n + " 位人員儲存個人月排班");
}

Result<std::string> delete_person_schedule(core::Db& db, const web::FormFields& f, std::optional<std::int64_t> actor) {
  const std::string user_text = web::form_text(f, "user_no");
  const std::uint32_t user_no = TRY(user_position(user_text));
  const std::string date = web::form_text(f, "date");
  TRY(parse_ymd(date));
  if (date <= today_ymd()) return fail("已生效或過去的個人排班不可刪除，避免改寫考勤歷史");
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // The number of deleted rows tells whether the entry existed. With none the call fails before
  // the audit row, so the log holds no deletion that did not happen.
  if (TRY(db.run("DELETE FROM attendance_person_calendar WHERE user_no=?1 AND date=?2",
                 static_cast<std::int64_t>(user_no), date)) == 0)
    return fail("找不到這筆個人排班");
  return audited_commit(db, tx, actor, "attendance_person_schedule_delete",
                        "user_no=" + user_text + ";date=" + date, "deleted",
                        "個人月排班已移除；該日改回週班表／共用日期例外");
}

// Replaces one person's whole month. The entries must name each day of the month exactly once, and
// the old rows go only after every entry has passed.
Result<std::string> save_month_schedule(core::Db& db, const web::FormFields& f, std::optional<std::int64_t> actor) {
  const std::string user_text = web::form_text(f, "user_no");
  auto user = user_position(user_text);
  auto entries = read_month_day_entries(web::form_text(f, "entries"));
  // Both fields are read before either is reported; when both are wrong, the user number's text is
  // the one returned.
  if (!user) return fail(user.error().message);
  if (!entries) return fail(entries.error().message);
  const std::uint32_t user_no = *user;
  const std::string month = web::form_text(f, "month");
  const MonthBounds bounds = TRY(parse_month_bounds(month));
  const std::string first = format_ymd(bounds.first), last = format_ymd(bounds.last);
  // The month's first day must lie after today, so the running month is refused even for its
  // remaining days.
  if (first <= today_ymd()) return fail("只能編輯尚未開始的未來月份，避免改寫考勤歷史");
  const std::size_t days = static_cast<std::size_t>(bounds.last.day);
  // The count, together with the range and duplicate checks below, leaves no room for gaps: for
  // April, 30 different dates between the 1st and the 30th.
  if (entries->size() != days)
    return fail("整月排班需包含 " + month + " 的全部 " + std::to_string(days) + " 天");
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  if (!TRY(is_active_person(db, user_no))) return fail("找不到在職人員；未儲存任何排班");
  std::set<std::string> seen;
  for (const DayEntry& e : *entries) {
    TRY(parse_ymd(e.date));
    // The range is tested first, so only dates inside the month enter the set. A failed insert
    // means the date was already there.
    if (e.date < first || e.date > last || !seen.insert(e.date).second)
      return fail("月排班日期重複或超出指定月份，未儲存任何排班");
    if (!kind_matches_shift(e)) return fail(e.date + " 的安排與班別不一致");
    if (core::utf8_char_count(e.name) > kNoteChars) return fail(std::string(kNoteText));
    if (e.shift_id && !TRY(legacy_shift_exists(db, *e.shift_id)))
      return fail(e.date + " 指定的班別不存在，未儲存任何排班");
    // Asked for each day, since a weekly roster may cover only part of the month.
    if (!TRY(has_roster_on(db, user_no, e.date)))
      return fail("人員 #" + user_text + " 在 " + e.date + " 尚未指派週班表，未儲存任何排班");
  }
  // The lookup uses the spelling of format_ymd, so each day must be present in exactly that form,
  // the form in which the dates are stored and compared. Only the day number is advanced; the loop
  // ends before it could leave the month.
  for (web::CivilDate d = bounds.first; d.day <= bounds.last.day; ++d.day)
    if (!seen.contains(format_ymd(d))) return fail("月排班缺少 " + format_ymd(d) + "，未儲存任何排班");
  // Clears the month first because insert_person_day cannot overwrite. Both steps share the
  // transaction, so other connections never see an emptied month.
  TRY(db.run("DELETE FROM attendance_person_calendar WHERE user_no=?1 AND date>=?2 AND date<=?3",
             static_cast<std::int64_t>(user_no), first, last));
  for (const DayEntry& e : *entries)
    TRY(insert_person_day(db, user_no, e.date, e.kind, e.shift_id, core::trim(e.name), actor));
  const std::string n = std::to_string(entries->size());
  return audited_commit(db, tx, actor, "attendance_person_schedule_save_month",
                        "month=" + month + ";user_no=" + user_text + ";days=" + n, "saved",
                        "已儲存整月 " + n + " 天個人排班");
}

// One planned row of the copy; no shift means a rest day.
struct PlanEntry {
  std::uint32_t user_no;
  std::string date;
  std::optional<std::int64_t> shift_id;
};

}  // namespace

// Works in two phases: every person's source days are resolved into a plan, then the target month
// is cleared and the plan written. A person failing anywhere in the first phase stops the copy for
// everyone.
Result<std::string> copy_month_schedule(core::Db& db, std::optional<std::int64_t> actor, std::string_view user_nos,
                                        std::string_view source_month, std::string_view target_month) {
  const std::vector<std::uint32_t> people = TRY(parse_user_no_list(user_nos));
  const MonthBounds source = TRY(parse_month_bounds(source_month));
  const MonthBounds target = TRY(parse_month_bounds(target_month));
  // Months in year-month form compare correctly as text: "2026-01" is later than "2025-12".
  if (target_month <= source_month) return fail("複製目標月份必須晚於來源月份");
  if (format_ymd(target.first) <= today_ymd()) return fail("只能複製到尚未開始的未來月份，避免改寫考勤歷史");
  if (people.empty() || people.size() > kMaxPeople) return fail("請選擇 1～200 位人員，再執行複製");
  // A repeated number would plan the same person and date twice, and the second insert would fail
  // on its key; here it gets a clear message instead.
  if (std::set<std::uint32_t>(people.begin(), people.end()).size() != people.size())
    return fail("人員清單有重複項目，請重新選取");
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // Days are matched by their number, not by weekday, up to the shorter month's end. January to a
  // 28-day February copies 28 days and leaves out the 29th to 31st.
  const int copied_days = std::min(source.last.day, target.last.day);
  std::vector<PlanEntry> plan;
  plan.reserve(people.size() * static_cast<std::size_t>(copied_days));
  for (std::uint32_t user_no : people) {
    const std::string who = "人員 #" + std::to_string(user_no);
    if (!TRY(is_active_person(db, user_no))) return fail(who + " 不是在職人員，未複製任何資料");
    // Covers the entire target month, also the days past copied_days, which receive no personal
    // row and depend on the weekly roster.
    for (web::CivilDate d = target.first; d.day <= target.last.day; ++d.day)
      if (!TRY(has_roster_on(db, user_no, format_ymd(d))))
        return fail(who + " 在目標月份 " + std::string(target_month) + " 尚未指派完整週班表，未複製任何資料");
    for (int day = 1; day <= copied_days; ++day) {
      const web::CivilDate from{source.first.year, source.first.month, day};
      auto roster = TRY(find_roster_for_person(db, user_no, format_ymd(from)));
      if (!roster)
        return fail(who + " 在來源月份 " + std::string(source_month) + " 第 " + std::to_string(day) +
                    " 日沒有週班表，無法完整複製");
      // Takes the arrangement as resolved for that day, not just stored personal rows, so a day
      // that came from the weekly roster becomes a personal row in the target month.
      const RosterDay resolved = TRY(resolve_person_day(db, user_no, *roster, from));
      plan.push_back({user_no, format_ymd({target.first.year, target.first.month, day}), resolved.shift_id});
    }
  }
  const std::string first = format_ymd(target.first), last = format_ymd(target.last);
  // The delete spans the full target month, not only the copied days. From a 28-day February to
  // March, old personal rows of the 29th to 31st go too and nothing replaces them.
  for (std::uint32_t user_no : people)
    TRY(db.run("DELETE FROM attendance_person_calendar WHERE user_no=?1 AND date>=?2 AND date<=?3",
               static_cast<std::int64_t>(user_no), first, last));
  const std::string note = "複製自 " + std::string(source_month);
  // Each copied row carries the note naming the source month, in place of the name the source day
  // had.
  for (const PlanEntry& p : plan)
    TRY(insert_person_day(db, p.user_no, p.date, p.shift_id ? "shift" : "rest", p.shift_id, note, actor));
  const std::string per_person = std::to_string(copied_days);
  return audited_commit(db, tx, actor, "attendance_person_schedule_copy_month",
                        "source=" + std::string(source_month) + ";target=" + std::string(target_month) +
                            ";people=" + std::to_string(people.size()) + ";days_per_person=" + per_person,
                        "saved", "已複製上月排班：" + std::to_string(plan.size()) + " 個日期安排");
}

// The body is form-encoded and the people's entries travel as JSON text inside its "entries"
// field, so they are parsed twice: here as a form, then by read_person_day_entries.
Result<std::optional<web::HttpReply>> handle_person_schedule_save(web::RouteCall& call) {
  return edit_reply(save_person_schedule(call.db, web::parse_form_fields(call.request.body_text), actor_of(call)));
}

Result<std::optional<web::HttpReply>> handle_person_schedule_delete(web::RouteCall& call) {
  return edit_reply(delete_person_schedule(call.db, web::parse_form_fields(call.request.body_text), actor_of(call)));
}

Result<std::optional<web::HttpReply>> handle_person_schedule_save_month(web::RouteCall& call) {
  return edit_reply(save_month_schedule(call.db, web::parse_form_fields(call.request.body_text), actor_of(call)));
}

// copy_month_schedule takes plain values rather than the form, so its three fields are picked out
// here.
Result<std::optional<web::HttpReply>> handle_person_schedule_copy_month(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  return edit_reply(copy_month_schedule(call.db, actor_of(call), web::form_text(f, "user_nos"),
                                        web::form_text(f, "source_month"), web::form_text(f, "target_month")));
}

}  // namespace vorn::attendance
