#pragma once
// The daily database backup that the scheduler starts from 02:00. Each local date has one scheduled_backup_runs
// row: 'running' while an attempt runs (attempts counts them), then 'ok' or 'failed' with the detail and the
// local finishing time, which the scheduler reads to wait 30 minutes after a failure.
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::backup {

// The daily copy is not built yet: every attempt is recorded and fails with this text.
inline constexpr std::string_view kDailyBackupNotBuilt = "每日自動備份尚未提供（not built yet）";

// The day's backup of the database: "備份日期格式無效" for a date that is not YYYY-MM-DD; nothing to do once the
// date's run is 'ok'; otherwise one attempt, recorded as above.
Result<void> run_scheduled_backup(const std::string& db_path, std::string_view run_date);

}  // namespace vorn::backup
