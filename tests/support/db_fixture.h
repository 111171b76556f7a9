#pragma once
// A real database file in a temp folder, opened the way the program opens it, with raw SQL and rows as text for
// the comparisons of the tests of every folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "support/temp_dir.h"

namespace vorn::test {

// Every row of the query, its columns joined by '|' (NULL as "NULL"); a query that fails fails the test.
std::vector<std::string> db_rows(core::Db& db, const std::string& query);
// The first row as db_rows gives it, or "<no row>".
std::string db_one(core::Db& db, const std::string& query);

// A fresh database file (file_name in a temp folder), opened through open_database in SetUp.
class DbTest : public ::testing::Test {
 public:
  explicit DbTest(const std::string& file_name = "t.db") : path_(dir_.file(file_name)) {}
  void SetUp() override;

  core::Db& db() { return *db_; }
  // Runs the statements; fails the test on an error.
  void exec(const std::string& sql);
  std::vector<std::string> rows(const std::string& query) { return db_rows(*db_, query); }
  std::string one(const std::string& query) { return db_one(*db_, query); }
  // The number of rows of a table, or of "table WHERE ...".
  long long count(const std::string& from);

  TempDir dir_;
  std::string path_;
  std::optional<core::Db> db_;
};

}  // namespace vorn::test
