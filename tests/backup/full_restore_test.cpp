// The full restore on a real database file: the data comes back with its hold, the whole point list and the audit
// row; each refusal leaves data, list and flags as they were; busy writers are waited out twice and the third
// busy step rolls back; a point of another page size is brought to the live page size on the program's copy and
// restores; and the offline restore-snapshot with its refusals.
#include "backup/full_restore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "backup/collection_pause.h"
#include "backup/external_backup.h"
#include "backup_fixture.h"
#include "controller/collection_hold.h"
#include "controller/maintenance.h"
#include "core/connection_pool.h"
#include "core/database.h"
#include "core/db_busy.h"
#include "platform/clock.h"

namespace vorn::backup {
namespace {

namespace fs = std::filesystem;

// The real time, with every sleep first told to a hook (the busy waits of the copy).
// Made before it is installed.
class HookedClock : public platform::Clock {
 public:
  std::function<void(int)> on_sleep;
  int sleeps = 0;
  std::int64_t unix_ms() override { return real_.unix_ms(); }
  std::int64_t steady_ms() override { return real_.steady_ms(); }
  std::int64_t unix_us() override { return real_.unix_us(); }
  void sleep_ms(std::int64_t) override {
    ++sleeps;
    if (on_sleep) on_sleep(sleeps);
  }

 private:
  platform::Clock& real_ = platform::clock();
};

// Another connection that holds the write lock from its own thread until released.
class Writer {
 public:
  explicit Writer(const std::string& path) {
    std::promise<void> ready;
    auto ready_f = ready.get_future();
    thread_ = std::thread([this, path, ready = std::move(ready)]() mutable {
      auto db = core::open_database(path);
      ASSERT_TRUE(db);
      ASSERT_TRUE(db->exec("BEGIN IMMEDIATE"));
      ready.set_value();
      release_.get_future().wait();
      ASSERT_TRUE(db->exec("COMMIT"));
    });
    ready_f.wait();
  }
  void release() {
    if (thread_.joinable()) {
      release_.set_value();
      thread_.join();
    }
  }
  ~Writer() { release(); }

 private:
  std::promise<void> release_;
  std::thread thread_;
};

class Restore : public test::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    controller::set_collection_hold_flag(false);
    exec("INSERT INTO users(user_no,name) VALUES(1,'王小明')");
    older_ = create_backup_point(db(), "較早的點", kKindRestoreGuard).value();
    exec("INSERT INTO users(user_no,name) VALUES(2,'陳大同')");
    source_ = create_backup_point(db(), "來源點", kKindRestoredPoint).value();
    exec("INSERT INTO users(user_no,name) VALUES(3,'林美玲')");
    later_ = create_backup_point(db(), "較晚的點", kKindRestoreGuard).value();
    exec("INSERT INTO users(user_no,name) VALUES(4,'張志明')");
  }
  void TearDown() override {
    platform::set_clock(nullptr);
    controller::end_maintenance();
    controller::set_collection_hold_flag(false);
    BackupTest::TearDown();
  }
  std::string users() { return ::testing::PrintToString(rows("SELECT user_no FROM users ORDER BY user_no")); }
  std::vector<std::string> labels() { return rows("SELECT label FROM migration_backups ORDER BY id"); }
  std::string hold() {
    return ::testing::PrintToString(
        rows("SELECT key||'='||value FROM app_settings WHERE key LIKE 'restore_collection_hold%' ORDER BY key"));
  }
  // Names of the backup folder that are not kept points.
  std::vector<std::string> working_files() {
    std::vector<std::string> out;
    for (const std::string& n : vorn::test::sorted_names(points()))
      if (!n.starts_with("migration-")) out.push_back(n);
    return out;
  }

  std::int64_t older_ = 0, source_ = 0, later_ = 0;
};

const std::string kGuard = "完整還原前自動保護點";

