#pragma once
// The backup page's list of restore points, and the download of one point as a file named after the site and the
// point's time.
#include <cstdint>
#include <string>

#include "backup/restore_points.h"
#include "core/db.h"

namespace vorn::backup {

// app_settings company_name, trimmed; empty when missing or unreadable.
std::string read_company_name(core::Db& db);

// {"ok":true,"collection_paused":…,"site":…,"people":…,"devices":…,"backups":[…]} in this order: whether any
// collection hold is stored, the company name, the people and the active controllers (0 when a count fails), and
// the 80 newest points, highest id first, each {"id","label","kind","created_at","size_bytes","valid"}. valid is
// the cheap check: the stored path passes path_in_backup_folder, names neither a folder nor a link, and has the
// recorded size; the content is hashed only before a download or a restore. Fails with the hold's, the list's or
// the backup folder's error.
Result<std::string> backups_page_json(core::Db& db);

// The point after its full check (verify_backup_point), ready to be sent.
Result<BackupPoint> download_backup_point(core::Db& db, std::int64_t id);

// The two names of a downloaded point: plain "vorn-access-backup-<stamp>.sqlite" and full "<site>_<stamp>.sqlite".
// The stamp is "YYYY-MM-DD_HHMM" from the digits of created_at (the id when it has fewer than 12); the site part is
// the company name with control characters and \ / : * ? " < > | made '_', trimmed, or "vorn-access" when that
// leaves nothing.
struct DownloadName {
  std::string plain;
  std::string full;
};
DownloadName backup_download_name(core::Db& db, std::int64_t id);

}  // namespace vorn::backup
