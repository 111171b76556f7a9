#include "backup/scheduled_backup.h"


#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "backup/backup_schedule.h"
#include "backup/restore_points.h"
#include "backup/secondary_owner.h"
#include "backup/snapshot.h"
#include "core/database.h"
#include "core/text.h"
#include "platform/crash_point.h"
#include "platform/file_errors.h"
#include "platform/files.h"
#include "platform/folder_acl.h"
#include "platform/read_file.h"
#include "platform/utf8.h"
#include "platform/windows_paths.h"
#include "web/form.h"

namespace vorn::backup {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBuffer = 8192;
constexpr std::size_t kDetailChars = 300;
constexpr const char* kRefusedCleanup = "拒絕清理備份資料夾以外的檔案";
constexpr std::string_view kSecondaryPrefix = "vorn-access-daily-";

// Removes the path when anything is there; the failure's text after the prefix.
Result<void> remove_if_present(const fs::path& path, std::string_view prefix) {
  if (!platform::path_exists(path)) return {};
  if (auto removed = platform::remove_file(path); !removed) return fail(std::string(prefix) + removed.error().message);
  return {};
}

// Points of this date's label that no run references: what earlier attempts of the date made before they failed.
Result<void> remove_failed_attempts(core::Db& db, const std::string& label, const fs::path& folder) {
  std::vector<std::pair<std::int64_t, std::string>> points;
  {
    auto stmt =
        TRY(db.prepare("SELECT id,path FROM migration_backups b WHERE label=?1 AND NOT EXISTS(SELECT 1 FROM "
                       "scheduled_backup_runs r WHERE r.backup_id=b.id)"));
    TRY(stmt.bind(1, label));
    while (TRY(stmt.step())) points.emplace_back(stmt.int64(0), stmt.text(1));
  }
  for (const auto& [id, path] : points) {
    const fs::path file = platform::utf8_path(path);
    if (!deletable_point_file(file, folder)) return fail(kRefusedCleanup);
    TRY(remove_if_present(file, "無法清理上次失敗留下的暫存備份："));
    TRY(db.run("DELETE FROM migration_backups WHERE id=?1", id));
  }
  return {};
}

// The whole local file into a new private file through an 8 KiB buffer, flushed to the disk.
Result<void> copy_to_private_file(const fs::path& source, const fs::path& target) {
  auto in = platform::FileReader::open(source);
  if (!in) return fail("無法開啟本機備份：" + in.error().message);
  if (auto made = platform::create_private_file(target); !made)
    return fail("無法建立私有第二份備份：" + made.error().message);
  auto out = platform::FileWriter::open_existing(target);
  if (!out) return fail("無法建立私有第二份備份：" + out.error().message);
  char buffer[kCopyBuffer];
  while (true) {
    auto n = in->read_some(buffer, sizeof buffer);
    if (!n) return fail("複製第二份備份失敗：" + n.error().message);
    if (*n == 0) break;
    if (auto wrote = out->write_all(std::string_view(buffer, *n)); !wrote)
      return fail("複製第二份備份失敗：" + wrote.error().message);
  }
  if (auto flushed = out->flush(); !flushed) return fail("無法同步第二份備份：" + flushed.error().message);
  if (auto closed = out->close(); !closed) return fail("無法同步第二份備份：" + closed.error().message);
  return {};
}

// Puts the checked copy in place as the date's finished copy. The finished copy only ever changes by a rename,
// and the earlier one is kept under its previous name until the new one stands, so no moment lacks a whole copy.
Result<void> place_copy(const fs::path& copy, const fs::path& final_file, const fs::path& previous) {
  auto rename = [](const fs::path& from, const fs::path& to) { return platform::rename_durable(from, to, true); };
  if (platform::path_exists(previous) && !platform::path_exists(final_file)) {
    // An earlier attempt stopped between its two renames: its old copy becomes the finished one again.
    if (auto r = rename(previous, final_file); !r) return fail("無法恢復同日舊備份：" + r.error().message);
    platform::crash_point("daily_backup.restored_previous");
  }
  if (platform::path_exists(final_file)) {
    TRY(remove_if_present(previous, "無法清除舊版同日備份暫存："));
    if (auto r = rename(final_file, previous); !r) return fail("無法保護同日舊備份：" + r.error().message);
    platform::crash_point("daily_backup.kept_previous");
    if (auto r = rename(copy, final_file); !r) {
      (void)rename(previous, final_file);
      return fail("無法完成第二份備份；已保留舊備份：" + r.error().message);
    }
    platform::crash_point("daily_backup.placed_copy");
    if (auto r = platform::remove_file(previous); !r)
      return fail("新備份已完成，但舊版同日暫存清理失敗：" + r.error().message);
    return {};
  }
  if (auto r = rename(copy, final_file); !r) return fail("無法完成第二份備份：" + r.error().message);
  platform::crash_point("daily_backup.placed_copy");
  return {};
}

// Every run past the newest `keep` successful ones gives up its local point; the run rows stay as history.
Result<void> prune_local(core::Db& db, const fs::path& folder, std::uint64_t keep) {
  struct Old {
    std::string run_date;
    std::int64_t id;
    std::string path;
    std::string label;
  };
  std::vector<Old> old;
  {
    auto stmt = TRY(db.prepare(
        "SELECT r.run_date,r.backup_id,b.path,b.label FROM scheduled_backup_runs r JOIN migration_backups b ON "
        "b.id=r.backup_id WHERE r.status='ok' AND r.backup_id IS NOT NULL ORDER BY r.run_date DESC LIMIT -1 OFFSET "
        "?1"));
    TRY(stmt.bind(1, static_cast<std::int64_t>(keep)));
    while (TRY(stmt.step())) old.push_back({stmt.text(0), stmt.int64(1), stmt.text(2), stmt.text(3)});
  }
  for (const Old& o : old) {
    const fs::path file = platform::utf8_path(o.path);
    if (!deletable_point_file(file, folder)) return fail(kRefusedCleanup);
    // Only a point the daily run made goes with it: a run row that names another point (one that came with a
    // restored file) loses its reference but the point keeps its file.
    if (o.label.starts_with(kDailyLabelPrefix)) {
      TRY(remove_if_present(file, "無法清理過期本機備份："));
      TRY(db.run("DELETE FROM migration_backups WHERE id=?1", o.id));
    }
    TRY(db.run("UPDATE scheduled_backup_runs SET backup_id=NULL WHERE run_date=?1", o.run_date));
  }
  return {};
}

// Keeps the newest `keep` finished second copies; names sort by their date.
Result<void> prune_secondary(const fs::path& dir, std::uint64_t keep) {
  auto entries = platform::list_folder(dir);
  if (!entries) return fail("無法讀取第二份備份資料夾：" + entries.error().message);
  std::vector<std::string> copies;
  for (const platform::FolderEntry& e : *entries) {
    if (e.is_folder || platform::lossy_utf8(e.name) != e.name) continue;
    if (e.name.starts_with(kSecondaryPrefix) && e.name.ends_with(".sqlite")) copies.push_back(e.name);
  }
  std::sort(copies.begin(), copies.end(), std::greater<>());
  for (std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(keep, copies.size())); i < copies.size(); ++i) {
    if (auto removed = platform::remove_file(dir / platform::utf8_path(copies[i])); !removed)
      return fail("無法清理過期第二份備份：" + removed.error().message);
  }
  return {};
}

