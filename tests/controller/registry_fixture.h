#pragma once
// A fresh database for the registry tests, with helpers to run SQL and read rows as text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/database.h"
#include "support/temp_dir.h"

namespace vorn::controller::test_util {

class RegistryDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = core::open_database(dir_.file("t.db"));
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(*opened));
  }
  core::Db& db() { return *db_; }
  void sql(const std::string& text) {
    auto r = db_->exec(text);
    ASSERT_TRUE(r) << r.error().message << "\n" << text;
  }
  // Rows of a query, columns joined by '|', NULL as "NULL".
  std::vector<std::string> rows(const std::string& query) {
    std::vector<std::string> out;
    auto stmt = db_->prepare(query);
    if (!stmt) {
      ADD_FAILURE() << stmt.error().message;
      return out;
    }
    while (stmt->step().value_or(false)) {
      std::string line;
      for (int i = 0; i < stmt->column_count(); ++i) {
        if (i) line += "|";
        line += stmt->is_null(i) ? std::string("NULL") : stmt->text(i);
      }
      out.push_back(line);
    }
    return out;
  }
  std::string one(const std::string& query) {
    auto r = rows(query);
    return r.empty() ? "<no row>" : r.front();
  }

  vorn::test::TempDir dir_;
  std::optional<core::Db> db_;
};

}  // namespace vorn::controller::test_util
