/*
 * Builds the month matrix's JSON out of board rows that arrive as JSON text. handle_month_matrix
 * turns the query string into arguments and a failure into a 400; handle_attendance_month_matrix
 * then walks the boards date by date and parses each row. fold_cell picks the row's cell code and,
 * in the same pass, adds to the person's running totals, so a row must go through it exactly once.
 * The people are written out after the last date, when those totals are complete.
 */
#include "attendance/month_matrix.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "attendance/dates.h"
#include "attendance/day_board.h"
#include "core/json_value.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

using nlohmann::json;

// Index 0 is Sunday, the numbering of weekday_of that the weekend test (0 or 6) relies on too.
constexpr const char* kWeekdayChars[] = {"日", "一", "二", "三", "四", "五", "六"};

// One person's cells and running totals while the dates are walked. A date whose board has no row
// for the person adds no cell, so cells are matched to days by their "date", not by position.
struct PersonRow {
  std::uint32_t user_no = 0;
  std::string name;
  json cells = json::array();
  std::int64_t ok_days = 0, late_minutes = 0, early_minutes = 0, absent_days = 0, ot_minutes = 0, pending_count = 0;
  double leave_units = 0;
};

// A board row member of the expected kind, else zero or empty.
std::int64_t int_of(const json& row, const char* name) {
  // Unsigned values pass this test too, but a float such as 30.0 does not and reads as 0.
  const auto it = row.find(name);
  return it != row.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}
double number_of(const json& row, const char* name) {
  const auto it = row.find(name);
  // Integers and floats both pass here, so leave units of 1 and of 0.5 are both read.
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}
std::string text_of(const json& row, const char* name) {
  const auto it = row.find(name);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s == w) return true;
  return false;
}

// The cell code of a board row; a past or present day also counts into the person's totals.
std::string_view fold_cell(const json& row, bool future, PersonRow& p) {
  const std::string s = text_of(row, "status");
  const std::string t = text_of(row, "day_type");
  const std::int64_t late = int_of(row, "late_minutes"), early = int_of(row, "early_minutes");
  const std::int64_t ot = int_of(row, "overtime_approved_minutes"), worked = int_of(row, "observed_minutes");
  const double units = number_of(row, "leave_approved_units");
  // Approved units alone make a leave day, even a part of one, whatever the status says.
  const bool leave = s == "請假" || units > 0;
  const bool rest_status = is_any(s, {"休息日", "國定假日", "休假"});
  // Returns before any total is touched: a coming day gets a code but adds nothing, not even its
  // approved leave.
  if (future) {
    if (leave) return "leave";
    if (rest_status || is_any(t, {"休息日", "國定假日"})) return "rest";
    if (s == "未排班") return "unassigned";
    return "future";
  }
  // Added before the code is chosen, so overtime, pending requests and leave units count whichever
  // branch returns below.
  p.ot_minutes += ot;
  p.pending_count += int_of(row, "pending_corrections") + int_of(row, "overtime_pending") + int_of(row, "leave_pending");
  p.leave_units += units;
  // Leave wins over absent and late. With 0.5 units and 20 late minutes the day is "leave":
  // leave_units grows by 0.5, while late_minutes and ok_days stay as they were.
  if (leave) return "leave";
  if (is_any(s, {"未打卡", "缺上班卡", "缺下班卡", "班別待確認"})) {
    ++p.absent_days;
    return "absent";
  }
  // Either the minutes or the word within the status is enough. A late day is still an attended
  // one, so it counts in ok_days as well.
  if (late > 0 || early > 0 || s.find("遲到") != std::string::npos || s.find("早退") != std::string::npos) {
    ++p.ok_days;
    p.late_minutes += late;
    p.early_minutes += early;
    return "late";
  }
  // Tested before the rest checks, so a rest day with approved overtime shows as "ot" and counts
  // as attended.
  if (ot > 0) {
    ++p.ok_days;
    return "ot";
  }
  if (rest_status) return "rest";
  // A rest day known by its type alone must have no observed minutes; with 120 worked it can fall
  // through to "ok" and count in ok_days.
  if (is_any(t, {"休息日", "國定假日", "rest", "rest_day", "holiday"}) && worked == 0) return "rest";
  if (s == "未排班") return "unassigned";
  // "ok" is also the fallback code: a status not listed here, with nothing worked, gets it without
  // adding to ok_days.
  if (worked > 0 || is_any(s, {"正常", "已打卡", "進行中"})) ++p.ok_days;
  return "ok";
}

}  // namespace

