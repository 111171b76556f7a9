// Connections kept for reuse: one given back is taken again without a new open; whatever a user of it left behind
// (a transaction, a running statement, an attached file, temp objects, changed settings) never reaches the next
// user; a file replaced underneath is not read through an old connection; and work that has become due still
// runs in full when the connection is taken.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/connection_pool.h"
#include "db_fixture.h"

namespace vorn::core {
namespace {

using namespace test_util;

class KeptConnections : public PinnedDayDb {
 protected:
  KeptConnections() : PinnedDayDb("kept.db") {}

  Db take() {
    auto db = take_database(path_);
    EXPECT_TRUE(db) << db.error().message;
    return db ? std::move(*db) : must_open();
  }
  Db must_open() { return std::move(open_database(path_).value()); }
  // Takes a connection, lets `use` do what a request would, gives it back; gives the connection's address.
  sqlite3* use_and_give_back(const std::function<void(Db&)>& use) {
    Db db = take();
    sqlite3* raw = db.raw();
    use(db);
    give_back_database(path_, std::move(db));
    return raw;
  }

  // The full opens since the file was made.
  int full_opens() const { return counter_.full_opens() - made_; }
  void SetUp() override {
    PinnedDayDb::SetUp();
    made_ = counter_.full_opens();
  }

