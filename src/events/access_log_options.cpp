/*
 * Builds the JSON for the filter pickers by appending text to three lists, departments, people and
 * devices, and joining them at the end. The caller's scope narrows the first two; the device list
 * is the same for everyone. Department names for the people come from department_names, which
 * joins in memory and is finished before the people are read. A database error at any step returns
 * at once, so no partial reply is given.
 */
#include "events/access_log_options.h"

#include <string_view>
#include <unordered_map>

#include "core/json_text.h"

namespace vorn::events {

namespace {

// Text from the database goes through here, so that a quote or backslash in a name can't break the
// hand-built JSON. Numbers are appended directly.
void add_quoted(std::string& out, std::string_view text) {
  out += '"';
  out += core::json_escape(text);
  out += '"';
}

// The department name of each person's assignment (that of the person's identity not retired), by user number;
// everyone's, or one person's. Each table is read once as it lies and joined here: for every person at once that
// costs far less than looking up a person's identity, assignment and department one person at a time.
Result<std::unordered_map<std::int64_t, std::string>> department_names(core::Db& db,
                                                                       std::optional<std::int64_t> person) {
  std::unordered_map<std::int64_t, std::string> names;  // by department id
  {
    // Inactive departments are read too: a person may still be assigned to one that the picker's
    // own list, limited to active=1, leaves out.
    auto stmt = TRY(db.prepare("SELECT id,COALESCE(name,'') FROM hr_departments"));
    while (TRY(stmt.step())) names.try_emplace(stmt.int64(0), stmt.text(1));
  }
  std::unordered_map<std::int64_t, std::string> out;
  auto stmt = TRY(db.prepare(std::string("SELECT i.user_no,a.department_id FROM person_identity i "
                                         "JOIN hr_person_assignments a ON a.person_id=i.id "
                                         "WHERE i.retired_at IS NULL") +
                             (person ? " AND i.user_no=?1" : "")));
  // The ?1 placeholder is in the SQL only when a person is given, so the bind must follow the same
  // condition.
  if (person) TRY(stmt.bind(1, *person));
  while (TRY(stmt.step())) {
    const auto department = stmt.opt_int64(1);
    // A null department, or an id with no row in hr_departments, adds no entry; the caller then
    // writes an empty name.
    auto name = department ? names.find(*department) : names.end();
    // try_emplace keeps the first name met, so a person with several assignment rows still gets
    // one department.
    if (name != names.end()) out.try_emplace(stmt.int64(0), name->second);
  }
  return out;
}

}  // namespace

Result<std::string> access_log_options(core::Db& db, bool own_rows, std::optional<std::int64_t> own_user_no) {
  std::string departments;
  if (!own_rows) {
    // NOCASE treats "Sales" and "sales" as equal, and the id then settles their order.
    auto stmt = TRY(db.prepare("SELECT id,name FROM hr_departments WHERE active=1 ORDER BY name COLLATE NOCASE,id"));
    while (TRY(stmt.step())) {
      // The comma goes before each entry but the first, so an empty list stays "[]".
      if (!departments.empty()) departments += ',';
      departments += "{\"id\":" + std::to_string(stmt.int64(0)) + ",\"name\":";
      add_quoted(departments, stmt.text(1));
      departments += '}';
    }
  }

  std::string people;
  {
    // An own-rows account without a number asks for user_no -1. Leaving the optional empty instead
    // would mean everyone, both in department_names and in the query below.
    const std::optional<std::int64_t> person =
        own_rows ? std::optional<std::int64_t>(own_user_no.value_or(-1)) : std::nullopt;
    const auto dept = TRY(department_names(db, person));
    auto stmt = TRY(db.prepare(std::string("SELECT user_no,COALESCE(name,''),employment_status='inactive' FROM users") +
                               (person ? " WHERE user_no=?1" : "") + " ORDER BY user_no"));
    if (person) TRY(stmt.bind(1, *person));
    while (TRY(stmt.step())) {
      const std::int64_t user_no = stmt.int64(0);
      const auto in = dept.find(user_no);
      if (!people.empty()) people += ',';
      people += "{\"user_no\":";
      people += std::to_string(user_no);
      people += ",\"name\":";
      add_quoted(people, stmt.text(1));
      people += ",\"dept\":";
      add_quoted(people, in == dept.end() ? std::string_view() : std::string_view(in->second));
      people += ",\"inactive\":";
      people += stmt.int64(2) ? "true" : "false";
      people += '}';
    }
  }

  std::string devices;
  {
    // The order runs from area to door to node, with device_key last so that devices equal in all
    // three keep a fixed order.
    auto stmt = TRY(db.prepare("SELECT device_key,name,door_name,direction,area,node FROM configured_devices "
                               "WHERE retired_at IS NULL ORDER BY area,door_name,node,device_key"));
    while (TRY(stmt.step())) {
      if (!devices.empty()) devices += ',';
      devices += "{\"key\":";
      add_quoted(devices, stmt.text(0));
      devices += ",\"name\":";
      add_quoted(devices, stmt.text(1));
      devices += ",\"door_name\":";
      add_quoted(devices, stmt.text(2));
      devices += ",\"direction\":";
      add_quoted(devices, stmt.text(3));
      devices += ",\"area\":";
      add_quoted(devices, stmt.text(4));
      devices += ",\"node\":" + std::to_string(stmt.int64(5)) + "}";
    }
  }
  return "{\"ok\":true,\"departments\":[" + departments + "],\"people\":[" + people + "],\"devices\":[" + devices +
         "]}";
}

}  // namespace vorn::events