// Steps from the local point on; every failure here is recorded on the run's row.
Result<void> attempt(core::Db& db, std::string_view run_date, const std::string& label, const fs::path& folder) {
  const std::int64_t id = TRY(create_backup_point(db, label, kKindRestoreGuard));
  const BackupPoint point = TRY(verify_backup_point(db, id));
  platform::crash_point("daily_backup.local_point");

  const BackupScheduleSettings settings = TRY(load_backup_schedule_settings(db));
  const std::optional<fs::path> dir = platform::local_path_of_absolute_path(settings.secondary_dir);
  if (!dir) return fail("第二份備份路徑必須是絕對路徑");
  if (auto made = platform::create_folders(*dir); !made) return fail("無法建立第二份備份資料夾：" + made.error().message);
  auto restricted = platform::run_icacls({platform::path_utf8(*dir), "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F",
                                          "*S-1-5-32-544:(OI)(CI)F", "/T", "/C"});
  if (!restricted) return fail("無法設定第二份備份資料夾權限：" + restricted.error().message);
  if (*restricted != 0) return fail("無法將第二份備份資料夾限制為 SYSTEM 與 Administrators；沒有寫入備份檔");

  // Another database sharing the folder keeps its copies apart (secondary_owner.h).
  const fs::path own = TRY(own_secondary_folder(db, *dir));
  const std::string name = std::string(kSecondaryPrefix) + std::string(run_date) + ".sqlite";
  const fs::path final_file = own / name;
  const fs::path copy = own / (name + ".tmp");
  const fs::path previous = own / (name + ".previous");
  TRY(remove_if_present(copy, "無法清除上次未完成的暫存備份："));
  const fs::path point_file = platform::utf8_path(point.path);
  TRY(copy_to_private_file(point_file, copy));
  platform::crash_point("daily_backup.copy_flushed");
  if (auto checked = verify_snapshot(copy); !checked) return fail("第二份備份檢查失敗：" + checked.error().message);
  const FileDigest local = TRY(file_digest(point_file));
  const FileDigest second = TRY(file_digest(copy));
  if (local.size != second.size || local.sha256 != second.sha256) {
    (void)platform::remove_file(copy);
    return fail("第二份備份校驗碼與本機備份不符");
  }
  TRY(place_copy(copy, final_file, previous));
  TRY(verify_placed_copy(final_file, local));

  TRY(
      db.run("UPDATE scheduled_backup_runs SET status='ok',backup_id=?2,secondary_path=?3,detail='',finished_at="
             "datetime('now','localtime') WHERE run_date=?1",
             run_date, id, path_text(final_file)));
  TRY(prune_local(db, folder, settings.local_retention));
  TRY(prune_secondary(own, settings.secondary_retention));
  return {};
}

}  // namespace

Result<void> run_scheduled_backup(const std::string& db_path, std::string_view run_date) {
  if (!web::is_valid_ymd(run_date)) return fail("備份日期格式無效");
  auto db = TRY(core::open_database(db_path));
  auto status = TRY(db.query_text("SELECT status FROM scheduled_backup_runs WHERE run_date=?1", run_date));
  if (status == "ok") return {};
  const std::string label = std::string(kDailyLabelPrefix) + std::string(run_date);
  const fs::path folder = TRY(backup_folder(db));
  TRY(remove_failed_attempts(db, label, folder));

  TRY(
      db.run("INSERT INTO scheduled_backup_runs(run_date,status,attempts,detail,started_at,finished_at) "
             "VALUES(?1,'running',1,'',datetime('now','localtime'),'') ON CONFLICT(run_date) DO UPDATE SET "
             "status='running',attempts=attempts+1,detail='',started_at=datetime('now','localtime'),finished_at=''",
             run_date));
  Result<void> outcome = attempt(db, run_date, label, folder);
  if (!outcome) {
    (void)db.run(
        "UPDATE scheduled_backup_runs SET status='failed',detail=?2,finished_at=datetime('now','localtime') "
        "WHERE run_date=?1",
        run_date, core::first_chars(outcome.error().message, kDetailChars));
  }
  return outcome;
}

}  // namespace vorn::backup
