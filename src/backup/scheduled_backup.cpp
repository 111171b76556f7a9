#include "backup/scheduled_backup.h"

#include "core/database.h"
#include "web/form.h"

namespace vorn::backup {

Result<void> run_scheduled_backup(const std::string& db_path, std::string_view run_date) {
  if (!web::is_valid_ymd(run_date)) return fail("備份日期格式無效");
  auto db = TRY(core::open_database(db_path));
  {
    auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
    auto status = TRY(db.query_text("SELECT status FROM scheduled_backup_runs WHERE run_date=?1", run_date));
    if (status == "ok") return {};
    TRY(db.run("INSERT INTO scheduled_backup_runs(run_date,status,attempts,started_at,finished_at) "
               "VALUES(?1,'running',1,datetime('now','localtime'),'') ON CONFLICT(run_date) DO UPDATE SET "
               "status='running',attempts=attempts+1,started_at=datetime('now','localtime'),finished_at=''",
               run_date));
    TRY(tx.commit());
  }
  // Stands in for the daily copy with its secondary copy and retention until the backup subsystem builds them.
  const std::string detail(kDailyBackupNotBuilt);
  TRY(db.run("UPDATE scheduled_backup_runs SET status='failed',detail=?2,finished_at=datetime('now','localtime') "
             "WHERE run_date=?1",
             run_date, detail));
  return fail(detail);
}

}  // namespace vorn::backup
