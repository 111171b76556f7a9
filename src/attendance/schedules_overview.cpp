// GET /api/attendance/schedules: everything of the weekly roster model for the roster screens in one reply. It
// only reads, list after list on the one connection; the first failing read fails the whole reply.
#include "attendance/dates.h"
#include "attendance/roster_model.h"
#include "attendance/roster_routes.h"
#include "web/reply.h"

namespace vorn::attendance {

namespace {

// The list text must already hold its opening bracket: an empty string has no last character to
// look at. Items end in a closing brace, so a trailing '[' means that nothing has been added yet.
void join(std::string& out, const std::string& item) {
  if (out.back() != '[') out += ',';
  out += item;
}

// The ids are collected first and the inner block ends the statement before load_shift_row uses
// the same connection. Each row's text is spliced in as finished JSON, not quoted again.
Result<std::string> shift_list(core::Db& db) {
  std::vector<std::int64_t> ids;
  {
    auto stmt = TRY(db.prepare("SELECT id FROM attendance_shifts ORDER BY name COLLATE NOCASE,id"));
    while (TRY(stmt.step())) ids.push_back(stmt.int64(0));
  }
  std::string out = "[";
  for (std::int64_t id : ids) join(out, TRY(load_shift_row(db, id)));
  return out + "]";
}

Result<std::string> roster_list(core::Db& db) {
  std::vector<std::pair<std::int64_t, std::string>> rosters;
  {
    auto stmt = TRY(db.prepare("SELECT id,name FROM attendance_rosters ORDER BY name COLLATE NOCASE,id"));
    while (TRY(stmt.step())) rosters.emplace_back(stmt.int64(0), stmt.text(1));
  }
  std::string out = "[";
  for (const auto& [id, name] : rosters) {
    std::string days = "[";
    // Every roster gets seven day entries, whether or not the table has a row for the weekday. One
    // roster therefore takes 7 day queries and 14 load_shift_row calls.
    for (int weekday = 0; weekday < 7; ++weekday) {
      std::optional<std::int64_t> work, holiday;
      // These defaults stand when the weekday has no row: no shifts and the holiday mode "same".
      // The block around the query ends its statement before the shifts are loaded.
      std::string mode = "same";
      {
        auto stmt = TRY(db.prepare(
            "SELECT workday_shift_id,holiday_mode,holiday_shift_id FROM attendance_roster_days "
            "WHERE roster_id=?1 AND weekday=?2"));
        TRY(stmt.bind_all(id, weekday));
        if (TRY(stmt.step())) {
          work = stmt.opt_int64(0);
          mode = stmt.text(1);
          holiday = stmt.opt_int64(2);
        }
      }
      join(days, "{\"weekday\":" + std::to_string(weekday) + ",\"workday\":" + TRY(load_shift_row(db, work)) +
                     ",\"holiday_mode\":\"" + mode + "\",\"holiday\":" + TRY(load_shift_row(db, holiday)) + "}");
    }
    join(out, "{\"id\":" + std::to_string(id) + ",\"name\":" + web::json_quoted(name) + ",\"days\":" + days + "]}");
  }
  return out + "]";
}

Result<std::string> assignment_list(core::Db& db) {
  // The inner joins drop assignments whose person identity is retired or has no users row. The
  // newest start comes first, and an assignment without an end date is sent with a null ends_on.
  // The rows can be written straight from the open statement because no further query runs inside
  // the loop.
  auto stmt = TRY(db.prepare(
      "SELECT a.id,u.user_no,u.name,a.roster_id,r.name,a.starts_on,a.ends_on FROM attendance_assignments a "
      "JOIN person_identity p ON p.id=a.person_id AND p.retired_at IS NULL JOIN users u ON u.user_no=p.user_no "
      "JOIN attendance_rosters r ON r.id=a.roster_id ORDER BY a.starts_on DESC,u.user_no ASC,a.id"));
  std::string out = "[";
  while (TRY(stmt.step()))
    join(out, "{\"id\":" + std::to_string(stmt.int64(0)) + ",\"user_no\":" + std::to_string(stmt.int64(1)) +
                  ",\"name\":" + web::json_quoted(stmt.text(2)) + ",\"roster_id\":" + std::to_string(stmt.int64(3)) +
                  ",\"roster_name\":" + web::json_quoted(stmt.text(4)) + ",\"starts_on\":" + web::json_quoted(stmt.text(5)) +
                  ",\"ends_on\":" + (stmt.is_null(6) ? std::string("null") : web::json_quoted(stmt.text(6))) + "}");
  return out + "]";
}

Result<std::string> calendar_list(core::Db& db) {
  struct Row {
    std::string date, kind, name;
    std::optional<std::int64_t> shift;
  };
  std::vector<Row> rows;
  {
    // The limit works from the latest date backwards, future days included, so with 130 entries
    // the 10 oldest are missing from the reply. The struct keeps its texts together, which is why
    // column 3 is read ahead of column 2.
    auto stmt = TRY(db.prepare("SELECT date,kind,shift_id,name FROM attendance_calendar ORDER BY date DESC LIMIT 120"));
    while (TRY(stmt.step())) rows.push_back({stmt.text(0), stmt.text(1), stmt.text(3), stmt.opt_int64(2)});
  }
  std::string out = "[";
  for (const Row& r : rows)
    join(out, "{\"date\":" + web::json_quoted(r.date) + ",\"kind\":\"" + r.kind + "\",\"shift\":" +
                  TRY(load_shift_row(db, r.shift)) + ",\"name\":" + web::json_quoted(r.name) + "}");
  return out + "]";
}

Result<std::string> person_calendar_list(core::Db& db) {
  struct Row {
    std::int64_t user_no;
    std::string date, kind, name;
    std::optional<std::int64_t> shift;
  };
  std::vector<Row> rows;
  {
    // Past days are left out, today is included. The ascending order makes the 2000-row limit cut
    // the dates furthest ahead, and user_no settles the order within a date.
    auto stmt = TRY(db.prepare(
        "SELECT user_no,date,kind,shift_id,name FROM attendance_person_calendar WHERE date>=?1 "
        "ORDER BY date,user_no LIMIT 2000"));
    TRY(stmt.bind(1, today_ymd()));
    while (TRY(stmt.step()))
      rows.push_back({stmt.int64(0), stmt.text(1), stmt.text(2), stmt.text(4), stmt.opt_int64(3)});
  }
  std::string out = "[";
  for (const Row& r : rows)
    join(out, "{\"user_no\":" + std::to_string(r.user_no) + ",\"date\":" + web::json_quoted(r.date) + ",\"kind\":\"" + r.kind +
                  "\",\"shift\":" + TRY(load_shift_row(db, r.shift)) + ",\"name\":" + web::json_quoted(r.name) + "}");
  return out + "]";
}

Result<std::string> people_list(core::Db& db) {
  // Takes every users row without looking at employment or retired identities, so it can name
  // people who have no assignment in this reply.
  auto stmt = TRY(db.prepare("SELECT user_no,name FROM users ORDER BY user_no"));
  std::string out = "[";
  while (TRY(stmt.step()))
    join(out, "{\"user_no\":" + std::to_string(stmt.int64(0)) + ",\"name\":" + web::json_quoted(stmt.text(1)) + "}");
  return out + "]";
}

}  // namespace

Result<std::string> schedules_overview(core::Db& db, HolidayListReader holiday_list) {
  std::string out = "{\"ok\":true,\"shifts\":" + TRY(shift_list(db));
  out += ",\"rosters\":" + TRY(roster_list(db));
  out += ",\"assignments\":" + TRY(assignment_list(db));
  out += ",\"calendar\":" + TRY(calendar_list(db));
  out += ",\"person_calendar\":" + TRY(person_calendar_list(db));
  out += ",\"users\":" + TRY(people_list(db));
  // The holiday list's own array text, its items spliced in unchanged.
  const std::string holidays = TRY(holiday_list(db));
  // Dropping the first and last characters removes the brackets, so "[]" leaves nothing and yields
  // an empty list. The reader's text must therefore begin with '[' and end with ']' with no blanks
  // around them.
  out += ",\"recurring_holidays\":[" + holidays.substr(1, holidays.size() - 2) + "]}";
  return out;
}

// The result is passed on with its error still inside, so a failed list also ends in a reply and
// this function returns no error of its own.
Result<std::optional<web::HttpReply>> handle_schedules(web::RouteCall& call, HolidayListReader holidays) {
  return std::optional<web::HttpReply>(web::json_reply_or_500(schedules_overview(call.db, holidays)));
}

}  // namespace vorn::attendance
