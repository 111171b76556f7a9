#pragma once
// The daily database backup that the scheduler starts from 02:00: a restore point of the live database (the local
// backup), a byte-for-byte second copy of its file in the secondary folder, and the pruning of old local and
// second copies. Each local date has one scheduled_backup_runs row: 'running' while an attempt runs (attempts
// counts them), then 'ok' or 'failed' with the detail and the local finishing time, which the scheduler reads to
// wait 30 minutes after a failure.
//
// Files of the secondary folder (or of this database's own folder inside it, when another database claimed it
// first: secondary_owner.h), for the run date D:
//   vorn-access-daily-D.sqlite            the finished copy
//   vorn-access-daily-D.sqlite.tmp        the copy being written and checked
//   vorn-access-daily-D.sqlite.previous   the earlier copy of D while the new one replaces it
// The finished copy is replaced only by renames, and the earlier copy stays under its previous name until the new
// one is in place, so a run killed at any point leaves D's finished or previous copy whole.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::backup {

// The label of a run's restore point: "每日自動備份 · " and the run date.
inline constexpr std::string_view kDailyLabelPrefix = "每日自動備份 · ";

// The day's backup of the database: "備份日期格式無效" for a date that is not YYYY-MM-DD; nothing to do once the
// date's run is 'ok'; otherwise one attempt, recorded as above. Runs beside requests and event collection: the
// point is taken through SQLite's online backup, and the run holds neither the maintenance flag nor the request
// gate.
Result<void> run_scheduled_backup(const std::string& db_path, std::string_view run_date);

}  // namespace vorn::backup