TEST_F(Restore, TheDataComesBackWithItsHoldEveryPointAndTheAuditRowAndTheGuardUndoesIt) {
  const Outcome out = restore_backup_point(db(), source_, 7);
  ASSERT_FALSE(out.failed) << out.message;
  EXPECT_EQ(out.message,
            "已還原「來源點」。系統還原前的資料已自動保存在本機安全還原點。事件收取已暫停；重新登入後請確認資料，再按「確"
            "認並恢復收取」。");
  EXPECT_EQ(users(), "{ \"1\", \"2\" }");
  // The restored data's own row, the source marked, the guard, then the rows the restored data lacked.
  EXPECT_EQ(labels(), (std::vector<std::string>{"較早的點", "來源點（已還原來源）", kGuard, "較晚的點"}));
  EXPECT_EQ(one("SELECT kind FROM migration_backups WHERE label='來源點（已還原來源）'"), "restored_point");
  EXPECT_EQ(hold(), "{ \"restore_collection_hold=1\", \"restore_collection_hold_reason=restore\" }");
  EXPECT_TRUE(controller::collection_hold_flag());
  EXPECT_FALSE(controller::maintenance_active());
  EXPECT_EQ(one("SELECT actor_id||'|'||target||'|'||outcome FROM auth_audit WHERE action='database_restore'"),
            "7|來源點|ok");
  EXPECT_EQ(working_files(), std::vector<std::string>{});
  // Every listed point is still usable, and the guard brings the data of before the restore back.
  for (const std::string& id : rows("SELECT id FROM migration_backups"))
    EXPECT_TRUE(verify_backup_point(db(), std::stoll(id))) << id;
  const std::int64_t guard = std::stoll(one("SELECT id FROM migration_backups WHERE label='" + kGuard + "'"));
  ASSERT_FALSE(restore_backup_point(db(), guard, 7).failed);
  EXPECT_EQ(users(), "{ \"1\", \"2\", \"3\", \"4\" }");
  // Another connection opened afterwards reads the same data.
  auto other = core::open_database(path_);
  ASSERT_TRUE(other);
  EXPECT_EQ(vorn::test::db_one(*other, "SELECT count(*) FROM users"), "4");
}

// The server keeps connections for its next requests; one kept while the data is replaced reads the restored data
// when it is taken, never what it read before.
TEST_F(Restore, AConnectionKeptForReuseReadsTheRestoredData) {
  const std::string count = "SELECT COUNT(*) FROM users";
  {
    core::Db kept = core::take_database(path_).value();
    EXPECT_EQ(vorn::test::db_one(kept, count), "4");
    ASSERT_TRUE(kept.query_int(count));  // a cached statement that read the old data
    core::give_back_database(path_, std::move(kept));
  }
  ASSERT_EQ(core::kept_connections(path_), 1u);
  ASSERT_FALSE(restore_backup_point(db(), source_, 7).failed);
  core::Db next = core::take_database(path_).value();
  EXPECT_EQ(next.query_int(count).value(), 2);
  EXPECT_EQ(vorn::test::db_one(next, "SELECT GROUP_CONCAT(user_no) FROM users"), "1,2");
}

TEST_F(Restore, EachRefusalLeavesDataListAndFlagsAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(Restore&)> arrange;
    std::int64_t id;  // 0: the source
    std::string message;
    bool guard_made;
  };
  const Case cases[] = {
      {"another maintenance runs", [](Restore&) { ASSERT_TRUE(controller::try_begin_maintenance()); }, 0,
       "系統已有更新或維護作業，請完成後再還原", false},
      {"one apply item is queued",
       [](Restore& t) {
         t.exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'k','f','queued')");
       },
       0, "還原已取消：仍有卡機工作未完成（事件移除 0、人員套用 1、指紋工作 0）。請先核對或完成工作。", false},
      {"every kind of open work is counted",
       [](Restore& t) {
         t.exec("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state) "
                "VALUES(1,1,'d','e',1,x'00','sent'),(1,2,'d','e',2,x'00','confirmed')");
         t.exec("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(1,1,'d','pending'),"
                "(1,2,'d','verified')");
       },
       0, "還原已取消：仍有卡機工作未完成（事件移除 1、人員套用 0、指紋工作 1）。請先核對或完成工作。", false},
      {"the source was altered",
       [](Restore& t) {
         const std::string path = t.one("SELECT path FROM migration_backups WHERE label='來源點'");
         vorn::test::write_bytes(path, vorn::test::read_bytes(path) + "x");
       },
       0, "備份檔校驗碼不符，可能已損毀或被修改；沒有還原任何資料", false},
      {"no such point", [](Restore&) {}, 999, "找不到這個還原點，請重新整理", false},
  };
  for (bool held_before : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (held_before ? " (held before)" : ""));
      controller::set_collection_hold_flag(held_before);
      c.arrange(*this);
      const std::string users_before = users();
      const auto labels_before = labels();
      const bool maintenance_before = controller::maintenance_active();
      const Outcome out = restore_backup_point(db(), c.id ? c.id : source_, 7);
      EXPECT_TRUE(out.failed);
      EXPECT_EQ(out.message, c.message);
      EXPECT_EQ(users(), users_before);
      EXPECT_EQ(labels(), labels_before);
      EXPECT_EQ(controller::collection_hold_flag(), held_before);
      EXPECT_EQ(controller::maintenance_active(), maintenance_before);  // the other maintenance keeps its flag
      EXPECT_EQ(working_files(), std::vector<std::string>{});
      // Put the case back for the next one.
      controller::end_maintenance();
      exec("DELETE FROM apply_items; DELETE FROM queue_advances; DELETE FROM fingerprint_job_items");
      if (std::string_view(c.name) == "the source was altered") {
        const std::string path = one("SELECT path FROM migration_backups WHERE label='來源點'");
        std::string bytes = vorn::test::read_bytes(path);
        bytes.pop_back();
        vorn::test::write_bytes(path, bytes);
      }
    }
  }
}

