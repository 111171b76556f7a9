/*
 * Loads, checks and saves the daily backup's settings and writes the status JSON around them.
 * Loading and saving share rules_hold, so a value that breaks the rules is refused on the way in
 * and also when it is already in the table. The status starts with the loaded settings, adds the
 * newest run from scheduled_backup_runs and ends with the cloud state from the reader handed in.
 */
#include "backup/backup_schedule.h"

#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/windows_paths.h"
#include "web/reply.h"

namespace vorn::backup {

namespace {

// Both limits are themselves allowed: 3 and 365 pass, 2 and 366 do not.
constexpr std::uint64_t kMinRetention = 3;
constexpr std::uint64_t kMaxRetention = 365;

// The stored value of the key, or the default when it has no row.
Result<std::string> setting_or(core::Db& db, std::string_view key, std::string_view fallback) {
  // The inner SELECT gives NULL when the key has no row, and COALESCE then takes the fallback. A
  // stored empty text is not NULL and comes back as it is, so it fails the later checks instead of
  // turning into the default.
  auto value = TRY(db.query_text("SELECT COALESCE((SELECT value FROM app_settings WHERE key=?1),?2)", key, fallback));
  return value.value_or(std::string(fallback));
}

bool rules_hold(std::string_view dir, std::uint64_t local, std::uint64_t secondary) {
  auto in_range = [](std::uint64_t n) { return n >= kMinRetention && n <= kMaxRetention; };
  // The path only has to resolve to a local one; whether the folder exists or can be written is
  // not tested here.
  return platform::local_path_of_absolute_path(dir).has_value() && in_range(local) && in_range(secondary);
}

}  // namespace

Result<BackupScheduleSettings> load_backup_schedule_settings(core::Db& db) {
  BackupScheduleSettings s;
  s.secondary_dir = TRY(setting_or(db, kSecondaryDirKey, kDefaultSecondaryDir));
  // The default is passed as text, so stored and default values take the same way through the
  // parser.
  auto local = core::parse_int<std::uint64_t>(TRY(setting_or(db, kLocalRetentionKey, "14")));
  if (!local) return fail("本機保留份數設定錯誤");
  auto secondary = core::parse_int<std::uint64_t>(TRY(setting_or(db, kSecondaryRetentionKey, "30")));
  if (!secondary) return fail("第二磁碟保留份數設定錯誤");
  s.local_retention = *local;
  s.secondary_retention = *secondary;
  if (!rules_hold(s.secondary_dir, s.local_retention, s.secondary_retention))
    return fail("排程備份設定無效；路徑須為絕對路徑，保留份數須介於 3 到 365");
  return s;
}

Result<void> save_backup_schedule_settings(core::Db& db, std::string_view secondary_dir, std::uint64_t local_retention,
                                           std::uint64_t secondary_retention) {
  const std::string dir(core::trim(secondary_dir));
  // All three values are checked before the first write, so a refused form leaves the stored
  // settings as they were.
  if (!rules_hold(dir, local_retention, secondary_retention))
    return fail("路徑須為絕對路徑，兩處保留份數須介於 3 到 365");
  TRY(core::set_setting(db, kSecondaryDirKey, dir));
  TRY(core::set_setting(db, kLocalRetentionKey, std::to_string(local_retention)));
  TRY(core::set_setting(db, kSecondaryRetentionKey, std::to_string(secondary_retention)));
  return {};
}

Result<std::string> backup_schedule_status_json(core::Db& db, CloudBackupReader cloud_backup) {
  // Settings that cannot be loaded end the status here, before the runs or the cloud reader are
  // asked.
  const BackupScheduleSettings s = TRY(load_backup_schedule_settings(db));
  std::string last_date, status, detail, finished_at;
  {
    auto stmt = TRY(db.prepare(
        "SELECT run_date,status,detail,finished_at FROM scheduled_backup_runs ORDER BY run_date DESC LIMIT 1"));
    // Without any run the step gives no row and the four texts stay empty, which is not an error.
    if (TRY(stmt.step())) {
      last_date = stmt.text(0);
      status = stmt.text(1);
      detail = stmt.text(2);
      finished_at = stmt.text(3);
    }
  }
  // SQLite owns this text, and it can be null; the reader then gets an empty path, since a
  // std::string must not be built from a null pointer.
  const char* file = sqlite3_db_filename(db.raw(), "main");
  const CloudBackupState c = cloud_backup(file ? file : "");
  // The time is a fixed text in the reply, not a setting.
  return "{\"ok\":true,\"time\":\"02:00\",\"secondary_dir\":" + web::json_quoted(s.secondary_dir) +
         ",\"local_retention\":" + std::to_string(s.local_retention) +
         ",\"secondary_retention\":" + std::to_string(s.secondary_retention) +
         ",\"last_date\":" + web::json_quoted(last_date) + ",\"status\":" + web::json_quoted(status) +
         ",\"detail\":" + web::json_quoted(detail) + ",\"finished_at\":" + web::json_quoted(finished_at) +
         ",\"cloud_enabled\":" + (c.backup_enabled ? "true" : "false") +
         ",\"cloud_fails\":" + std::to_string(c.backup_fails) + ",\"cloud_error\":" + web::json_quoted(c.backup_error) +
         ",\"cloud_day\":" + web::json_quoted(c.backup_day) + "}";
}

}  // namespace vorn::backup
