/*
 * Holds the counter by which workbench writers notice each other's changes, and the insertion and
 * listing of shift and plan versions. The functions run on the caller's connection and begin no
 * transaction themselves, so the check, the change and the raise hold together only inside the
 * caller's. save_wb_version_row goes through that whole sequence for one version.
 */
#include "attendance/workbench_versions.h"

#include "core/audit.h"

namespace vorn::attendance {

Result<std::int64_t> read_wb_revision(core::Db& db) {
  auto revision = TRY(db.query_int(
      "SELECT CAST(value AS INTEGER) FROM app_settings WHERE key='attendance_workbench_revision'"));
  if (!revision) return core::no_rows();
  return *revision;
}

Result<void> check_wb_revision(core::Db& db, std::int64_t revision) {
  // Any difference counts as stale, a higher number as well as a lower one.
  if (TRY(read_wb_revision(db)) != revision) return fail(std::string(kStaleRevisionText));
  return {};
}

Result<std::int64_t> bump_wb_revision(core::Db& db, std::int64_t account_id, std::string_view action,
                                      std::string_view target) {
  // With the setting missing, this UPDATE matches no row and still succeeds; the read at the end
  // then gives the no-row failure, and the caller must not commit.
  TRY(db.run("UPDATE app_settings SET value=CAST(value AS INTEGER)+1 WHERE key='attendance_workbench_revision'"));
  TRY(core::write_audit(db, account_id, action, target, "saved"));
  return read_wb_revision(db);
}

Result<SavedWbVersion> save_wb_version_row(core::Db& db, std::string_view kind, std::string_view name,
                                           std::string_view payload, std::optional<std::int64_t> family,
                                           std::optional<std::int64_t> revision, std::int64_t account_id) {
  if (!revision) return fail(std::string(kStaleRevisionText));
  TRY(check_wb_revision(db, *revision));
  // The kind is matched too, so a plan cannot be added to a shift's family.
  if (family && !TRY(db.query_int("SELECT 1 FROM attendance_wb_versions WHERE family=?1 AND kind=?2 LIMIT 1",
                                  *family, kind)))
    return fail(std::string(kVersionFamilyMissingText));
  // A first version goes in with family 0, since its own id is not known until the row exists.
  TRY(db.run("INSERT INTO attendance_wb_versions(family,kind,name,payload,created_by) VALUES(?1,?2,?3,?4,?5)",
             family.value_or(0), kind, name, payload, account_id));
  // Has to be taken before bump_wb_revision, whose audit row would change the connection's last
  // inserted id.
  const std::int64_t id = db.last_insert_rowid();
  // The new id is bound to both places: version 57 without a family becomes family 57.
  if (!family) TRY(db.run("UPDATE attendance_wb_versions SET family=?1 WHERE id=?1", id));
  const std::int64_t now = TRY(bump_wb_revision(db, account_id, kAuditWbVersion,
                                                "kind=" + std::string(kind) + ";version=" + std::to_string(id)));
  return SavedWbVersion{id, now};
}

Result<std::vector<WbVersion>> latest_wb_versions(core::Db& db) {
  // The subquery finds the highest id within the same kind and family, so a family with versions 3
  // and 8 gives only 8.
  auto stmt = TRY(db.prepare(
      "SELECT v.id,v.family,v.kind,v.name,v.payload FROM attendance_wb_versions v "
      "WHERE v.id=(SELECT MAX(w.id) FROM attendance_wb_versions w WHERE w.kind=v.kind AND w.family=v.family) "
      "ORDER BY v.kind,v.id"));
  std::vector<WbVersion> out;
  while (TRY(stmt.step())) out.push_back({stmt.int64(0), stmt.int64(1), stmt.text(2), stmt.text(3), stmt.text(4)});
  return out;
}

}  // namespace vorn::attendance
