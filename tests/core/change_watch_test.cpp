// The change watch on a real database file: a commit of a watched connection tells its tables and the people of
// its rows (old and new user numbers), first while the write lock is held and again after the commit; a rollback
// tells nothing; a commit of a connection the watch does not see, a replaced file and a restore are told as
// "everything" at the next look, and a look with nothing new tells nothing.
#include "core/change_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/database.h"
#include "support/temp_dir.h"

namespace vorn::core {
namespace {

// Windows puts no other file under a path while SQLite holds the file open (it opens it without delete sharing).
#ifdef _WIN32
constexpr bool kHeldFileIsLocked = true;
#else
constexpr bool kHeldFileIsLocked = false;
#endif

class ChangeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("watch.db");
    db_.emplace(std::move(open_database(path_).value()));
    file_ = sqlite3_db_filename(db_->raw(), "main");
    ASSERT_TRUE(watch_database(file_, [this](const CommitChanges& c) {
      std::lock_guard lock(mutex_);
      told_.push_back(describe(c));
      for (const TableChange& t : c.tables) lowest_[t.table] = t.lowest_new_row;
    }));
    ASSERT_TRUE(db_->exec("INSERT INTO users(user_no,name) VALUES(1,'A'),(2,'B')"));
    taken();
  }
  static std::string describe(const CommitChanges& c) {
    if (c.everything) return "everything";
    std::string out;
    for (const TableChange& t : c.tables) {
      if (!out.empty()) out += ";";
      out += t.table + (t.inserts_only ? "+" : "~");
      for (std::int64_t p : t.people) out += " " + std::to_string(p);
    }
    return out;
  }
  // What was told since the last call.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(told_, {});
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db_->exec(sql)) << sql; }

  test::TempDir dir_;
  std::string path_, file_;
  std::optional<Db> db_;
  std::mutex mutex_;
  std::vector<std::string> told_;
  std::map<std::string, std::int64_t> lowest_;  // each table's lowest new row as last told
};

// A commit tells the lowest row id it inserted in each table, whatever the order of the inserts, so that a new
// row put in among older ones can be told from one appended after them.
TEST_F(ChangeWatchTest, ACommitTellsTheLowestRowItInserted) {
  exec("INSERT INTO hr_departments(id,name) VALUES(7,'甲'),(5,'乙'),(9,'丙')");
  EXPECT_EQ(lowest_.at("hr_departments"), 5);
  exec("BEGIN;UPDATE hr_departments SET name='丁' WHERE id=5;INSERT INTO hr_departments(name) VALUES('戊');COMMIT");
  EXPECT_EQ(lowest_.at("hr_departments"), 10);
  EXPECT_EQ(taken().back(), "hr_departments~");
  // None inserted: the largest id.
  exec("DELETE FROM hr_departments WHERE id=7");
  EXPECT_EQ(lowest_.at("hr_departments"), INT64_MAX);
}

TEST_F(ChangeWatchTest, ACommitTellsItsTablesAndPeopleTwice) {
  exec("INSERT INTO punches(user_no,date,time,source) VALUES(1,'2025-02-03','08:00','live')");
  EXPECT_EQ(taken(), (std::vector<std::string>{"punches+ 1", "punches+ 1"}));
  // An update tells the old and the new person; a table without user numbers tells none.
  exec("BEGIN;UPDATE punches SET user_no=2 WHERE user_no=1;INSERT INTO hr_departments(name) VALUES('研發');COMMIT");
  EXPECT_EQ(taken().at(1), "hr_departments+;punches~ 1 2");
  // The user number of users is its row id.
  exec("DELETE FROM users WHERE user_no=1");
  const auto deleted = taken();
  ASSERT_EQ(deleted.size(), 2u);
  EXPECT_NE(deleted[0].find("users~ 1"), std::string::npos) << deleted[0];
}

TEST_F(ChangeWatchTest, ARollbackTellsNothing) {
  exec("BEGIN;INSERT INTO punches(user_no,date,time,source) VALUES(1,'2025-02-03','08:00','live');ROLLBACK");
  EXPECT_TRUE(taken().empty());
  // Nor does a look after it, or a commit that changed no row.
  look_for_foreign_commits(file_);
  exec("BEGIN;UPDATE punches SET time='09:00' WHERE 0;COMMIT");
  look_for_foreign_commits(file_);
  EXPECT_TRUE(taken().empty());
}

TEST_F(ChangeWatchTest, WritesItCannotSeeAreEverything) {
  {
    auto other = Db::open_raw(path_, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->exec("UPDATE users SET name='C' WHERE user_no=2"));
  }
  EXPECT_TRUE(taken().empty());
  look_for_foreign_commits(file_);
  EXPECT_EQ(taken(), std::vector<std::string>{"everything"});
  look_for_foreign_commits(file_);
  EXPECT_TRUE(taken().empty());
  // The watched connection's own commit is not taken for another's.
  exec("UPDATE users SET name='D' WHERE user_no=2");
  look_for_foreign_commits(file_);
  EXPECT_EQ(taken(), (std::vector<std::string>{"users~ 2", "users~ 2"}));

  tell_everything_changed(file_);
  EXPECT_EQ(taken(), std::vector<std::string>{"everything"});

  // A file replaced underneath. On Windows the watch's own connection holds the file, and the rename over it is
  // refused: nothing changed, and nothing is told.
  const std::string copy = dir_.file("copy.db");
  ASSERT_TRUE(db_->exec("VACUUM INTO '" + copy + "'"));
  db_.reset();
  std::error_code refused;
  std::filesystem::remove(path_ + "-wal", refused);
  std::filesystem::remove(path_ + "-shm", refused);
  std::filesystem::rename(copy, path_, refused);
  look_for_foreign_commits(file_);
  if (kHeldFileIsLocked) {
    EXPECT_TRUE(refused);
    EXPECT_TRUE(taken().empty());
  } else {
    EXPECT_FALSE(refused);
    EXPECT_EQ(taken(), std::vector<std::string>{"everything"});
  }
}

// Once the server names its own database, no other file is watched: a working copy made and removed beside it is
// never held open by a watch.
TEST(WatchOnly, OnceTheServersFileIsNamedNoOtherFileIsWatched) {
  test::TempDir dir;
  Db live = open_database(dir.file("live.db")).value();
  std::optional<Db> copy(open_database(dir.file(".restore-1.sqlite")).value());
  const std::string live_file = sqlite3_db_filename(live.raw(), "main");
  const std::string copy_file = sqlite3_db_filename(copy->raw(), "main");
  watch_only(live_file);
  const int open_before = Db::open_count();
  auto refused = watch_database(copy_file, [](const CommitChanges&) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "只保留伺服器資料庫的讀取結果");
  EXPECT_EQ(Db::open_count(), open_before);
  EXPECT_TRUE(watch_database(live_file, [](const CommitChanges&) {}));
  EXPECT_EQ(Db::open_count(), open_before + 1);  // the watch's own connection
  copy.reset();
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::remove(dir.path() / ".restore-1.sqlite", ec)) << ec.message();
}

}  // namespace
}  // namespace vorn::core
