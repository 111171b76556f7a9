/*
 * Answers requests about attendance days with JSON: the day board, the signed-in person's own row
 * on it, a preview of a roster's coming days and one person's month. Each handler parses the query
 * into form fields, calls a builder that gives reply text or an error, and wraps either one as an
 * HTTP reply. The two schedule builders here append one object per day to a string, so an error on
 * any day discards the whole text instead of sending half a list.
 */
#include "attendance/day_routes.h"

#include <fmt/format.h>

#include "attendance/dates.h"
#include "attendance/day_board.h"
#include "attendance/roster_model.h"
#include "core/json_text.h"
#include "core/parse.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply json_reply(std::string_view status, std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{std::string(status), "application/json", std::move(body)});
}

// Null means the field was not sent, which callers tell apart from a field sent empty. The pointer
// is into `f` and lasts no longer than it.
const std::string* field(const web::FormFields& f, const char* name) {
  const auto it = f.find(name);
  return it == f.end() ? nullptr : &it->second;
}

// Keeps an empty "rows" beside the message, so a page that walks the rows finds a list on failure
// too.
std::string board_failure(std::string_view msg) {
  return "{\"ok\":false,\"msg\":\"" + core::json_escape(msg) + "\",\"rows\":[]}";
}

// The date field as given when present (even empty), else the current work date.
std::string date_field(core::Db& db, const web::FormFields& f) {
  const std::string* date = field(f, "date");
  return date ? *date : default_work_date(db);
}

// Indexed by weekday_of, so the order must stay Sunday first.
constexpr std::string_view kWeekdays[] = {"週日", "週一", "週二", "週三", "週四", "週五", "週六"};

std::string_view weekday_name(const web::CivilDate& d) { return kWeekdays[weekday_of(d)]; }

}  // namespace

// An error from current_work_date, such as an unreadable cut-off, is dropped here and the calendar
// date is used instead.
std::string default_work_date(core::Db& db) {
  auto date = current_work_date(db);
  return date ? *date : today_ymd();
}

Result<std::string> roster_preview(core::Db& db, const web::FormFields& f) {
  const std::string* id_text = field(f, "roster_id");
  const auto roster_id = core::parse_int<std::int64_t>(id_text ? *id_text : "");
  if (!roster_id) return fail("請選擇班表");
  const std::string* from_text = field(f, "from");
  // Unlike date_field, an empty value counts as missing here, and the default is the calendar day,
  // not the work date.
  const std::string from_field = from_text && !from_text->empty() ? *from_text : today_ymd();
  std::uint8_t days = 14;
  if (const std::string* d = field(f, "days"); d && !d->empty()) {
    const auto n = core::parse_int<std::uint8_t>(*d);
    if (!n) return fail("預覽天數無效");
    days = *n;
  }
  const web::CivilDate from = TRY(parse_ymd(from_field));
  // Bounds the loop below, which reads the database for each day; 0 and 63 parse above and are
  // refused here.
  if (days < 1 || days > 62) return fail("預覽天數請設定 1～62 天");
  const auto name = TRY(db.query_text("SELECT name FROM attendance_rosters WHERE id=?1", *roster_id));
  if (!name) return fail("找不到班表");
  std::string out = "{\"ok\":true,\"roster_id\":" + std::to_string(*roster_id) + ",\"roster_name\":\"" +
                    core::json_escape(*name) + "\",\"from\":\"" + format_ymd(from) + "\",\"days\":[";
  for (int i = 0; i < days; ++i) {
    // Counts from 0, so `from` is the first day shown: 14 days from the 1st end on the 14th.
    auto date = add_days(from, i);
    if (!date) return fail("日期超出可預覽範圍");
    const RosterDay day = TRY(resolve_roster_day(db, *roster_id, *date));
    // Goes into the reply unquoted and unescaped, so it must already be a JSON value.
    const std::string shift = TRY(load_shift_row(db, day.shift_id));
    if (i) out += ',';
    out += "{\"date\":\"" + format_ymd(*date) + "\",\"weekday\":\"" + std::string(weekday_name(*date)) +
           "\",\"day_type\":\"" + core::json_escape(day.label) + "\",\"source\":\"" + core::json_escape(day.source) +
           "\",\"shift\":" + shift + "}";
  }
  return out + "]}";
}