  FullOpenCounter counter_;
  int made_ = 0;
};

// Windows puts no other file under a path while SQLite holds the file open (it opens it without delete sharing):
// there a removal or a rename over a kept connection's file is refused.
#ifdef _WIN32
constexpr bool kHeldFileIsLocked = true;
#else
constexpr bool kHeldFileIsLocked = false;
#endif

TEST_F(KeptConnections, OneGivenBackIsTakenAgainWithoutAnOpen) {
  sqlite3* first = use_and_give_back([](Db&) {});
  EXPECT_EQ(kept_connections(path_), 1u);
  const int open_before = Db::open_count();
  Db again = take();
  EXPECT_EQ(again.raw(), first);
  EXPECT_EQ(Db::open_count(), open_before);
  EXPECT_EQ(kept_connections(path_), 0u);
  EXPECT_EQ(full_opens(), 0);
  // Two at once: the second is a new open, and both are kept when given back.
  Db other = take();
  EXPECT_NE(other.raw(), first);
  give_back_database(path_, std::move(again));
  give_back_database(path_, std::move(other));
  EXPECT_EQ(kept_connections(path_), 2u);
}

// What a user may leave in a connection, whether the connection is kept afterwards, and, either way, what the
// next user must find: a connection in the state a new open gives.
TEST_F(KeptConnections, WhatAUserLeftNeverReachesTheNext) {
  const std::string other_file = dir_.file("other.db");
  open_ok(other_file);
  const int full_before = full_opens();
  sqlite3_stmt* stepping = nullptr;
  struct Case {
    const char* name;
    std::function<void(Db&)> leave;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"write transaction with a change",
       [](Db& db) { ASSERT_TRUE(db.exec("BEGIN IMMEDIATE; INSERT INTO app_settings(key,value) VALUES('left','1')")); },
       false},
      {"read transaction",
       [](Db& db) { ASSERT_TRUE(db.exec("BEGIN; SELECT COUNT(*) FROM app_settings")); }, false},
      {"statement stopped at a row",
       [&](Db& db) {
         ASSERT_EQ(sqlite3_prepare_v2(db.raw(), "SELECT key FROM app_settings", -1, &stepping, nullptr), SQLITE_OK);
         ASSERT_EQ(sqlite3_step(stepping), SQLITE_ROW);
       },
       false},
      {"attached database",
       [&](Db& db) { ASSERT_TRUE(db.run("ATTACH DATABASE ?1 AS other", other_file)); }, false},
      {"temp table, view and triggers",
       [](Db& db) {
         ASSERT_TRUE(db.exec("CREATE TEMP TABLE scratch(a); INSERT INTO scratch VALUES(1);"
                             "CREATE TEMP VIEW \"odd \"\"name\" AS SELECT a FROM scratch;"
                             "CREATE TEMP TRIGGER on_main AFTER INSERT ON main.app_settings BEGIN "
                             "INSERT INTO scratch VALUES(2); END;"
                             "CREATE TEMP TRIGGER on_temp AFTER INSERT ON scratch BEGIN SELECT 1; END"));
       },
       true},
      {"busy time-out, foreign keys and synchronous mode changed",
       [](Db& db) {
         sqlite3_busy_timeout(db.raw(), 0);
         ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF; PRAGMA synchronous=OFF"));
       },
       true},
      {"a statement cache past its bound",
       [](Db& db) {
         for (std::size_t i = 0; i <= kKeptStatementLimit; ++i)
           ASSERT_TRUE(db.query_int("SELECT " + std::to_string(i)));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At most one connection is kept between the cases, and the use takes it.
    sqlite3* used = use_and_give_back(c.leave);
    if (stepping) {
      sqlite3_finalize(stepping);
      stepping = nullptr;
    }
    EXPECT_EQ(kept_connections(path_), c.kept ? 1u : 0u);
    // The kept connection, or a new open (which may land at the closed one's address).
    const int open_before = Db::open_count();
    Db next = take();
    EXPECT_EQ(Db::open_count() - open_before, c.kept ? 0 : 1);
    if (c.kept) {
      EXPECT_EQ(next.raw(), used);
    }
    EXPECT_FALSE(next.in_transaction());
    EXPECT_EQ(rows(next, "SELECT name FROM pragma_database_list WHERE name NOT IN ('main','temp')"),
              std::vector<std::string>{});
    EXPECT_EQ(rows(next, "SELECT name FROM temp.sqlite_master"), std::vector<std::string>{});
    EXPECT_EQ(rows(next, "PRAGMA busy_timeout"), std::vector<std::string>{"10000"});
    EXPECT_EQ(rows(next, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows(next, "PRAGMA synchronous"), std::vector<std::string>{"2"});
    EXPECT_LE(next.cached_statement_count(), kKeptStatementLimit);
    // Nothing was committed, and no lock or snapshot is held: a write from a bare connection goes through at once.
    EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM app_settings WHERE key='left'"), "0");
    auto writer = Db::open_raw(path_, kOpenFlags);
    ASSERT_TRUE(writer);
    EXPECT_TRUE(writer->exec("BEGIN IMMEDIATE; COMMIT"));
    // The next user can make the same temp objects again.
    EXPECT_TRUE(next.exec("CREATE TEMP TABLE scratch(a); DROP TABLE temp.scratch"));
    give_back_database(path_, std::move(next));
  }
  EXPECT_EQ(full_opens(), full_before);
}

// A file removed and made anew, or another file renamed over the path, while a connection is kept: the next take
// reads the file now under the path, and closing the old connection leaves the new file's log alone. On Windows
// both are refused while the connection is kept, and the kept connection serves on, reading the file still there.
// (A file put in its place from outside Windows' share modes: tests/platform's database_file_windows_test.)
TEST_F(KeptConnections, AFileReplacedUnderneathIsNotReadThroughAnOldConnection) {
  struct Case {
    const char* name;
    // Whether the system let it happen.
    std::function<bool(const std::string& path, const std::string& spare)> replace;
  };
  const std::vector<Case> cases = {
      {"removed and made anew",
       [](const std::string& path, const std::string&) {
         bool all = true;
         for (const char* suffix : {"", "-wal", "-shm"}) {
           std::error_code refused;
           std::filesystem::remove(path + suffix, refused);
           all = all && !refused;
         }
         return all;
       }},
      {"another file renamed over it",
       [](const std::string& path, const std::string& spare) {
         open_ok(spare);
         sql(spare, "INSERT INTO app_settings(key,value) VALUES('marker','spare')");
         std::error_code refused;
         for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(path + suffix, refused);
         std::filesystem::rename(spare, path, refused);
         return !refused;
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite3* old = use_and_give_back([](Db& db) {
      ASSERT_TRUE(db.run("INSERT INTO app_settings(key,value) VALUES('marker','old') ON CONFLICT(key) DO UPDATE "
                         "SET value='old'"));
      ASSERT_TRUE(db.query_text("SELECT value FROM app_settings WHERE key='marker'"));
    });
    const bool replaced = c.replace(path_, dir_.file("spare" + std::to_string(n++) + ".db"));
    ASSERT_EQ(replaced, !kHeldFileIsLocked);
    if (!replaced) {
      Db next = take();
      EXPECT_EQ(next.raw(), old);
      EXPECT_EQ(next.query_text("SELECT value FROM app_settings WHERE key='marker'").value(), "old");
      give_back_database(path_, std::move(next));
      EXPECT_EQ(kept_connections(path_), 1u);
      continue;
    }
    // Another program has the new file open and writing.
    Db program = must_open();
    ASSERT_TRUE(program.run("INSERT INTO app_settings(key,value) VALUES('marker','new') ON CONFLICT(key) DO UPDATE "
                            "SET value='new'"));

    Db next = take();
    EXPECT_NE(next.raw(), old);
    EXPECT_EQ(next.query_text("SELECT value FROM app_settings WHERE key='marker'").value(), "new");
    ASSERT_TRUE(next.run("INSERT INTO app_settings(key,value) VALUES('after','1')"));
    EXPECT_TRUE(std::filesystem::exists(path_ + "-wal"));
    give_back_database(path_, std::move(next));
    EXPECT_EQ(program.query_text("SELECT value FROM app_settings WHERE key='after'").value(), "1");
    EXPECT_EQ(kept_connections(path_), 1u);  // the old connection is gone
  }
}

// A connection whose file is gone from under its path, or whose file no one can check, is closed when it is given
// back rather than kept holding its file until a take refuses it.
TEST_F(KeptConnections, OneTheNextTakeWouldRefuseIsClosedWhenGivenBack) {
  {
    SCOPED_TRACE("no file behind it");
    auto memory = Db::open_raw(":memory:", kOpenFlags);
    ASSERT_TRUE(memory);
    const int open_before = Db::open_count();
    give_back_database(path_, std::move(*memory));
    EXPECT_EQ(kept_connections(path_), 0u);
    EXPECT_EQ(Db::open_count(), open_before - 1);
  }
  {
    SCOPED_TRACE("its file removed while in use");
    Db used = take();
    std::error_code refused;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_ + suffix, refused);
    EXPECT_EQ(static_cast<bool>(refused), kHeldFileIsLocked);
    give_back_database(path_, std::move(used));
    EXPECT_EQ(kept_connections(path_), kHeldFileIsLocked ? 1u : 0u);
  }
}

// Work that has become due since a connection was kept runs in full when it is taken, as it would in a new open.
TEST_F(KeptConnections, WorkThatBecameDueRunsWhenTaken) {
  struct Case {
    const char* name;
    const char* make_due;  // on a bare connection
    const char* repaired;  // reads 1 once the full open has run
  };
  const std::vector<Case> cases = {
      {"a one-shot key deleted", "DELETE FROM app_settings WHERE key='approval_v2'",
       "SELECT COUNT(*) FROM app_settings WHERE key='approval_v2' AND value='applied'"},
      {"the schema changed by another program", "CREATE TABLE hand_made(a)",
       "SELECT COUNT(*) FROM app_settings WHERE key='schema_stamp' AND "
       "value LIKE '%:'||(SELECT schema_version FROM pragma_schema_version)"},
      {"a leaving date reached today",
       "INSERT INTO person_identity(user_no) VALUES(7);"
       "INSERT INTO users(user_no,name,employment_status,employment_end) VALUES(7,'今天走','leave_pending',"
       "'2026-03-10')",
       "SELECT employment_status='inactive' FROM users WHERE user_no=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_and_give_back([](Db&) {});
    const int full_before = full_opens();
    sql(path_, c.make_due);
    Db next = take();
    EXPECT_EQ(full_opens(), full_before + 1);
    EXPECT_EQ(rows(next, c.repaired), std::vector<std::string>{"1"});
    give_back_database(path_, std::move(next));
    // Repaired, the kept connection serves again without another full open.
    use_and_give_back([](Db&) {});
    EXPECT_EQ(full_opens(), full_before + 1);
  }
}

TEST_F(KeptConnections, AtMostTheBoundIsKeptAndManyThreadsShareThem) {
  std::vector<Db> taken;
  for (std::size_t i = 0; i < kKeptConnections + 3; ++i) taken.push_back(take());
  for (Db& db : taken) give_back_database(path_, std::move(db));
  EXPECT_EQ(kept_connections(path_), kKeptConnections);

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        auto db = take_database(path_);
        if (!db || !db->run("INSERT INTO app_settings(key,value) VALUES(?1,'1') ON CONFLICT(key) DO NOTHING",
                            "thread" + std::to_string(t))) {
          ++failures;
          continue;
        }
        give_back_database(path_, std::move(*db));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(one(path_, "SELECT COUNT(*) FROM app_settings WHERE key LIKE 'thread%'"), "16");
  EXPECT_EQ(kept_connections(path_), kKeptConnections);
  EXPECT_EQ(full_opens(), 0);
}

}  // namespace
}  // namespace vorn::core
