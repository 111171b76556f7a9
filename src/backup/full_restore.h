#pragma once
// The full restore: the whole content of the live database replaced by a restore point while the program runs,
// and the offline restore-snapshot, which writes a verified snapshot to a new file.
//
// A restore is one change of the live file. After the guard point (a fresh point of the current data) and the
// point list are taken, the source's file is copied to a working file ".restore-<micros>.sqlite" in the backup
// folder, and everything the restored data must hold is written into that copy first: the collection hold
// (reason restore), the source marked "（已還原來源）", the guard point, every earlier point and the audit row.
// Only the checked copy is then copied page by page into the request's own connection, in one write transaction
// of SQLite's online backup. A process stopped at any moment thus leaves either the old data (its own hold, the
// guard point listed) or the restored data with its hold, the whole list and the audit row. The live file and
// its -wal and -shm files are never moved: every change goes through the connection.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/outcome.h"
#include "backup/restore_points.h"
#include "core/db.h"

namespace vorn::backup {

// One row of migration_backups as it is carried across a restore or a clear-all.
struct KeptBackupPoint {
  std::string label;
  std::string kind;
  std::string created_at;
  std::string path;
  std::string sha256;
  std::int64_t size_bytes = 0;
};

// Refuses while controller work whose outcome is open exists: "還原已取消：仍有卡機工作未完成（事件移除 A、人員套用
// B、指紋工作 C）。請先核對或完成工作。"; a query error gives its own text.
Result<void> check_device_jobs_idle(core::Db& db);
// Every row of migration_backups, in id order.
Result<std::vector<KeptBackupPoint>> list_all_backup_points(core::Db& db);
// Inserts each row whose path is not yet listed, with its own created_at; stops at the first error.
Result<void> reinsert_backup_points(core::Db& db, const std::vector<KeptBackupPoint>& rows);
// PRAGMA integrity_check, first row: "還原後完整性檢查失敗：" and the row, or the query's error.
Result<void> live_integrity_check(core::Db& db);
// Whether restore_collection_hold reads '1'; any error or a missing row is no.
bool collection_hold_saved(core::Db& db);

// Copies the file's main database into the connection's main database through SQLite's online backup: cached
// statements are dropped first, 100 pages a step; a busy step waits 100 ms (the process clock) and tries again,
// the third busy step gives up with SQLite's busy text, a locked step gives up at once. The whole copy is one
// write transaction of the connection, so it lands completely or not at all. The error is SQLite's own text.
Result<void> copy_file_into_live(core::Db& live, const std::filesystem::path& source, const char* crash_point_name);
// Test hook: when set, called at the start of every copy into a live connection, so a test can bring a writer in
// at that moment.
void set_live_copy_hook(std::function<void()> hook);

// Copies a point's file to "<prefix><micros>.sqlite" in the backup folder (flushed, then its size and SHA-256
// checked against the point's row), writes into it with fill in one transaction, brings it to the page size
// (match_snapshot_page_size: a point taken before imports were resized may have another) and checks it as every
// snapshot is checked. The working file is removed on failure; the caller removes it after use.
Result<std::filesystem::path> stage_point_copy(const std::filesystem::path& folder, std::string_view prefix,
                                               std::string_view source_path, std::string_view sha256,
                                               std::int64_t size_bytes, std::int64_t page_size,
                                               const std::function<Result<void>(core::Db&)>& fill);

// Puts the guard's data back after a failed replacement: the guard's file with the kept list written into it
// (so the guard point stays listed), or the guard's file as it is when that copy cannot be made. Gives the
// error of the copy into the live connection.
Result<void> roll_back_to_point(core::Db& live, const std::filesystem::path& folder, const BackupPoint& guard,
                                const std::vector<KeptBackupPoint>& kept);

// The replacement both a restore and a clear-all end with: the checked working file (then removed, with any
// -journal, -wal or -shm beside it) copied into the live connection and the live data's integrity checked; a
// failure of either rolls back to the guard point. done is the message of success; the failures read
// rolled_back + the reason, or "嚴重錯誤：" + what + "與自動回復都失敗（…）…" when the roll-back fails as well.
struct ReplaceTexts {
  std::string done;
  std::string_view rolled_back;
  std::string_view what;
  const char* copy_crash_point;
  const char* copied_crash_point;
};
Outcome replace_live_data(core::Db& live, const std::filesystem::path& working_file,
                          const std::filesystem::path& folder, const BackupPoint& guard,
                          const std::vector<KeptBackupPoint>& kept, const ReplaceTexts& texts);

// The full restore of point id by the acting account, on the request's own connection (the request gate held
// exclusively). Takes the maintenance flag ("系統已有更新或維護作業，請完成後再還原"), refuses open controller
// work and an unusable source before any guard point exists, rolls back to the guard point when the copy or the
// check after it fails, and leaves collection held after a success until an operator confirms. A failure whose
// message begins "嚴重錯誤" keeps the maintenance flag taken until the program restarts.
// The restore's audit row in the restored data names the acting account; none names no account.
Outcome restore_backup_point(core::Db& live, std::int64_t point_id, std::optional<std::int64_t> account_id);

// Writes a verified snapshot to a new file (restore-snapshot, and the roll-back of an update): refuses an
// existing target ("還原目標已存在，拒絕覆寫：" and the path) and a snapshot beside which a non-empty -wal file
// lies, checks the snapshot's integrity, copies its bytes into ".restore-<nanos>.sqlite.tmp" beside the target,
// flushes it and renames it to the target. The working file never remains.
Result<void> restore_database_file(const std::filesystem::path& snapshot, const std::filesystem::path& target);

}  // namespace vorn::backup