Result<std::string> person_schedule_month(core::Db& db, const web::FormFields& f) {
  const std::string* user_text = field(f, "user_no");
  const auto user_no = core::parse_int<std::uint32_t>(user_text ? *user_text : "");
  if (!user_no) return fail("人員編號無效");
  const std::string month = web::form_text(f, "month");
  const MonthBounds bounds = TRY(parse_month_bounds(month));
  if (!TRY(is_active_person(db, *user_no))) return fail("找不到在職人員");
  std::string out = "{\"ok\":true,\"month\":\"" + core::json_escape(month) + "\",\"user_no\":" +
                    std::to_string(*user_no) + ",\"days\":[";
  web::CivilDate date = bounds.first;
  for (bool first = true;; first = false) {
    const std::string ymd = format_ymd(date);
    // Looked up for each date, since the assigned roster may differ within the month; one date
    // without a roster fails the whole month.
    const auto roster = TRY(find_roster_for_person(db, *user_no, ymd));
    if (!roster) return fail("人員 #" + std::to_string(*user_no) + " 在 " + ymd + " 尚未指派週班表");
    const RosterDay day = TRY(resolve_person_day(db, *user_no, *roster, date));
    std::optional<std::string> entry_kind;
    std::string entry_name;
    {
      auto stmt = TRY(db.prepare("SELECT kind,name FROM attendance_person_calendar WHERE user_no=?1 AND date=?2"));
      TRY(stmt.bind_all(static_cast<std::int64_t>(*user_no), ymd));
      if (TRY(stmt.step())) {
        entry_kind = stmt.text(0);
        entry_name = stmt.text(1);
      }
    }
    // A personal calendar entry decides the kind even when the day has a shift; the shift, label
    // and source still come from the resolved day.
    const std::string kind = entry_kind ? *entry_kind : day.shift_id ? "shift" : "rest";
    const std::string shift = TRY(load_shift_row(db, day.shift_id));
    if (!first) out += ',';
    out += "{\"date\":\"" + ymd + "\",\"kind\":\"" + core::json_escape(kind) + "\",\"shift\":" + shift +
           ",\"label\":\"" + core::json_escape(day.label) + "\",\"source\":\"" + core::json_escape(day.source) +
           "\",\"name\":\"" + core::json_escape(entry_name) + "\"}";
    // Tested after the day is written, so the last day is included, and before stepping on, so no
    // date past the month is ever needed.
    if (date == bounds.last) break;
    auto next = add_days(date, 1);
    if (!next) return fail(std::string(kDateRangeText));
    date = *next;
  }
  return out + "]}";
}

// A failed board is still sent as 200, with "ok":false in the body. A page that does not parse
// leaves page 1.
Reply handle_attendance_day(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const std::string date = date_field(call.db, f);
  const std::string* page_text = field(f, "page");
  std::uint64_t page = 1;
  if (page_text)
    if (auto n = core::parse_int<std::uint64_t>(*page_text)) page = *n;
  auto board = day_board(call.db, date, web::form_text(f, "q"), web::form_text_or(f, "filter", "all"), page);
  return json_reply("200 OK", board ? std::move(*board) : board_failure(board.error().message));
}

// The person comes from the session and the query supplies the date alone, so a search, filter or
// page sent along has no effect. Unlike the board handler, failures here carry a 403 or 400
// status.
Reply handle_attendance_self(web::RouteCall& call) {
  if (!call.session || !call.session->person_user_no)
    return std::optional<web::HttpReply>(web::json_msg_reply("403 Forbidden", false, "此帳號尚未綁定員工"));
  const std::uint32_t user_no = *call.session->person_user_no;
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const std::string date = date_field(call.db, f);
  auto active = is_active_person(call.db, user_no);
  if (!active) return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, active.error().message));
  if (!*active)
    return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, "此員工帳號目前無法使用"));
  // The "#" form matches that user number alone: user 12 searches "#12", which does not also find
  // 120.
  auto board = day_board(call.db, date, fmt::format("#{}", user_no), "all", 1);
  if (!board) return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, board.error().message));
  return json_reply("200 OK", std::move(*board));
}

Reply handle_roster_preview(web::RouteCall& call) {
  auto reply = roster_preview(call.db, web::parse_form_fields(call.request.query));
  return json_reply("200 OK", reply ? std::move(*reply) : web::json_ok_msg(false, reply.error().message));
}

Reply handle_person_schedule_month(web::RouteCall& call) {
  auto reply = person_schedule_month(call.db, web::parse_form_fields(call.request.query));
  return json_reply("200 OK", reply ? std::move(*reply) : web::json_ok_msg(false, reply.error().message));
}

}  // namespace vorn::attendance
