/*
 * Replaces the content of the open live database with that of a restore point, and separately
 * writes a snapshot to a new file. A restore verifies its source, makes and verifies a guard
 * point, stages a completed copy and feeds it to the live connection through SQLite's backup
 * calls. If that copy or the integrity check fails, the guard goes through the same staging and
 * copying in the other direction. The maintenance flag is taken first, and the in-memory
 * collection flag is settled last, from what the live data then stores.
 */
#include "backup/full_restore.h"

#include <vector>

#include "backup/backup_list.h"
#include "backup/snapshot.h"
#include "controller/collection_hold.h"
#include "controller/maintenance.h"
#include "core/audit.h"
#include "core/change_watch.h"
#include "core/db_busy.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/crash_point.h"
#include "platform/files.h"
#include "platform/read_file.h"
#include "platform/os_error.h"

namespace vorn::backup {

namespace {

namespace fs = std::filesystem;

constexpr int kPagesPerStep = 100;
constexpr int kBusyWaitMs = 100;
constexpr int kBusyGiveUp = 3;  // the third busy step ends the copy
constexpr int kLiveBusyTimeoutMs = 10000;  // what open_database sets; put back after the copy
constexpr std::size_t kCopyChunk = 1 << 20;

// The closing of restore_backup_point recognises a failed roll-back by this prefix, so no other
// failure message may begin with it.
constexpr std::string_view kCritical = "嚴重錯誤";

// One hook for the whole process, built on first use. Access to it is not synchronised, so set it
// only while no copy is running.
std::function<void()>& live_copy_hook() {
  static std::function<void()> hook;
  return hook;
}
constexpr std::string_view kRestoreRefused = "還原已取消；目前資料沒有變更。無法準備還原資料：";

// The byte copy of one file into a new private file (removed again on a failure), each failure with its own text and the system's after it.
struct CopyTexts {
  std::string_view open_source;
  std::string_view create_target;
  std::string_view copy;
  std::string_view flush;
};

Result<void> copy_bytes(const fs::path& from, const fs::path& to, const CopyTexts& texts) {
  auto in = platform::FileReader::open(from);
  if (!in) return fail(std::string(texts.open_source) + in.error().message);
  // A failed create returns before any removal, so a file that already has this name is left
  // alone.
  if (auto made = platform::create_private_file(to); !made) {
    return fail(std::string(texts.create_target) + made.error().message);
  }
  auto out = platform::FileWriter::open_existing(to);
  if (!out) return fail(std::string(texts.create_target) + out.error().message);
  std::vector<char> chunk(kCopyChunk);
  // Holds the first failure instead of returning it, so that the close and the removal below still
  // run.
  std::string error;
  while (error.empty()) {
    auto n = in->read_some(chunk.data(), chunk.size());
    if (!n) error = std::string(texts.copy) + n.error().message;
    // Zero bytes mean the end of the file; a failed read leaves the loop here as well, with its
    // error already set.
    if (!n || *n == 0) break;
    if (auto wrote = out->write_all(std::string_view(chunk.data(), *n)); !wrote) {
      error = std::string(texts.copy) + wrote.error().message;
    }
  }
  if (error.empty()) {
    if (auto flushed = out->flush(); !flushed) error = std::string(texts.flush) + flushed.error().message;
  }
  // Closed before the file is removed, since Windows may refuse to delete an open one. A close
  // error counts only when nothing failed earlier.
  if (auto closed = out->close(); !closed && error.empty()) error = std::string(texts.flush) + closed.error().message;
  if (!error.empty()) {
    (void)platform::remove_file(to);
    return fail(error);
  }
  return {};
}

void remove_quietly(const fs::path& p) {
  if (platform::path_exists(p)) (void)platform::remove_file(p);
}

// A working name in the folder that nothing has yet: the clock's microseconds, one more while taken (a test
// clock may give the same time twice).
fs::path fresh_name(const fs::path& folder, std::string_view prefix, std::string_view suffix) {
  std::int64_t micros = platform::unix_us();
  fs::path p;
  do {
    p = folder / (std::string(prefix) + std::to_string(micros++) + std::string(suffix));
  } while (platform::path_exists(p));
  return p;
}

std::string guard_label(core::Db& db) {
  const std::string company = read_company_name(db);
  return company.empty() ? "完整還原前自動保護點" : "完整還原前自動保護點（" + company + "）";
}

// Updates an existing key, because the point's data may carry a hold of its own: a stored reason
// legacy_install becomes the restore's reason instead of ending the staging with a key conflict.
Result<void> save_setting(core::Db& db, std::string_view key, std::string_view value, std::string_view what) {
  auto saved = db.run("INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2",
                      key, value);
  if (!saved) return fail(std::string(what) + saved.error().message);
  return {};
}

}  // namespace

Result<void> check_device_jobs_idle(core::Db& db) {
  // The lists name the finished states, so a state added to the program later counts as open until
  // it is listed here. They differ by table: 'resolved' finishes an apply item but is not listed
  // for fingerprint items.
  const std::int64_t advances = TRY(db.query_int(
      "SELECT count(*) FROM queue_advances WHERE state NOT IN ('confirmed','abandoned')")).value_or(0);
  const std::int64_t applies = TRY(db.query_int(
      "SELECT count(*) FROM apply_items WHERE state NOT IN ('verified','failed','skipped','cancelled','resolved')"))
                                   .value_or(0);
  const std::int64_t fingerprints = TRY(db.query_int(
      "SELECT count(*) FROM fingerprint_job_items WHERE state NOT IN ('verified','failed','skipped','cancelled')"))
                                        .value_or(0);
  if (advances + applies + fingerprints > 0)
    return fail("還原已取消：仍有卡機工作未完成（事件移除 " + std::to_string(advances) + "、人員套用 " +
                std::to_string(applies) + "、指紋工作 " + std::to_string(fingerprints) + "）。請先核對或完成工作。");
  return {};
}

Result<std::vector<KeptBackupPoint>> list_all_backup_points(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT label,kind,created_at,path,sha256,size_bytes FROM migration_backups ORDER BY id"));
  std::vector<KeptBackupPoint> rows;
  while (TRY(stmt.step()))
    rows.push_back({stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4), stmt.int64(5)});
  return rows;
}

