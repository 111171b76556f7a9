#pragma once
// Restore points: verified snapshots of the live database kept in the backup folder beside it (the database's
// folder, then backups/migration), each recorded by one row of migration_backups and named by that row's id.
//
// Files of the backup folder:
//   migration-<micros>-<kind>.sqlite   a kept snapshot (micros: its creation time in microseconds since 1970)
//   .plain-<micros>.sqlite             a snapshot being made
//   .import-*, .verify-*, .restore-*   working files of uploads and restores
//   .fresh-*                           the empty database of a clear-all
// Working files left by a run that was killed are removed by the next point once they are 24 hours old.
//
// A point is usable only while its file lies inside the backup folder and still has the recorded size and
// SHA-256; stored paths may come from an uploaded or restored file, so every use goes through
// path_in_backup_folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::backup {

// Why a point was made; also part of its file name.
inline constexpr std::string_view kKindImportBefore = "import_before";
inline constexpr std::string_view kKindImportAfter = "import_after";
inline constexpr std::string_view kKindRestoreGuard = "restore_guard";
inline constexpr std::string_view kKindRestoredPoint = "restored_point";

// One row of migration_backups.
struct BackupPoint {
  std::int64_t id = 0;
  std::string label;
  std::string kind;
  std::string path;
  std::string sha256;
  std::int64_t size_bytes = 0;
  std::string created_at;  // local "YYYY-MM-DD HH:MM:SS"
};

// The folder of the connection's main database file: no_file_text when SQLite names no file, "目前資料庫不支援
// 檔案備份" in memory or without a file name, "無法取得資料庫資料夾" without a folder.
Result<std::filesystem::path> database_folder(core::Db& db, std::string_view no_file_text);
// The backup folder of the connection's main database; not created here. "無法取得資料庫檔案位置，未建立備份",
// "目前資料庫不支援檔案備份" (in memory, or no file name), "無法取得資料庫資料夾".
Result<std::filesystem::path> backup_folder(core::Db& db);

// Whether a stored point path may be used: it is absolute, has no "." or ".." component, and its canonical form
// (links resolved) lies below the canonical backup folder.
bool path_in_backup_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// Whether the service may delete a file a stored point names: it passes path_in_backup_folder, lies directly in
// the folder and is called "migration-<digits>-<kind>.sqlite", the only names points get there. A row that came
// with a restored or uploaded file must never make the service delete anything else.
bool deletable_point_file(const std::filesystem::path& path, const std::filesystem::path& folder);

// Removes the working files (".plain-", ".verify-", ".restore-", ".import-", ".fresh-") last written more than
// 24 hours ago; folders and links are left alone, as is every other name. "無法檢查備份暫存檔：" when the folder cannot
// be listed, "無法清理中斷留下的備份暫存檔：" at the first removal that fails.
Result<void> clean_stale_backup_temps(const std::filesystem::path& folder);

// Makes a point of the live database on the caller's own connection (not inside a write transaction of it: the
// copy reads committed data only) and gives its id. The snapshot is made in
// the working file, verified, renamed to "migration-<micros>-<kind>.sqlite", hashed and recorded. On a failure
// before the rename neither file remains; a failure to record leaves the final file without a row.
Result<std::int64_t> create_backup_point(core::Db& db, std::string_view label, std::string_view kind);

// The recorded point after checking it: its row ("找不到這個還原點，請重新整理"), its place ("還原點不在系統備份
// 資料夾中，已拒絕操作", decided before the file is read), its size and digest ("備份檔校驗碼不符，可能已損毀或
// 被修改；沒有還原任何資料") and the snapshot checks.
Result<BackupPoint> verify_backup_point(core::Db& db, std::int64_t id);

// Writes one row; created_at takes its default.
Result<void> insert_backup_point(core::Db& db, std::string_view label, std::string_view kind, std::string_view path,
                                 std::string_view sha256, std::int64_t size_bytes);

}  // namespace vorn::backup