TEST_F(Restore, ABusyWriterIsWaitedOutTwiceAndTheThirdBusyStepRollsBack) {
  HookedClock clock;
  platform::set_clock(&clock);
  // The writer takes the write lock as the copy into the live file begins, and lets go at the n-th wait.
  std::optional<Writer> writer;
  int release_at = 0;
  set_live_copy_hook([&] {
    if (!writer) writer.emplace(path_);
  });
  clock.on_sleep = [&](int n) {
    if (n == release_at) writer->release();
  };
  struct HookOff {
    ~HookOff() { set_live_copy_hook(nullptr); }
  } hook_off;

  // Released at the second wait: the copy goes on.
  release_at = 2;
  Outcome out = restore_backup_point(db(), source_, 7);
  EXPECT_FALSE(out.failed) << out.message;
  EXPECT_EQ(clock.sleeps, 2);
  EXPECT_EQ(users(), "{ \"1\", \"2\" }");
  writer.reset();
  ASSERT_FALSE(confirm_restore_collection(db(), 7).failed);

  // Still busy at the third step: the restore ends, and the roll-back, once the writer is gone, puts the data back.
  const auto labels_before = labels();
  clock.sleeps = 0;
  release_at = 3;
  out = restore_backup_point(db(), older_, 7);
  EXPECT_EQ(out.message, "還原未完成；系統已自動恢復還原前資料。原因：" + std::string(core::kDatabaseBusyText));
  EXPECT_EQ(clock.sleeps, 3);
  EXPECT_EQ(users(), "{ \"1\", \"2\" }");
  EXPECT_FALSE(controller::collection_hold_flag());
  EXPECT_FALSE(controller::maintenance_active());
  // The guard made for this attempt stays listed after the roll-back.
  auto after = labels();
  ASSERT_EQ(after.size(), labels_before.size() + 1) << ::testing::PrintToString(after);
  EXPECT_EQ(after.back(), kGuard);
  writer.reset();

  // Busy throughout: both fail, the maintenance flag stays taken and collection stays paused.
  release_at = 0;
  out = restore_backup_point(db(), older_, 7);
  EXPECT_EQ(out.message,
            "嚴重錯誤：還原與自動回復都失敗（" + std::string(core::kDatabaseBusyText) + "；回復：" +
                std::string(core::kDatabaseBusyText) + "）。請立即停止系統並保留資料庫與備份檔。");
  EXPECT_TRUE(controller::maintenance_active());
  EXPECT_TRUE(controller::collection_hold_flag());
  writer.reset();
  EXPECT_EQ(restore_backup_point(db(), older_, 7).message, "系統已有更新或維護作業，請完成後再還原");
}

// The page size of a database file, 0 when it cannot be read.
std::int64_t page_size_of(const fs::path& file) {
  auto f = core::Db::open_raw(file.string(), SQLITE_OPEN_READONLY);
  if (!f) return 0;
  auto size = database_page_size(*f);
  return size ? *size : 0;
}

