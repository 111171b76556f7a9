/*
 * Answers the holiday screen: reads the dates with the attendance calendar, changes both together,
 * and writes the table to controllers. Saving and deleting parse all dates first and open an
 * immediate transaction only when each one is valid, so a bad date costs no write. Inside it the
 * holiday dates change first, then the calendar, and the calendar only for dates after today.
 * Applying is a separate request that loads the table from the database, so it sends what earlier
 * saves committed. Failures in these three become a 200 reply with ok false.
 */
#include "access/holiday_routes.h"

#include <fmt/format.h>

#include "access/config_apply.h"
#include "access/holidays.h"
#include "access/holidays_national.h"
#include "attendance/calendar_exceptions.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "core/text.h"

namespace vorn::access {

namespace {

constexpr std::string_view kKindText = "日期類型無效；未儲存";
constexpr std::string_view kShiftIdText = "班別 ID 格式不正確";
constexpr std::string_view kSaveDateText = "日期格式不正確；未儲存";
constexpr std::string_view kDeleteDateText = "日期格式不正確；未變更";
constexpr std::string_view kNothingText = "沒有要儲存的日期";
constexpr std::string_view kTooManyText = "一次最多 800 天；未儲存";
constexpr std::string_view kStoredText = "已儲存在電腦";
constexpr std::string_view kTableWrittenText = "假日表已下載並讀回核對";
constexpr std::size_t kMaxEntries = 800;
constexpr std::size_t kNameChars = 40;

struct SaveEntry {
  CivilDate date;
  // Unset when the line has no tab, and an empty string when a tab is followed by nothing; the
  // holiday store receives the difference.
  std::optional<std::string> name;
};

// The items text, line by line: blank lines skipped; "date" or "date<TAB>name" (the name trimmed and cut to 40
// characters). The first line whose date fails the date rule refuses the whole request.
Result<std::vector<SaveEntry>> read_items(std::string_view items) {
  std::vector<SaveEntry> entries;
  for (std::string_view line : core::split(items, '\n')) {
    // Lines may end in CR LF. The date part is not trimmed before parsing, so the CR has to go
    // here.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (core::trim(line).empty()) continue;
    SaveEntry e;
    std::string_view date_text = line;
    if (auto tab = line.find('\t'); tab != std::string_view::npos) {
      date_text = line.substr(0, tab);
      e.name = core::first_chars(core::trim(line.substr(tab + 1)), kNameChars);
    }
    auto date = parse_ymd_date(date_text);
    if (!date) return fail(std::string(kSaveDateText));
    e.date = *date;
    entries.push_back(std::move(e));
  }
  return entries;
}

// The rows of attendance_calendar by date, as many as could be read: a failed read leaves the list short but
// does not fail the page.
std::string calendar_rows_json(core::Db& db) {
  std::string out;
  auto stmt = db.prepare("SELECT date,kind,shift_id,name FROM attendance_calendar ORDER BY date");
  if (!stmt) return "[]";
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    if (!out.empty()) out += ',';
    out += "{\"date\":\"" + core::json_escape(stmt->text(0)) + "\",\"kind\":\"" + core::json_escape(stmt->text(1)) +
           "\",\"shift_id\":" + (stmt->is_null(2) ? std::string("null") : std::to_string(stmt->int64(2))) +
           ",\"name\":\"" + core::json_escape(stmt->text(3)) + "\"}";
  }
  return "[" + out + "]";
}

// Goes through sys_days so that month and year borders come out right: 1 March 2024 gives 29
// February 2024. The input must be a real date.
CivilDate day_before(const CivilDate& d) {
  const std::chrono::sys_days day{std::chrono::year(d.year) / d.month / d.day};
  const std::chrono::year_month_day before{day - std::chrono::days(1)};
  return {static_cast<int>(before.year()), static_cast<int>(static_cast<unsigned>(before.month())),
          static_cast<int>(static_cast<unsigned>(before.day()))};
}

// Failing to read the holidays fails the page, while calendar rows that cannot be read only
// shorten their list.
Result<std::string> holidays_page(core::Db& db) {
  const CivilDate today = local_today();
  const std::string dates = TRY(list_holiday_dates(db));
  const auto [first, end] = holiday_window(today);
  const std::size_t count = TRY(holidays_in_window(db, today)).size();
  std::string years;
  // Written out bare, as in "2025, 2026", because the format string below supplies the brackets.
  for (int y : builtin_national_years()) {
    if (!years.empty()) years += ", ";
    years += std::to_string(y);
  }
  // The window's end is exclusive, so the last day shown is the one before it. For an empty
  // window, where end equals first, both bounds show first instead of a range running backwards.
  // Doubled braces in the format are literal JSON braces.
  return fmt::format(
      R"({{"ok":true,"today":"{}","dates":{},"attendance_calendar":{},"window":{{"from":"{}","to":"{}","count":{}}},)"
      R"("cap":{{"e":{},"h":{}}},"national_years":[{}]}})",
      ymd_text(today), dates, calendar_rows_json(db), ymd_text(first), ymd_text(end == first ? first : day_before(end)),
      count, kHolidayCap, kHolidayCap, years);
}

}  // namespace

std::string holidays_page_json(core::Db& db) {
  auto page = holidays_page(db);
  return page ? *page : web::json_ok_msg(false, page.error().message);
}

RouteReply handle_holidays(web::RouteCall& call) { return json_text_reply(holidays_page_json(call.db)); }

