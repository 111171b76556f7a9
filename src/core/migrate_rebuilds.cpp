// Table rebuilds for the five tables whose constraints changed. Each decides from the table's stored creation
// text, creates the new form under a temporary name, copies the rows, drops the old table and renames the new
// one. They run inside the main migration transaction, so a failure leaves the old table as it was.
#include <array>
#include <string>

#include "core/migrations.h"
#include "core/schema.h"

namespace vorn::core::migrate {

namespace {

// The stored CREATE TABLE text, none when the table has no row in sqlite_master.
Result<std::optional<std::string>> stored_text(Db& db, SqlConst table) {
  return db.query_text("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", table.view());
}

bool contains(const std::string& text, std::string_view fragment) {
  return text.find(fragment) != std::string::npos;
}

// Rebuilds 1 and 2 run where the table always exists, so a missing text is an error.
Result<std::string> required_text(Db& db, SqlConst table) {
  auto text = TRY(stored_text(db, table));
  if (!text) return fail("Query returned no rows");
  return *text;
}

}  // namespace

Result<void> rebuild_group_permissions_devices(Db& db) {
  if (!contains(TRY(required_text(db, "auth_group_permissions")), "'devices'")) TRY(db.exec(schema::kBatch12));
  return {};
}

Result<void> rebuild_group_permissions_remote(Db& db) {
  if (!contains(TRY(required_text(db, "auth_group_permissions")), "'remote'")) TRY(db.exec(schema::kBatch13));
  return {};
}

Result<void> rebuild_payroll_sources(Db& db) {
  auto text = TRY(stored_text(db, "payroll_source_versions"));
  if (!text) return {};
  bool old_form = contains(*text, "CHECK(source_key IN") || contains(*text, "CHECK (source_key IN") ||
                  contains(*text, "UNIQUE(source_key,sha256)") || contains(*text, "UNIQUE (source_key, sha256)");
  if (!old_form) return {};

  // The rows are copied by column name, not by position, so an old table that also carries further columns
  // (applicable_from in particular) is carried over instead of failing every open. applicable_from joins the
  // new table before the copy when the old one has it, so reviewed dates survive; otherwise the column
  // migration after this rebuild adds it empty, as it always did.
  static constexpr std::array<SqlConst, 12> kColumns = {
      "id",     "source_key",     "source_title", "source_url",   "payload",     "sha256",
      "record_count", "effective_from", "status", "retrieved_at", "reviewed_by", "reviewed_at"};
  Columns old_columns = TRY(listing(db, "payroll_source_versions"));
  TRY(db.exec(schema::kBatch34Create));
  std::string names;
  for (SqlConst column : kColumns) {
    if (!has_column(old_columns, column)) continue;
    if (!names.empty()) names += ",";
    names += column.view();
  }
  if (has_column(old_columns, "applicable_from")) {
    TRY(db.exec("ALTER TABLE payroll_source_versions_v2 ADD COLUMN applicable_from TEXT NOT NULL DEFAULT ''"));
    names += ",applicable_from";
  }
  TRY(db.exec("INSERT INTO payroll_source_versions_v2(" + names + ") SELECT " + names +
              " FROM payroll_source_versions"));
  TRY(db.exec(schema::kBatch34Finish));
  return {};
}

Result<void> rebuild_leave_requests(Db& db) {
  // Any failure to read the stored text means no rebuild.
  auto text = stored_text(db, "attendance_leave_requests");
  if (!text || !*text) return {};
  if (!contains(**text, "'menstrual'")) TRY(db.exec(schema::kBatch36));
  return {};
}

Result<void> rebuild_lift_cars(Db& db) {
  auto text = TRY(stored_text(db, "lift_cars"));
  if (text && contains(*text, "IN (1,2)")) TRY(db.exec(schema::kBatch39));
  return {};
}

}  // namespace vorn::core::migrate
