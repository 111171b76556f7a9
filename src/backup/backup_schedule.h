#pragma once
// The daily backup's three settings and the status the backup page and the set-up wizard read: where the second
// copy goes and how many local and second copies are kept, with the newest run and the cloud backup's summary.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::backup {

inline constexpr std::string_view kSecondaryDirKey = "scheduled_backup_secondary_dir";
inline constexpr std::string_view kLocalRetentionKey = "scheduled_backup_local_retention";
inline constexpr std::string_view kSecondaryRetentionKey = "scheduled_backup_secondary_retention";
inline constexpr std::string_view kDefaultSecondaryDir = "E:\\Vorn-Access-backups\\database";

struct BackupScheduleSettings {
  std::string secondary_dir;  // as stored: a drive path keeps its text
  std::uint64_t local_retention = 14;
  std::uint64_t secondary_retention = 30;
};

// The stored settings, each key's default when it has no row (a stored empty text is a value): "本機保留份數設定
// 錯誤" or "第二磁碟保留份數設定錯誤" for a count that is not an unsigned decimal number, then "排程備份設定無效；
// 路徑須為絕對路徑，保留份數須介於 3 到 365" when a rule is broken.
Result<BackupScheduleSettings> load_backup_schedule_settings(core::Db& db);

// Stores the directory (blanks trimmed) and the two counts after the same rules ("路徑須為絕對路徑，兩處保留份數須
// 介於 3 到 365"); three writes one after another, the first failing one returned.
Result<void> save_backup_schedule_settings(core::Db& db, std::string_view secondary_dir, std::uint64_t local_retention,
                                           std::uint64_t secondary_retention);

// The cloud backup part of the cloud link record, as the status and the notification pass read it.
struct CloudBackupState {
  bool backup_enabled = false;
  std::uint32_t backup_fails = 0;  // failed uploads since the last success or switch
  std::string backup_day;          // "YYYY-MM-DD" of the last successful upload; empty when none
  std::string backup_error;        // the last upload failure; empty after a success
};
// The cloud backup state from the database path. The record and the cloud backup belong to the cloud folder,
// above this one: its reader is handed in (by the route table, and by the dashboard, which sits above both).
using CloudBackupReader = CloudBackupState (*)(const std::string& db_path);

// {"ok":true,"time":"02:00","secondary_dir":…,"local_retention":…,"secondary_retention":…,"last_date":…,
// "status":…,"detail":…,"finished_at":…,"cloud_enabled":…,"cloud_fails":…,"cloud_error":…,"cloud_day":…} in this
// order; the four run members are those of the newest run date, empty texts without one, the four cloud members
// those of the reader. The settings' refusal or a database error otherwise.
Result<std::string> backup_schedule_status_json(core::Db& db, CloudBackupReader cloud_backup);

}  // namespace vorn::backup