// The kind steers two stores. "holiday" adds access holidays and touches the calendar only if
// sync_attendance is "1"; "workday" removes access holidays; "rest" and "shift" leave them alone.
// The last three write the calendar whatever sync_attendance says.
RouteReply handle_holiday_save(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  // Only an absent field defaults to holiday; one sent empty is refused.
  const std::string kind = f.contains("kind") ? std::string(core::trim(web::form_text(f, "kind"))) : "holiday";
  if (kind != "holiday" && kind != "workday" && kind != "rest" && kind != "shift") return msg_reply(false, kKindText);
  const bool sync_attendance = web::form_text(f, "sync_attendance") == "1";
  std::optional<std::int64_t> shift_id;
  if (const std::string text(core::trim(web::form_text(f, "shift_id"))); !text.empty()) {
    auto id = core::parse_int<std::int64_t>(text);
    if (!id) return msg_reply(false, kShiftIdText);
    shift_id = *id;
  }
  auto entries = read_items(web::form_text(f, "items"));
  if (!entries) return msg_reply(false, entries.error().message);
  if (entries->empty()) return msg_reply(false, kNothingText);
  // Counts lines, so a date given twice counts twice; 800 lines pass and 801 are refused.
  if (entries->size() > kMaxEntries) return msg_reply(false, kTooManyText);

  // Taken once before the loop, so that all entries are judged against the same day even if
  // midnight passes.
  const std::string today = ymd_text(local_today());
  std::size_t skipped = 0;
  // One immediate transaction: the calendar checks read (shifts, today's rule) before anything is written, and
  // a refused calendar entry leaves the holidays unchanged too.
  auto saved = [&]() -> Result<void> {
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    if (kind == "holiday") {
      std::vector<HolidayEntry> rows;
      for (const SaveEntry& e : *entries) rows.push_back({ymd_text(e.date), e.name});
      TRY(save_holiday_dates(call.db, rows));
    } else if (kind == "workday") {
      // A make-up workday is never an access holiday.
      std::vector<std::string> dates;
      for (const SaveEntry& e : *entries) dates.push_back(ymd_text(e.date));
      TRY(delete_holiday_dates(call.db, dates));
    }
    if (sync_attendance || kind != "holiday") {
      for (const SaveEntry& e : *entries) {
        const std::string date = ymd_text(e.date);
        // Compares as text, which relies on ymd_text giving fixed-width year-month-day strings.
        // Saving yesterday, today and tomorrow as synced holidays stores all three for access,
        // writes one calendar entry and counts two as skipped.
        if (date <= today) {
          ++skipped;
          continue;
        }
        // An error here leaves without committing, which also takes back the holiday changes made
        // above.
        TRY(attendance::save_calendar_exception(call.db, date, kind, shift_id, e.name.value_or("")));
      }
    }
    return tx.commit();
  }();
  if (!saved) return msg_reply(false, saved.error().message);
  if (skipped == 0) return msg_reply(true, kStoredText);
  return msg_reply(true, fmt::format("已儲存（{} 天為今日或過去日期，僅保留門禁設定、未改寫考勤歷史）", skipped));
}

// Removes the dates from the access holidays in any case, past ones included; the calendar follows
// only when sync_attendance is "1".
RouteReply handle_holiday_delete(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const bool sync_attendance = web::form_text(f, "sync_attendance") == "1";
  std::vector<std::string> dates;
  const std::string field = web::form_text(f, "dates");
  for (std::string_view piece : core::split(field, ',')) {
    piece = core::trim(piece);
    if (piece.empty()) continue;
    auto date = parse_ymd_date(piece);
    if (!date) return msg_reply(false, kDeleteDateText);
    // Rewritten in the ymd_text form, so the comparison with today and both deletes work on the
    // same spelling.
    dates.push_back(ymd_text(*date));
  }
  const std::string today = ymd_text(local_today());
  auto removed = [&]() -> Result<void> {
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    TRY(delete_holiday_dates(call.db, dates));
    if (sync_attendance) {
      for (const std::string& date : dates) {
        if (date <= today) continue;
        // A refusal (no exception on that date) is passed over; a database error undoes the whole request.
        auto deleted = attendance::delete_calendar_exception(call.db, date);
        if (!deleted && deleted.error().code != 0) return std::unexpected(deleted.error());
      }
    }
    return tx.commit();
  }();
  if (!removed) return msg_reply(false, removed.error().message);
  return msg_reply(true, kStoredText);
}

// The table is loaded in a read transaction that ends before the first controller is contacted, so
// slow devices do not hold it open. All targets then receive that same table, even if a holiday
// changes meanwhile.
RouteReply handle_holiday_apply(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const ApplyRequest request = read_apply_request(f);
  if (auto refusal = missing_token(request)) return msg_reply(false, *refusal);
  auto table = read_apply_input(call.db, request, [&] { return device_holiday_table(call.db); });
  if (!table) return msg_reply(false, table.error().message);
  const std::vector<ApplyTarget> targets = apply_targets(call, request.device);
  // Needed before writing: with no targets the report below would claim success.
  if (targets.empty()) return msg_reply(false, kNoTargetText);
  return json_text_reply(write_each_target(
      targets,
      [&](const ApplyTarget& t) -> std::variant<controller::WriteCheck, std::string_view> {
        // H-series controllers take a different write call from the rest; both outcomes reach the
        // report as a WriteCheck or a reason.
        return t.h_series ? controller::write_holidays_verified(t.address, t.node, *table)
                          : controller::write_holiday_table(t.address, t.node, *table);
      },
      kTableWrittenText));
}

RouteReply handle_national_holidays(web::RouteCall& call) {
  return json_text_reply(national_holidays_reply(web::parse_form_fields(call.request.query), national_sources()));
}

}  // namespace vorn::access
