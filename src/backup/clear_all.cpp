/*
 * Replaces the live data with an empty database while keeping a restore point of what was there.
 * clear_all_data checks the typed word, takes the maintenance flag, makes and verifies the point,
 * and has build_fresh_database prepare a separate file. Only replace_live_data then touches the
 * live content, so a failure before it leaves that content in place. The hold flag and the
 * maintenance flag are settled at the end, after success and failure alike.
 */
#include "backup/clear_all.h"

#include "backup/backup_list.h"
#include "backup/full_restore.h"
#include "backup/restore_points.h"
#include "backup/snapshot.h"
#include "controller/collection_hold.h"
#include "controller/maintenance.h"
#include "core/audit.h"
#include "core/database.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/crash_point.h"
#include "platform/files.h"

namespace vorn::backup {

namespace {

namespace fs = std::filesystem;

// Compared with the start of the outcome's message at the end of clear_all_data, so it must stay
// equal to the text that critical failures begin with.
constexpr std::string_view kCritical = "嚴重錯誤";

void remove_database_files(const fs::path& file) {
  // SQLite may keep "-wal", "-shm" and "-journal" files beside a database; they are removed with
  // it, and a removal that fails is ignored.
  for (const std::string& p : {file.string(), file.string() + "-wal", file.string() + "-shm", file.string() + "-journal"})
    if (platform::path_exists(p)) (void)platform::remove_file(p);
}

// The empty database with the kept list and the audit row, switched to DELETE and checked.
Result<void> build_fresh_database(const fs::path& fresh, const std::vector<KeptBackupPoint>& kept,
                                  const std::string& company, std::int64_t page_size) {
  {
    // The block closes the transaction and this connection before the steps below work on the file
    // by its path.
    auto db = core::open_database(fresh.string());
    if (!db) return fail("無法建立空白資料庫：" + db.error().message);
    auto tx = TRY(core::Transaction::begin(*db, core::Transaction::Kind::immediate));
    if (auto listed = reinsert_backup_points(*db, kept); !listed)
      return fail("清空已取消；目前資料沒有變更。還原點清單保存失敗：" + listed.error().message);
    // The audit row is a record of the reset, not a condition of it.
    (void)core::write_audit(*db, std::nullopt, "database_reset", company.empty() ? "（未命名）" : company, "ok");
    TRY(tx.commit());
  }
  // The check comes last, so it covers the file after the journal and page size changes, just as
  // it will be copied.
  TRY(set_snapshot_journal_delete(fresh));
  TRY(match_snapshot_page_size(fresh, page_size));
  return verify_snapshot(fresh);
}

}  // namespace

Outcome clear_all_data(core::Db& live, std::string_view confirmation) {
  // Read once at the start, because the name is needed for the confirmation, the point's label and
  // the audit row.
  const std::string company = read_company_name(live);
  const std::string word = company.empty() ? "清空" : company;
  if (core::trim(confirmation) != word) return {true, "請輸入「" + word + "」確認清空"};
  // From here on the flag is held, so nothing below may leave the function without passing
  // end_maintenance.
  if (!controller::try_begin_maintenance()) return {true, "系統已有更新或維護作業，請完成後再清空"};

  // The steps run inside a lambda so that each early return still reaches the flag handling below
  // it.
  const Outcome outcome = [&]() -> Outcome {
    auto refuse = [](const Error& e) { return Outcome{true, e.message}; };
    if (auto idle = check_device_jobs_idle(live); !idle) return refuse(idle.error());
    const std::string label = company.empty() ? "清空前自動備份" : "清空前自動備份（" + company + "）";
    auto point_id = create_backup_point(live, label, kKindRestoreGuard);
    if (!point_id) return refuse(point_id.error());
    auto point = verify_backup_point(live, *point_id);
    if (!point) return refuse(point.error());
    // The list is read after the new point was made, so the point itself is carried into the empty
    // database; read earlier, it would be missing from the list after the reset.
    auto kept = list_all_backup_points(live);
    if (!kept) return refuse(kept.error());
    auto folder = backup_folder(live);
    if (!folder) return refuse(folder.error());
    const fs::path fresh = *folder / (".fresh-" + std::to_string(platform::unix_us()) + ".sqlite");
    // open_database takes the path as a string, so the two text forms must agree; a folder name
    // that differs between them is refused before any file is created.
    if (path_text(fresh) != fresh.string()) return {true, "備份資料夾路徑無法使用"};
    // Taken from the live database so that the fresh file gets the same page size before it is
    // copied over it.
    auto page_size = database_page_size(live);
    if (!page_size) return refuse(page_size.error());
    if (auto built = build_fresh_database(fresh, *kept, company, *page_size); !built) {
      remove_database_files(fresh);
      return refuse(built.error());
    }

    platform::crash_point("clear_all.before_copy");
    return replace_live_data(live, fresh, *folder, *point, *kept,
                             {"已清空，系統回到剛安裝的狀態。清空前的資料已保存為還原點「" + label +
                                  "」，可在「備份與還原」下載或切換回來。請重新建立管理者帳號。",
                              "清空未完成；系統已自動恢復原本資料。原因：", "清空", "clear_all.copy_step",
                              "clear_all.copied"});
  }();

  // After a critical failure the data in place is unknown: collection must not advance controller queues into
  // it until a restart or a successful restore.
  controller::set_collection_hold_flag(outcome.failed && outcome.message.starts_with(kCritical) ? true
                                                                                     : collection_hold_saved(live));
  // Released last: work that waits for the end of maintenance then finds the hold flag already
  // settled.
  controller::end_maintenance();
  return outcome;
}

}  // namespace vorn::backup
