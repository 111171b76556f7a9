// The role-based members of the start page. Every block reads builders that other screens already answer with,
// parses their JSON back and copies what the start page shows; a builder that fails (or answers text that is not
// JSON) only leaves its block out.
#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "attendance/dates.h"
#include "attendance/day_board.h"
#include "attendance/request_lists.h"
#include "attendance/self_views.h"
#include "backup/backup_schedule.h"
#include "cloud/cloud_state.h"
#include "cloud/update_check.h"
#include "controller/rooms.h"
#include "dashboard/overview.h"
#include "dashboard/todos.h"
#include "web/modules.h"
#include "web/permissions.h"
#include "web/reply.h"

namespace vorn::dashboard {

namespace {

using nlohmann::json;

// The value of a builder, or none when it failed or its text was not JSON.
std::optional<json> source(const Result<std::string>& text) {
  // The failed result goes in as it is, so a builder's error and an unparsable text both come out
  // as none and callers test just one thing.
  auto value = parse_reply_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Returns a copy, and null when the value is no object or lacks the name, so lookups can be
// chained: text_member(member_or_null(row, "shift"), "name") gives "" for a row without a shift
// instead of throwing.
json member_or_null(const json& from, const char* name) {
  if (!from.is_object()) return nullptr;
  auto it = from.find(name);
  return it == from.end() ? json(nullptr) : *it;
}

// A missing member, a null and a number all read as "", which callers take as absent.
std::string text_member(const json& from, const char* name) {
  if (!from.is_object()) return "";
  auto it = from.find(name);
  return it != from.end() && it->is_string() ? it->get<std::string>() : "";
}

// Returns a reference into from, or to one shared empty array. The value passed in must therefore
// outlive the loop over the result; never pass a temporary.
const json& array_member(const json& from, const char* name) {
  static const json empty = json::array();
  if (!from.is_object()) return empty;
  auto it = from.find(name);
  return it != from.end() && it->is_array() ? *it : empty;
}

// Each requested name appears in the result, as null where the source lacks it, so the page gets a
// fixed set of keys.
json copied(const json& from, std::initializer_list<const char*> names) {
  json out = json::object();
  for (const char* n : names) out[n] = member_or_null(from, n);
  return out;
}

// Reads the first four characters: "2025-03-05" gives 2025. A shorter text, or one with a
// non-digit among the four, gives the fallback 2026.
std::int32_t year_of(std::string_view work_date) {
  std::int32_t year = 0;
  if (work_date.size() < 4) return 2026;
  auto [end, ec] = std::from_chars(work_date.data(), work_date.data() + 4, year);
  return ec == std::errc() && end == work_date.data() + 4 ? year : 2026;
}

// The employee's own day, month, leave balances, request shortcuts and request progress.
void employee_block(core::Db& db, std::uint32_t user_no, const std::string& work_date, json& out) {
  // The switch governs only today's row and the month summary; balances, shortcuts and requests
  // below are built either way.
  const bool view = web::self_service_switches(db, "view");
  json me = {{"date", work_date}, {"view", view}};
  if (view) {
    if (auto board = source(attendance::day_board(db, work_date, fmt::format("#{}", user_no), "all", 1))) {
      const json& rows = array_member(*board, "rows");
      if (!rows.empty()) {
        const json& row = rows.front();
        json today = copied(row, {"status", "first", "last"});
        // A row without a named shift shows its day_type instead; with neither, the text is empty.
        std::string shift = text_member(member_or_null(row, "shift"), "name");
        if (shift.empty()) shift = text_member(row, "day_type");
        today["shift"] = shift;
        me["today"] = std::move(today);
      }
    }
    if (auto month = source(attendance::self_month_view(db, user_no, work_date.substr(0, 7))))
      me["month"] = member_or_null(*month, "summary");
  }
  if (auto balances = source(attendance::self_leave_balances(db, user_no, year_of(work_date)))) {
    json list = json::array();
    for (const json& row : array_member(*balances, "rows")) {
      // Rows whose available_days is missing or not a number are skipped, as they have no balance
      // to show.
      if (!row.is_object() || !row.contains("available_days") || !row["available_days"].is_number()) continue;
      list.push_back(copied(row, {"label", "available_days", "used_days", "pending_days"}));
    }
    me["balances"] = std::move(list);
  }
  // Stored even when all the sources above failed; it then holds just the date and the switch.
  out["me"] = std::move(me);

  json quick = json::array();
  for (const char* name : {"leave", "correction", "overtime"})
    if (web::self_service_switches(db, name)) quick.push_back(name);
  out["quick"] = std::move(quick);

  // This return drops only my_requests. Blocks stored in out before it stay, so anything
  // independent of the request list belongs above.
  auto requests = source(attendance::self_request_list(db, user_no));
  if (!requests) return;
  // The three keys seeded here decide what is counted: a request with another status adds to no
  // count but can still appear in recent.
  json counts = {{"approved", 0}, {"pending", 0}, {"rejected", 0}};
  std::vector<json> recent;
  const std::pair<const char*, const char*> lists[] = {
      {"leaves", "leave"}, {"overtime", "overtime"}, {"corrections", "correction"}};
  for (const auto& [list, kind] : lists) {
    for (const json& r : array_member(*requests, list)) {
      const std::string status = text_member(r, "status");
      if (counts.contains(status)) counts[status] = counts[status].get<std::int64_t>() + 1;
      std::string date;
      // The three lists name their date differently; the first non-empty member in this order
      // wins.
      for (const char* d : {"start_date", "work_date", "punch_date", "date"}) {
        date = text_member(r, d);
        if (!date.empty()) break;
      }
      // text_member makes created_at a string in every entry, which the sort below needs: get_ref
      // throws on any other type.
      recent.push_back(json{{"created_at", text_member(r, "created_at")},
                            {"date", date},
                            {"kind", kind},
                            {"label", text_member(r, "leave_type")},
                            {"stage", member_or_null(r, "stage")},
                            {"status", status},
                            {"waiting", member_or_null(r, "waiting")}});
    }
  }
  // Newest first by comparing the texts, so entries without created_at ("") sink to the end. Ties
  // keep the order leaves, overtime, corrections.
  std::stable_sort(recent.begin(), recent.end(), [](const json& a, const json& b) {
    return a["created_at"].get_ref<const std::string&>() > b["created_at"].get_ref<const std::string&>();
  });
  // Cut only after sorting, and counts still covers all requests, not just these five.
  if (recent.size() > 5) recent.resize(5);
  out["my_requests"] = json{{"counts", std::move(counts)}, {"recent", std::move(recent)}};
}

// Needs both the day board and the request queue; if either fails, team is left out whole. At most
// five queue rows are copied, while pending_total comes from the queue itself and may be larger.
void manager_block(core::Db& db, std::int64_t account_id, const std::string& work_date, json& out) {
  auto board = source(attendance::manager_day_board(db, account_id, work_date, "", "all", 1));
  if (!board) return;
  auto queue = source(attendance::manager_request_queue(db, account_id, 1, "all", ""));
  if (!queue) return;
  json pending = json::array();
  for (const json& r : array_member(*queue, "rows")) {
    if (pending.size() == 5) break;
    pending.push_back(r);
  }
  out["team"] = json{{"date", work_date},
                     {"pending", std::move(pending)},
                     {"pending_total", member_or_null(*queue, "pending_total")},
                     {"summary", member_or_null(*board, "summary")},
                     {"total", member_or_null(*board, "total")}};
}

// None means the month has no payroll status yet. Any status other than preview and approved falls
// through to the last label.
std::string payroll_label(const std::optional<std::string>& status) {
  if (!status) return "未試算";
  if (*status == "preview") return "待覆核";
  if (*status == "approved") return "已定稿";
  return "已重開";
}

}  // namespace

// Any column other than employment_end counts by employment_start. Dates are matched on their
// first seven characters, so month must look like "2025-03"; a NULL date becomes '' and matches no
// such month.
Result<std::int64_t> count_people_by_month(core::Db& db, std::string_view month, std::string_view column) {
  // The column is one of two fixed names, never outside input.
  const char* sql = column == "employment_end"
                        ? "SELECT COUNT(*) FROM users WHERE substr(COALESCE(employment_end,''),1,7)=?1"
                        : "SELECT COUNT(*) FROM users WHERE substr(COALESCE(employment_start,''),1,7)=?1";
  auto n = TRY(db.query_int(sql, month));
  return n.value_or(0);
}

// IS NOT also counts people whose status is NULL; with <> those rows would drop out.
Result<std::int64_t> count_active_people(core::Db& db) {
  auto n = TRY(db.query_int("SELECT COUNT(*) FROM users WHERE employment_status IS NOT 'inactive'"));
  return n.value_or(0);
}

// Each block adds its own key, so a missing key means the session has no right to it or its source
// failed.
json home_view(core::Db& db, const web::WebSession& session) {
  json out = json::object();
  std::string work_date;
  if (auto wd = attendance::current_work_date(db))
    work_date = *wd;
  else
    work_date = attendance::today_ymd();
  const std::string month = work_date.substr(0, 7);
  const bool attendance_on = web::read_usage_scenario(db).attendance;
  const auto& words = session.permissions;

  if (attendance_on && session.person_user_no) employee_block(db, *session.person_user_no, work_date, out);
  if (session.is_manager) manager_block(db, session.id, work_date, out);

  if (web::has_permission(words, "people")) {
    // After a failure the remaining counts are not queried. The zeros standing in for them are
    // never shown, because hr is written only when all three succeeded.
    auto active = count_active_people(db);
    auto hires = active ? count_people_by_month(db, month, "employment_start") : Result<std::int64_t>(0);
    auto leaves = active && hires ? count_people_by_month(db, month, "employment_end") : Result<std::int64_t>(0);
    if (active && hires && leaves)
      out["hr"] = json{{"active", *active}, {"hires", *hires}, {"leaves", *leaves}, {"month", month}};
  }

  if (web::has_permission(words, "payroll")) {
    // The highest version of the month decides. A failed query leaves the block out, whereas a
    // month without a run still gets a label, with status null.
    auto status = db.query_text("SELECT status FROM payroll_runs WHERE month=?1 ORDER BY version DESC LIMIT 1", month);
    if (status) {
      const std::optional<std::string> s = *status;
      out["payroll"] = json{{"label", payroll_label(s)}, {"month", month}, {"status", s ? json(*s) : json(nullptr)}};
    }
  }

  if (web::has_system_right(session)) {
    // Unlike the other blocks, a failed half stays here as null, so the other half is still shown.
    json system = {{"backup", nullptr}, {"update", nullptr}};
    if (auto backup = source(backup::backup_schedule_status_json(db, cloud::load_cloud_backup_state)))
      system["backup"] = copied(*backup, {"status", "last_date", "detail"});
    if (auto update = source(cloud::update_status_json(db, database_file_of(db))))
      system["update"] = copied(*update, {"current", "latest", "available", "last_error"});
    out["system"] = std::move(system);
  }

  for (const char* word : {"people", "attendance", "access", "payroll"}) {
    if (web::has_permission(words, word)) {
      out["reports"] = true;
      break;
    }
  }

  if ((web::has_permission(words, "access") || web::is_viewer(session)) && controller::has_power_saver_units(db)) {
    if (auto rooms = controller::rooms_view_json(db)) out["rooms"] = member_or_null(*rooms, "counts");
  }
  return out;
}

}  // namespace vorn::dashboard
