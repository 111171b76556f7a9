#pragma once
// A backup file brought in from elsewhere (a download from another PC, a copy on removable media, the cloud
// backup): import turns it into a restore point of kind restored_point after the checks every snapshot passes,
// without touching the live data; switch refuses open controller work, imports the file and restores from the
// new point in one request.
//
// Files of the backup folder during one import (micros: its time in microseconds):
//   .import-<micros>.uploading              the bytes as received
//   .import-<micros>.sqlite                 the same file while it is checked
//   migration-<micros>-restored_point.sqlite the kept point
#include <cstdint>
#include <string>
#include <string_view>

#include "backup/outcome.h"
#include "core/db.h"

namespace vorn::backup {

// The largest file taken: 128 MiB exactly.
inline constexpr std::size_t kMaxExternalBackupBytes = 134'217'728;

// The label part of a given file name: its last component (split at "/" and "\"), "backup.sqlite" when that is
// empty or not UTF-8, keeping only Unicode letters and digits, the space, "-", "." and "_", at most 80 of them.
// The name is a label only: it never becomes part of a path.
std::string backup_display_name(std::string_view given_name);

// Imports the bytes as a new point and gives its id: "備份檔是空的，沒有載入任何資料", "備份檔超過 128 MB，請確認使用
// 的是系統產生的 SQLite 備份", "檔案不是可用的系統資料庫備份：" and the check's text, or the file operation's
// text. Nothing of the import remains in the folder after a failure.
Result<std::int64_t> load_external_backup(core::Db& db, std::string_view bytes, std::string_view given_name);

// Refuses open controller work (check_device_jobs_idle), imports the bytes and restores from the new point; the
// restore's outcome. A point that was imported stays listed when the restore is refused or fails. The data switched
// to is another's, where the signed-in account's id names nobody or someone else: the restore's audit row there
// names no account (who switched is recorded in the data switched away from, by the request's own row).
Outcome switch_to_external_backup(core::Db& db, std::string_view bytes, std::string_view given_name);

}  // namespace vorn::backup
