#pragma once
// A fresh database for the people tests, with raw SQL and rows as text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/database.h"
#include "support/temp_dir.h"

namespace vorn::people::test_util {

class PeopleDb : public ::testing::Test {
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
  std::string one(const std::string& query) {
    auto stmt = db_->prepare(query);
    if (!stmt || !stmt->step().value_or(false)) return "<no row>";
    return stmt->is_null(0) ? "NULL" : stmt->text(0);
  }

  vorn::test::TempDir dir_;
  std::optional<core::Db> db_;
};

// The user_no of every element of a JSON array member.
inline std::vector<std::uint32_t> user_nos(const nlohmann::json& rows) {
  std::vector<std::uint32_t> out;
  for (const auto& r : rows) out.push_back(r["user_no"].get<std::uint32_t>());
  return out;
}

}  // namespace vorn::people::test_util