Result<void> reinsert_backup_points(core::Db& db, const std::vector<KeptBackupPoint>& rows) {
  for (const KeptBackupPoint& r : rows) {
    // The path identifies a point. The test runs anew for each row, so a path that occurs twice in
    // the list is inserted once, and a row already in the table keeps its own label and kind.
    TRY(db.run("INSERT INTO migration_backups(label,kind,path,sha256,size_bytes,created_at) "
               "SELECT ?1,?2,?3,?4,?5,?6 WHERE NOT EXISTS(SELECT 1 FROM migration_backups WHERE path=?3)",
               r.label, r.kind, r.path, r.sha256, r.size_bytes, r.created_at));
  }
  return {};
}

Result<void> live_integrity_check(core::Db& db) {
  // A sound database answers with the single row "ok", so the first row is enough to decide. A
  // missing row becomes an empty string and counts as a failure.
  auto first = db.query_text("PRAGMA integrity_check");
  if (!first) return fail(first.error().message);
  const std::string row = first->value_or("");
  if (row != "ok") return fail("還原後完整性檢查失敗：" + row);
  return {};
}

bool collection_hold_saved(core::Db& db) {
  auto held = controller::restore_collection_held(db);
  return held && *held;
}

void set_live_copy_hook(std::function<void()> hook) { live_copy_hook() = std::move(hook); }

