#pragma once
// Helpers of the database tests: a temp folder with a database path, raw SQL on a bare connection (to build old
// shapes and to look at the result without running the migrations again), and rows as text for comparisons.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/database.h"
#include "core/open_checkpoint.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/temp_dir.h"

namespace vorn::core::test_util {

// Runs sql on a bare connection (no migrations); fails the test on an error.
inline void sql(const std::string& path, const std::string& text) {
  auto db = Db::open_raw(path, kOpenFlags);
  ASSERT_TRUE(db) << db.error().message;
  sqlite3_busy_timeout(db->raw(), 10000);
  auto r = db->exec("PRAGMA foreign_keys=ON;" + text);
  ASSERT_TRUE(r) << r.error().message << "\n" << text;
}

// Every row of the query, its columns joined by '|' (NULL as "NULL").
inline std::vector<std::string> rows(Db& db, const std::string& query) { return vorn::test::db_rows(db, query); }

inline std::vector<std::string> rows(const std::string& path, const std::string& query) {
  auto db = Db::open_raw(path, kOpenFlags);
  if (!db) {
    ADD_FAILURE() << db.error().message;
    return {};
  }
  return rows(*db, query);
}

inline std::string one(const std::string& path, const std::string& query) {
  auto r = rows(path, query);
  return r.empty() ? std::string("<no row>") : r.front();
}

// Opens through open_database and closes again; fails the test on an error.
inline void open_ok(const std::string& path) {
  auto db = open_database(path);
  ASSERT_TRUE(db) << db.error().message;
}

// While it lives, counts the opens that ran the full sequence (they pass its checkpoint before the main commit);
// an open that finds nothing due passes none.
class FullOpenCounter {
 public:
  FullOpenCounter() {
    count() = 0;
    set_open_checkpoint_hook(&hook);
  }
  ~FullOpenCounter() { set_open_checkpoint_hook(nullptr); }
  FullOpenCounter(const FullOpenCounter&) = delete;
  FullOpenCounter& operator=(const FullOpenCounter&) = delete;

  int full_opens() const { return count(); }
  // Opens path once (failing the test on an error); true when that open ran in full.
  bool open_was_full(const std::string& path) {
    int before = count();
    open_ok(path);
    return count() > before;
  }

 private:
  static std::atomic<int>& count() {
    static std::atomic<int> n{0};
    return n;
  }
  static Result<void> hook(std::string_view name) {
    if (name == "main_commit") ++count();
    return {};
  }
};

// A database file made by a first open on a pinned clock, 2026-03-10 12:00:00 in Asia/Taipei: the day that the
// repairs of leaving dates judge by.
class PinnedDayDb : public ::testing::Test {
 protected:
  explicit PinnedDayDb(const char* file_name) : path_(dir_.file(file_name)) {}
  void SetUp() override {
    clock_.set_unix_ms(1773115200000);
    platform::set_clock(&clock_);
    open_ok(path_);
  }
  void TearDown() override { platform::set_clock(nullptr); }

  platform::ManualClock clock_;
  test::TempDir dir_;
  std::string path_;
};

// The schema as stored: one block per sqlite_master row, in type and name order.
inline std::string schema_dump(const std::string& path) {
  std::string out;
  for (const std::string& line : rows(path, "SELECT type,name,tbl_name,COALESCE(sql,'') FROM sqlite_master "
                                            "ORDER BY type,name")) {
    auto a = line.find('|');
    auto b = line.find('|', a + 1);
    auto c = line.find('|', b + 1);
    out += "-- " + line.substr(0, a) + " " + line.substr(a + 1, b - a - 1) + " on " +
           line.substr(b + 1, c - b - 1) + "\n";
    std::string text = line.substr(c + 1);
    if (!text.empty()) out += text + ";\n";
    out += "\n";
  }
  return out;
}

}  // namespace vorn::core::test_util
