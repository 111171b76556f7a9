#include "events/access_log_options.h"

#include "core/json_text.h"

namespace vorn::events {

namespace {
std::string quoted(std::string_view text) { return "\"" + core::json_escape(text) + "\""; }
}  // namespace

Result<std::string> access_log_options(core::Db& db, bool own_rows, std::optional<std::int64_t> own_user_no) {
  std::string departments;
  if (!own_rows) {
    auto stmt = TRY(db.prepare("SELECT id,name FROM hr_departments WHERE active=1 ORDER BY name COLLATE NOCASE,id"));
    while (TRY(stmt.step())) {
      if (!departments.empty()) departments += ',';
      departments += "{\"id\":" + std::to_string(stmt.int64(0)) + ",\"name\":" + quoted(stmt.text(1)) + "}";
    }
  }

  std::string people;
  {
    auto stmt = TRY(db.prepare(
        "SELECT u.user_no,COALESCE(u.name,''),COALESCE(d.name,''),u.employment_status='inactive' FROM users u "
        "LEFT JOIN person_identity i ON i.user_no=u.user_no AND i.retired_at IS NULL "
        "LEFT JOIN hr_person_assignments a ON a.person_id=i.id "
        "LEFT JOIN hr_departments d ON d.id=a.department_id "
        "WHERE ?1=0 OR u.user_no=?2 GROUP BY u.user_no ORDER BY u.user_no"));
    TRY(stmt.bind(1, own_rows ? 1 : 0));
    TRY(stmt.bind(2, own_user_no.value_or(-1)));
    while (TRY(stmt.step())) {
      if (!people.empty()) people += ',';
      people += "{\"user_no\":" + std::to_string(stmt.int64(0)) + ",\"name\":" + quoted(stmt.text(1)) +
                ",\"dept\":" + quoted(stmt.text(2)) + ",\"inactive\":" + (stmt.int64(3) ? "true" : "false") + "}";
    }
  }

  std::string devices;
  {
    auto stmt = TRY(db.prepare("SELECT device_key,name,door_name,direction,area,node FROM configured_devices "
                               "WHERE retired_at IS NULL ORDER BY area,door_name,node,device_key"));
    while (TRY(stmt.step())) {
      if (!devices.empty()) devices += ',';
      devices += "{\"key\":" + quoted(stmt.text(0)) + ",\"name\":" + quoted(stmt.text(1)) +
                 ",\"door_name\":" + quoted(stmt.text(2)) + ",\"direction\":" + quoted(stmt.text(3)) +
                 ",\"area\":" + quoted(stmt.text(4)) + ",\"node\":" + std::to_string(stmt.int64(5)) + "}";
    }
  }
  return "{\"ok\":true,\"departments\":[" + departments + "],\"people\":[" + people + "],\"devices\":[" + devices +
         "]}";
}

}  // namespace vorn::events