Result<void> copy_file_into_live(core::Db& live, const fs::path& source, const char* crash_point_name) {
  if (live_copy_hook()) live_copy_hook()();
  auto src = core::Db::open_raw(platform::path_utf8(source), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!src) return fail(src.error().message);
  // A cached statement still in progress would keep a read transaction open here, and SQLite
  // refuses to start a backup into a connection that has one.
  live.clear_statement_cache();
  // The busy waits are ours (100 ms, twice), not SQLite's 10 s handler of the connection.
  sqlite3_busy_timeout(live.raw(), 0);
  sqlite3_backup* backup = sqlite3_backup_init(live.raw(), "main", src->raw(), "main");
  std::string error;
  // With no backup handle there is nothing to finish; SQLite leaves the reason on the destination
  // connection.
  if (!backup) {
    error = core::db_error(live.raw()).message;
  } else {
    // Counts over the whole copy and is not reset by a step that succeeds. The first two busy
    // results wait 100 ms each and the third ends the loop, so the waits add up to 200 ms at most.
    int busy = 0;
    int rc = SQLITE_OK;
    while (true) {
      rc = sqlite3_backup_step(backup, kPagesPerStep);
      // SQLITE_OK means that pages remain: a source of 250 pages gives OK, OK and then SQLITE_DONE
      // for the last 50.
      if (rc == SQLITE_OK) {
        if (crash_point_name) platform::crash_point(crash_point_name);
        continue;
      }
      if (rc == SQLITE_BUSY && ++busy < kBusyGiveUp) {
        platform::sleep_ms(kBusyWaitMs);
        continue;
      }
      break;
    }
    if (rc != SQLITE_DONE) error = core::db_error_text(rc, nullptr);
    // Needed after a failed step too: it frees the handle and rolls back an incomplete copy. Its
    // own error is reported only when the steps had none.
    int finish = sqlite3_backup_finish(backup);
    if (error.empty() && finish != SQLITE_OK) error = core::db_error(live.raw()).message;
  }
  // Reached whether or not the backup could start, so the connection never keeps the zero timeout.
  sqlite3_busy_timeout(live.raw(), kLiveBusyTimeoutMs);
  // Pages copied in tell no row: whatever was read from the file before may be gone, even after a failed copy.
  if (const char* file = sqlite3_db_filename(live.raw(), "main"); file && *file) core::tell_everything_changed(file);
  if (!error.empty()) return fail(error);
  return {};
}