Result<std::string> handle_attendance_month_matrix(core::Db& db, std::string_view month, std::string_view q,
                                                   std::uint64_t page) {
  const MonthBounds bounds = TRY(parse_month_bounds(month));
  const std::string today = today_ymd();
  if (page == 0) page = 1;
  // Each date's board page, as the board of the date shows it with the filter "all": only the page's people are
  // evaluated.
  const std::vector<DayBoardPage> boards = TRY(day_board_pages(db, bounds.first, bounds.last, q, page));
  json days = json::array();
  std::unordered_map<std::uint32_t, PersonRow> people;
  // The map has no order of its own; this keeps people in the order they first appear on the
  // boards.
  std::vector<std::uint32_t> order;
  std::int64_t total = 0;
  const std::int64_t page_size = static_cast<std::int64_t>(kDayBoardPageSize);
  web::CivilDate d = bounds.first;
  for (std::size_t at = 0; at < boards.size(); ++at) {
    // boards[0] belongs to the first of the month, so the date moves on only from the second
    // board; index and date must stay in step.
    if (at > 0) {
      auto next = add_days(d, 1);
      if (!next) return fail("月份日期超出範圍");
      d = *next;
    }
    const std::string date = format_ymd(d);
    const int weekday = weekday_of(d);
    days.push_back({{"date", date},
                    {"day", d.day},
                    {"weekday", kWeekdayChars[weekday]},
                    {"weekend", weekday == 0 || weekday == 6},
                    {"future", date > today}});
    // Overwritten on each date, not summed: the reply carries the last board's total.
    total = static_cast<std::int64_t>(boards[at].total);
    for (const std::string& text : boards[at].rows) {
      json row;
      try {
        row = json::parse(text);
      } catch (const json::exception& e) {
        return fail(std::string("月矩陣解析失敗: ") + e.what());
      }
      const auto no = row.find("user_no");
      // A row without an unsigned user number that fits 32 bits is left out, with no cell and no
      // totals. The kind is tested first because get would throw on a string.
      if (no == row.end() || !no->is_number_unsigned() || no->get<std::uint64_t>() > UINT32_MAX) continue;
      const auto user_no = no->get<std::uint32_t>();
      auto [it, added] = people.try_emplace(user_no);
      PersonRow& p = it->second;
      if (added) {
        p.user_no = user_no;
        p.name = text_of(row, "name");
        order.push_back(user_no);
      }
      const std::string_view code = fold_cell(row, date > today, p);
      p.cells.push_back({{"date", date},
                         {"code", code},
                         {"status", text_of(row, "status")},
                         {"late", int_of(row, "late_minutes")},
                         {"early", int_of(row, "early_minutes")},
                         {"ot", int_of(row, "overtime_approved_minutes")},
                         {"worked", int_of(row, "observed_minutes")},
                         {"leave_units", number_of(row, "leave_approved_units")},
                         {"leave_label", text_of(row, "leave_label")},
                         {"pending", int_of(row, "pending_corrections") + int_of(row, "overtime_pending") +
                                             int_of(row, "leave_pending") >
                                         0},
                         {"first", text_of(row, "first")},
                         {"last", text_of(row, "last")}});
    }
  }
  json list = json::array();
  for (std::uint32_t no : order) {
    // Every number in order was added together with its map entry, so this lookup never creates an
    // empty person.
    PersonRow& p = people[no];
    // The cells are moved out, so each person can be written only once. Leave units are rounded to
    // two decimals here, after summing, which turns a sum like 0.30000000000000004 into 0.3.
    list.push_back({{"user_no", p.user_no},
                    {"name", p.name},
                    {"days", std::move(p.cells)},
                    {"summary",
                     {{"ok_days", p.ok_days},
                      {"late_minutes", p.late_minutes},
                      {"early_minutes", p.early_minutes},
                      {"absent_days", p.absent_days},
                      {"ot_minutes", p.ot_minutes},
                      {"pending_count", p.pending_count},
                      {"leave_units", std::round(p.leave_units * 100.0) / 100.0}}}});
  }
  json out = {{"ok", true},          {"month", std::string(month)}, {"page", page},          {"page_size", page_size},
              {"total", total},      {"days", std::move(days)},    {"people", std::move(list)}};
  return core::write_value_json(out);
}

Result<std::optional<web::HttpReply>> handle_month_matrix(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto reply = handle_attendance_month_matrix(call.db, web::form_text(f, "month"), web::form_text(f, "q"),
                                              web::form_u64_or(f, "page", 1));
  if (!reply) return std::optional<web::HttpReply>(web::json_msg_reply("400 Bad Request", false, reply.error().message));
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(*reply)});
}

}  // namespace vorn::attendance