TEST_F(Restore, APointOfAnotherPageSizeIsTakenAtTheLivePageSizeAndRestores) {
  const std::int64_t live = page_size_of(path_);
  ASSERT_GT(live, 0);
  const std::int64_t other = live < 65536 ? live * 2 : live / 2;
  // A file brought from a system whose pages differ: an older point's data at the other page size.
  const fs::path brought = dir_.path() / "other-pages.sqlite";
  const std::string older_path = one("SELECT path FROM migration_backups WHERE id=" + std::to_string(older_));
  vorn::test::write_bytes(brought, vorn::test::read_bytes(older_path));
  {
    auto f = core::Db::open_raw(brought.string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->exec("PRAGMA page_size=" + std::to_string(other) + "; VACUUM;"));
  }
  ASSERT_EQ(page_size_of(brought), other);
  const std::string brought_bytes = vorn::test::read_bytes(brought);

  // Taken: the program's copy is rewritten to the live page size and recorded as it is kept.
  const std::int64_t imported = load_external_backup(db(), brought_bytes, "other-pages.sqlite").value();
  const fs::path kept = one("SELECT path FROM migration_backups WHERE id=" + std::to_string(imported));
  EXPECT_EQ(page_size_of(kept), live);
  EXPECT_EQ(one("SELECT sha256 FROM migration_backups WHERE id=" + std::to_string(imported)), digest(kept));
  EXPECT_EQ(vorn::test::read_bytes(brought), brought_bytes);
  Outcome out = restore_backup_point(db(), imported, 7);
  EXPECT_FALSE(out.failed) << out.message;
  EXPECT_EQ(users(), "{ \"1\" }");
  EXPECT_FALSE(controller::maintenance_active());

  // A point of the other page size recorded before imports were rewritten restores as well: its working copy is
  // rewritten, the point's own file is left as it was.
  const fs::path old_import = points() / "migration-1-restored_point.sqlite";
  vorn::test::write_bytes(old_import, brought_bytes);
  ASSERT_TRUE(insert_backup_point(db(), "舊的外部備份", kKindRestoredPoint, old_import.string(), digest(old_import),
                                  static_cast<std::int64_t>(brought_bytes.size())));
  const std::int64_t old_point = db().last_insert_rowid();
  exec("INSERT INTO users(user_no,name) VALUES(9,'新來的')");
  out = restore_backup_point(db(), old_point, 7);
  EXPECT_FALSE(out.failed) << out.message;
  EXPECT_EQ(users(), "{ \"1\" }");
  EXPECT_EQ(vorn::test::read_bytes(old_import), brought_bytes);
  EXPECT_EQ(working_files(), std::vector<std::string>{});
}

TEST_F(Restore, RestoreSnapshotWritesAVerifiedFileAndRefusesThreeWays) {
  const fs::path snapshot = one("SELECT path FROM migration_backups WHERE id=" + std::to_string(source_));
  const fs::path target = dir_.path() / "out" / "restored.db";
  fs::create_directories(target.parent_path());
  ASSERT_TRUE(restore_database_file(snapshot, target));
  EXPECT_EQ(vorn::test::read_bytes(target), vorn::test::read_bytes(snapshot));
  EXPECT_EQ(vorn::test::sorted_names(target.parent_path()), std::vector<std::string>{"restored.db"});

  // An existing target is refused before the snapshot is opened (it does not even exist here).
  auto again = restore_database_file(dir_.path() / "missing.sqlite", target);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "還原目標已存在，拒絕覆寫：" + target.string());

  // A snapshot with committed pages still in its -wal file.
  const fs::path wal_snapshot = dir_.path() / "wal.sqlite";
  vorn::test::write_bytes(wal_snapshot, vorn::test::read_bytes(snapshot));
  vorn::test::write_bytes(wal_snapshot.string() + "-wal", "pages");
  auto wal = restore_database_file(wal_snapshot, dir_.path() / "out" / "b.db");
  ASSERT_FALSE(wal);
  EXPECT_TRUE(wal.error().message.starts_with("無法開啟 SQLite 快照：")) << wal.error().message;

  // A file that is no database fails the integrity check and leaves no working file.
  const fs::path text = dir_.path() / "notes.txt";
  vorn::test::write_bytes(text, std::string(8192, 'a'));
  auto bad = restore_database_file(text, dir_.path() / "out" / "c.db");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "file is not a database");
  EXPECT_EQ(vorn::test::sorted_names(target.parent_path()), std::vector<std::string>{"restored.db"});
}

}  // namespace
}  // namespace vorn::backup