Result<fs::path> stage_point_copy(const fs::path& folder, std::string_view prefix, std::string_view source_path,
                                  std::string_view sha256, std::int64_t size_bytes, std::int64_t page_size,
                                  const std::function<Result<void>(core::Db&)>& fill) {
  const fs::path work = fresh_name(folder, prefix, ".sqlite");
  // The steps run in a lambda so that any of their failures reaches the one cleanup below.
  auto staged = [&]() -> Result<void> {
    TRY(copy_bytes(platform::utf8_path(source_path), work,
                   {"無法開啟還原點檔案：", "無法建立私有還原暫存檔：", "無法複製還原點檔案：", "無法同步還原暫存檔："}));
    // Compared before fill runs, because the first write changes the file and it would no longer
    // match the point's row. Hashing the copy rather than the source also covers the copying
    // itself.
    const FileDigest digest = TRY(file_digest(work));
    if (digest.size != static_cast<std::uint64_t>(size_bytes) || digest.sha256 != sha256)
      return fail("備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料");
    {
      // The connection lives only in this block, so it is closed before the steps below work on
      // the file by its path.
      auto db = core::Db::open_raw(platform::path_utf8(work), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
      if (!db) return fail(db.error().message);
      auto tx = TRY(core::Transaction::begin(*db, core::Transaction::Kind::immediate));
      TRY(fill(*db));
      TRY(tx.commit());
    }
    TRY(set_snapshot_journal_delete(work));
    TRY(match_snapshot_page_size(work, page_size));
    // Comes last so that the check covers everything written above: the filled rows, the journal
    // mode and the page size.
    return verify_snapshot(work);
  }();
  if (!staged) {
    remove_quietly(work);
    remove_quietly(platform::path_plus(work, "-journal"));
    return std::unexpected(staged.error());
  }
  return work;
}

Result<void> roll_back_to_point(core::Db& live, const fs::path& folder, const BackupPoint& guard,
                                const std::vector<KeptBackupPoint>& kept) {
  // An error here must not end the roll-back. It is passed on as a failed staging, which leads to
  // the guard's own file below.
  auto page_size = database_page_size(live);
  auto staged = page_size ? stage_point_copy(folder, ".restore-", guard.path, guard.sha256, guard.size_bytes,
                                             *page_size, [&](core::Db& db) { return reinsert_backup_points(db, kept); })
                          : Result<fs::path>(std::unexpected(page_size.error()));
  // Without the list the guard's own data still comes back; only its row would be missing.
  const fs::path source = staged ? *staged : platform::utf8_path(guard.path);
  Result<void> copied = copy_file_into_live(live, source, "restore.rollback_step");
  // Only the staged copy is removed; when the guard's file served as the source, it has to stay as
  // a point.
  if (staged) remove_quietly(*staged);
  return copied;
}

Outcome replace_live_data(core::Db& live, const fs::path& working_file, const fs::path& folder,
                          const BackupPoint& guard, const std::vector<KeptBackupPoint>& kept,
                          const ReplaceTexts& texts) {
  Result<void> replaced = copy_file_into_live(live, working_file, texts.copy_crash_point);
  // The empty suffix stands for the working file itself. It goes whether or not the copy
  // succeeded, since a roll-back stages a file of its own.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) remove_quietly(platform::path_plus(working_file, suffix));
  if (replaced) {
    platform::crash_point(texts.copied_crash_point);
    replaced = live_integrity_check(live);
  }
  // The third value is true here and when the roll-back fails too; it keeps its default when the
  // earlier data is back in place.
  if (replaced) return {false, texts.done, true};
  const std::string reason = replaced.error().message;
  // The guard must have been verified by the caller, since its recorded path, size and digest are
  // what the roll-back works from.
  auto rolled = roll_back_to_point(live, folder, guard, kept);
  if (rolled) return {true, std::string(texts.rolled_back) + reason};
  return {true,
          std::string(kCritical) + "：" + std::string(texts.what) + "與自動回復都失敗（" + reason + "；回復：" +
              rolled.error().message + "）。請立即停止系統並保留資料庫與備份檔。",
          true};
}

Outcome restore_backup_point(core::Db& live, std::int64_t point_id, std::optional<std::int64_t> account_id) {
  if (!controller::try_begin_maintenance()) return {true, "系統已有更新或維護作業，請完成後再還原"};
  // Can be true with no hold stored, when pause_collection_for_legacy could not save its own.
  // Putting this value back, rather than false, keeps that pause.
  const bool flag_on_entry = controller::collection_hold_flag();
  bool flag_set = false;

  // Each refusal returns from this lambda only, so it still passes the closing below, which
  // releases the maintenance flag. A return from the function itself would skip that.
  Outcome outcome = [&]() -> Outcome {
    auto refuse = [](const Error& e) { return Outcome{true, e.message}; };
    if (auto idle = check_device_jobs_idle(live); !idle) return refuse(idle.error());
    auto source = verify_backup_point(live, point_id);
    if (!source) return refuse(source.error());
    auto guard_id = create_backup_point(live, guard_label(live), kKindRestoreGuard);
    if (!guard_id) return refuse(guard_id.error());
    // Read back and verified before anything is replaced, because this point is the only way back
    // once the copy begins.
    auto guard = verify_backup_point(live, *guard_id);
    if (!guard) return refuse(guard.error());
    // Listed after the guard was made, so the list already contains it and a roll-back can restore
    // its row.
    auto kept = list_all_backup_points(live);
    if (!kept) return refuse(kept.error());
    platform::crash_point("restore.guard_listed");
    auto folder = backup_folder(live);
    if (!folder) return refuse(folder.error());
    auto page_size = database_page_size(live);
    if (!page_size) return refuse(page_size.error());

    // Everything the restored data must hold is written into its copy before the live data is touched.
    auto staged = stage_point_copy(*folder, ".restore-", source->path, source->sha256, source->size_bytes, *page_size,
                                   [&](core::Db& db) -> Result<void> {
                                     TRY(save_setting(db, controller::kCollectionHoldKey, "1", "無法保存收取暫停旗標："));
                                     TRY(save_setting(db, controller::kCollectionHoldReasonKey, controller::kHoldReasonRestore,
                                                      "無法保存收取暫停原因："));
                                     // The source and guard rows go in before the kept list. That
                                     // list holds the same paths, and reinsert_backup_points skips
                                     // a path already present; in the other order the table would
                                     // show both points twice.
                                     TRY(insert_backup_point(db, source->label + "（已還原來源）", kKindRestoredPoint,
                                                             source->path, source->sha256, source->size_bytes));
                                     TRY(insert_backup_point(db, guard->label, guard->kind, guard->path,
                                                             guard->sha256, guard->size_bytes));
                                     TRY(reinsert_backup_points(db, *kept));
                                     // Written inside the copy, so the audit row arrives together
                                     // with the restored data and does not appear if the copy
                                     // fails.
                                     TRY(core::write_audit(db, account_id, "database_restore", source->label, "ok"));
                                     return {};
                                   });
    if (!staged) return {true, std::string(kRestoreRefused) + staged.error().message};

    // Collection stays out of the replaced data from here; the closing below decides whether it may go on.
    controller::set_collection_hold_flag(true);
    // Stays false for each refusal above, which tells the closing that there is no changed flag to
    // put back.
    flag_set = true;
    return replace_live_data(
        live, *staged, *folder, *guard, *kept,
        {"已還原「" + source->label +
             "」。系統還原前的資料已自動保存在本機安全還原點。事件收取已暫停；重新登入後請確認資料，再按「確認並恢復收取」"
             "。",
         "還原未完成；系統已自動恢復還原前資料。原因：", "還原", "restore.copy_step", "restore.copied"});
  }();

  // Asks the data now in place: after a success it holds the "1" written during staging. A read
  // error counts as no hold.
  if (collection_hold_saved(live)) {
    // The data in place (restored, or rolled back to data with a hold of its own) keeps collection paused.
    controller::set_collection_hold_flag(true);
    controller::end_maintenance();
  } else if (!outcome.failed || !outcome.message.starts_with(kCritical)) {
    // A refused or rolled-back restore leaves the pause as it found it.
    if (flag_set) controller::set_collection_hold_flag(flag_on_entry);
    controller::end_maintenance();
  }
  // Otherwise the maintenance flag stays taken until the program restarts.
  return outcome;
}

Result<void> restore_database_file(const fs::path& snapshot, const fs::path& target) {
  // Checked first so that an existing target costs no integrity check or copy.
  if (platform::path_exists(target)) return fail("還原目標已存在，拒絕覆寫：" + path_text(target));
  {
    // A byte copy of the main file alone would drop what a -wal file beside it still holds.
    fs::path wal = snapshot;
    wal += "-wal";
    std::error_code ec;
    // Does not follow links, so a link under the -wal name is not taken for a regular file and
    // leads to the refusal below.
    const auto wal_status = fs::symlink_status(wal, ec);
    // A WAL file of 0 bytes holds no changes and may lie there; one of 4096 bytes is refused. When
    // the size cannot be read, the file counts as not empty.
    const bool empty_file = wal_status.type() == fs::file_type::regular && fs::file_size(wal, ec) == 0 && !ec;
    if (fs::exists(wal_status) && !empty_file)
      return fail("無法開啟 SQLite 快照：快照旁仍有未併入的 WAL 日誌檔 " + path_text(wal));
    // Closed at the end of this block, before the bytes are copied.
    auto db = core::Db::open_raw(platform::path_utf8(snapshot), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
    if (!db) return fail("無法開啟 SQLite 快照：" + db.error().message);
    TRY(snapshot_integrity_check(*db));
  }
  // Only the scale is nanoseconds: 5 microseconds give 5000, so the last three digits are always
  // 0.
  const std::int64_t nanos = platform::unix_us() * 1000;
  // Placed beside the target because a rename replaces no copying across volumes; within one
  // folder the finished file simply takes its new name.
  const fs::path work = platform::file_beside(target, ".restore-" + std::to_string(nanos) + ".sqlite.tmp");
  Result<void> outcome = copy_bytes(
      snapshot, work, {"無法開啟還原快照：", "無法建立私有還原暫存檔：", "無法複製還原快照：", "無法同步還原快照："});
  if (outcome) {
    platform::crash_point("restore_file.copied");
    // The copy is already flushed at this point, so the target's name appears only with the
    // complete content behind it.
    if (auto moved = platform::rename_durable(work, target, false); !moved)
      outcome = fail("無法保存已驗證的還原快照：" + moved.error().message);
    // After a successful rename nothing has this name any more, so this acts only when the rename
    // failed; copy_bytes cleans up after its own failures.
    remove_quietly(work);
  }
  return outcome;
}

}  // namespace vorn::backup
