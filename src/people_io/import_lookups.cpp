/*
 * Answers two questions about import rows and keeps no state: one runs a fixed statement per kind
 * on the HR tables, the other only tests the row's optional fields.
 */
#include "people_io/import_lookups.h"

namespace vorn::people_io {

Result<std::optional<std::int64_t>> find_active_hr_id(core::Db& db, HrKind kind, std::string_view name) {
  // The table name comes from the kind, never from the caller's text.
  return db.query_int(kind == HrKind::department
                          ? "SELECT id FROM hr_departments WHERE name=?1 COLLATE NOCASE AND active=1 ORDER BY id LIMIT 1"
                          : "SELECT id FROM hr_positions WHERE name=?1 COLLATE NOCASE AND active=1 ORDER BY id LIMIT 1",
                      name);
}

// A value counts by being present, so a door_group of 0 still gives true; card, PIN and policy do
// not count.
bool has_legacy_profile(const PeopleImportRow& r) {
  return r.gender || r.birthday || r.national_id || r.phone || r.email || r.address || r.car_no || r.phone2 ||
         r.valid_from || r.valid_to || r.department1_name || r.department2_name || r.attendance_group_name ||
         r.department1 || r.department2 || r.attendance_group || r.time_zone || r.door_group || r.access_level ||
         r.access_mode || r.expiry_enabled;
}

}  // namespace vorn::people_io
