/*
 * Builds the JSON replies of the workbench screen from people, resolved days, drafts and stored
 * versions. workbench_grid counts the matching people, reads one page of them, then walks the
 * dates for each person, falling back to the weekly roster where the workbench has no day.
 * workbench_config collects the palette and drops roster shifts that fail validate_shift. A failed
 * read ends the whole reply with its error, so one unreadable payload among those read refuses the
 * lot.
 */
#include "attendance/workbench_grid.h"

#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "attendance/dates.h"
#include "attendance/day_row.h"
#include "attendance/leave_rules.h"
#include "attendance/record_reader.h"
#include "attendance/workbench_records.h"
#include "attendance/workbench_resolve.h"
#include "attendance/workbench_versions.h"

namespace vorn::attendance {

namespace {

using nlohmann::json;

// A stored JSON text as a value; the reader's fault with its position when it is not JSON.
Result<json> stored_value(const std::string& text) {
  // With exceptions off the library only says that parsing failed, so a bad text is parsed again
  // by the strict reader to get a message and position.
  json v = json::parse(text, nullptr, false);
  if (!v.is_discarded()) return v;
  auto strict = core::parse_json(text);
  if (!strict) return fail(reader::with_position(strict.error().detail, strict.error().pos));
  return fail("JSON 格式錯誤");
}

// A person's department d (none for a person without one).
#define VORN_PERSON_DEPARTMENT \
  "LEFT JOIN hr_person_assignments a ON a.person_id=p.id LEFT JOIN hr_departments d ON d.id=a.department_id "

// The people of the grid with their filters: ?1 the search text, ?2 the department.
constexpr std::string_view kGridPeople =
    " FROM person_identity p JOIN users u ON u.user_no=p.user_no " VORN_PERSON_DEPARTMENT
    "WHERE p.retired_at IS NULL AND (?1='' OR (substr(?1,1,1)='#' AND CAST(p.user_no AS TEXT)=substr(?1,2)) "
    "OR (substr(?1,1,1)<>'#' AND (COALESCE(u.name,'') LIKE '%'||?1||'%' OR COALESCE(u.emp_id,'') LIKE '%'||?1||'%' "
    "OR CAST(p.user_no AS TEXT)=?1))) AND (?2='' OR COALESCE(d.name,'未分部門')=?2)";

// value starts with the personal members; days is added once the cells are built, and then the
// whole is moved into the reply.
struct GridPerson {
  std::int64_t person_id = 0;
  std::uint32_t user_no = 0;
  json value;
};

}  // namespace

Result<std::vector<std::string>> list_grid_departments(core::Db& db) {
  // DISTINCT works on the name after COALESCE, so all people without a department give one entry.
  auto stmt = TRY(db.prepare(
      "SELECT DISTINCT COALESCE(d.name,'未分部門') AS department FROM person_identity p " VORN_PERSON_DEPARTMENT
      "WHERE p.retired_at IS NULL ORDER BY department"));
  std::vector<std::string> out;
  while (TRY(stmt.step())) out.push_back(stmt.text(0));
  return out;
}

Result<json> workbench_grid(core::Db& db, std::string_view from_text, std::int64_t days, std::string_view search,
                            std::string_view department, std::int64_t page) {
  const web::CivilDate from = TRY(parse_wb_date(from_text));
  if (days < 1 || days > 31) return fail(std::string(kGridDaysText));

  // The count and the page query below share kGridPeople, so a changed filter reaches both and
  // total keeps matching the listed people.
  const std::int64_t total =
      TRY(db.query_int("SELECT COUNT(*)" + std::string(kGridPeople), search, department)).value_or(0);
  // Rounded up: 101 people give (101 + 49) / 50 = 3 pages. No people still give one page, which
  // keeps the bounds of the clamp in order.
  const std::int64_t pages = std::max<std::int64_t>(1, (total + kGridPageSize - 1) / kGridPageSize);
  page = std::clamp<std::int64_t>(page, 1, pages);
  std::vector<GridPerson> people;
  {
    auto stmt = TRY(db.prepare(
        "SELECT p.id,p.user_no,COALESCE(u.emp_id,''),COALESCE(u.name,''),COALESCE(d.name,'未分部門'),"
        "u.employment_status" + std::string(kGridPeople) + " ORDER BY COALESCE(u.name,''),p.user_no LIMIT ?3 OFFSET ?4"));
    // Page 3 skips (3 - 1) * 50 = 100 people. The user number in the ordering settles the order of
    // equal names, which paging depends on.
    TRY(stmt.bind_all(search, department, kGridPageSize, (page - 1) * kGridPageSize));
    while (TRY(stmt.step())) {
      GridPerson p;
      p.person_id = stmt.int64(0);
      p.user_no = static_cast<std::uint32_t>(stmt.int64(1));
      p.value = json::object();
      p.value["person_id"] = p.person_id;
      p.value["user_no"] = p.user_no;
      p.value["emp_id"] = stmt.text(2);
      p.value["name"] = stmt.text(3);
      p.value["department"] = stmt.text(4);
      p.value["employment_status"] = stmt.text(5);
      people.push_back(std::move(p));
    }
  }

  std::vector<web::CivilDate> dates;
  std::map<std::string, bool> closed;  // by month
  for (std::int64_t i = 0; i < days; ++i) {
    dates.push_back(TRY(add_days(from, i)));
    const std::string month = format_ym(dates.back());
    // Each month is asked once for the whole page. A range can touch three months: 31 days from 31
    // January 2023 end on 2 March.
    if (!closed.contains(month)) closed[month] = TRY(month_closed(db, month));
  }
  const std::string first = format_ymd(dates.front());
  const std::string last = format_ymd(dates.back());

  json out_people = json::array();
  for (GridPerson& person : people) {
    // Entry i is read below as the day dates[i], so both must start at from and run for the same
    // number of days.
    const auto resolved = TRY(resolve_arrangements(db, person.person_id, from, static_cast<int>(days)));
    std::unordered_map<std::string, std::string> drafts;
    {
      // BETWEEN compares texts, which is date order because the dates are written year first with
      // fixed width.
      auto stmt = TRY(db.prepare(
          "SELECT work_date,payload FROM attendance_wb_days WHERE person_id=?1 AND work_date BETWEEN ?2 AND ?3"));
      TRY(stmt.bind_all(person.person_id, first, last));
      while (TRY(stmt.step())) drafts.emplace(stmt.text(0), stmt.text(1));
    }
    const std::vector<PlanAssignmentRow> assignments = TRY(read_plan_assignments(db, person.person_id, first, last));
    json cells = json::array();
    for (std::size_t i = 0; i < dates.size(); ++i) {
      const std::string date = format_ymd(dates[i]);
      json cell = json::object();
      cell["date"] = date;
      cell["legacy"] = false;
      const PlanAssignmentRow* plan = assignment_in_force(assignments, date);
      cell["plan_id"] = plan ? json(plan->version_id) : json(nullptr);
      if (resolved[i]) {
        cell["arrangement"] = arrangement_to_value(resolved[i]->arrangement);
        cell["source"] = resolved[i]->label;
      } else {
        // The roster is asked only for days the workbench leaves open. source carries the same
        // text whether or not the roster supplies an arrangement; the legacy flag tells the two
        // cases apart.
        const auto legacy = TRY(legacy_arrangement(db, person.user_no, dates[i]));
        cell["arrangement"] = legacy ? arrangement_to_value(*legacy) : json(nullptr);
        cell["legacy"] = legacy.has_value();
        cell["source"] = kNotOnWorkbenchText;
      }
      const auto draft = drafts.find(date);
      cell["draft"] = draft == drafts.end() ? json(nullptr) : TRY(stored_value(draft->second));
      cell["closed"] = closed[format_ym(dates[i])];
      cells.push_back(std::move(cell));
    }
    person.value["days"] = std::move(cells);
    out_people.push_back(std::move(person.value));
  }

  json reply = json::object();
  reply["ok"] = true;
  reply["revision"] = TRY(read_wb_revision(db));
  // parse_wb_date accepts only the canonical spelling, so the caller's text can go back as it
  // came.
  reply["from"] = from_text;
  reply["days"] = days;
  reply["page"] = page;
  reply["page_size"] = kGridPageSize;
  reply["total"] = total;
  reply["people"] = std::move(out_people);
  reply["departments"] = TRY(list_grid_departments(db));
  return reply;
}

Result<json> workbench_config(core::Db& db) {
  json shifts = json::array();
  json plans = json::array();
  for (const WbVersion& v : TRY(latest_wb_versions(db))) {
    json entry = json::object();
    entry["id"] = v.id;
    entry["family"] = v.family;
    entry["name"] = v.name;
    entry["data"] = TRY(stored_value(v.payload));
    (v.kind == "shift" ? shifts : plans).push_back(std::move(entry));
  }
  // The ids are gathered first so that this statement is finished before legacy_shift_to_shift
  // uses the connection.
  std::vector<std::int64_t> legacy_ids;
  {
    auto stmt = TRY(db.prepare("SELECT id FROM attendance_shifts ORDER BY id"));
    while (TRY(stmt.step())) legacy_ids.push_back(stmt.int64(0));
  }
  for (std::int64_t id : legacy_ids) {
    // A shift that cannot be converted ends the whole reply; one that converts but breaks a limit
    // is only left out.
    const Shift shift = TRY(legacy_shift_to_shift(db, id));
    if (!validate_shift(shift)) continue;  // offered only when it is a valid shift; no message
    json entry = json::object();
    // Legacy shift 7 goes out as -7, which keeps it apart from a workbench version 7.
    entry["id"] = -id;
    entry["family"] = nullptr;
    entry["name"] = shift.name;
    entry["legacy"] = true;
    entry["data"] = shift_to_value(shift);
    shifts.push_back(std::move(entry));
  }
  json devices = json::array();
  {
    auto stmt = TRY(db.prepare("SELECT device_key,name FROM configured_devices WHERE retired_at IS NULL ORDER BY name"));
    while (TRY(stmt.step())) devices.push_back(json{{"key", stmt.text(0)}, {"name", stmt.text(1)}});
  }
  json reply = json::object();
  reply["ok"] = true;
  reply["revision"] = TRY(read_wb_revision(db));
  reply["shifts"] = std::move(shifts);
  reply["plans"] = std::move(plans);
  reply["devices"] = std::move(devices);
  reply["departments"] = TRY(list_grid_departments(db));
  return reply;
}

}  // namespace vorn::attendance
