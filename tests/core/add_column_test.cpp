// Adding a column by attempt, against a real ALTER TABLE.
#include <gtest/gtest.h>

#include "core/db.h"
#include "core/migrations.h"

namespace vorn::core::migrate {
namespace {

TEST(AddColumnIfMissing, DuplicateColumnCountsAsDoneOtherErrorsStay) {
  auto db = Db::open_raw(":memory:", 0x6);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(a INTEGER)"));
  EXPECT_TRUE(add_column_if_missing(*db, "t", "b", "INTEGER NOT NULL DEFAULT 0"));
  // The repeated call runs into SQLite's duplicate column error, which counts as success, so a
  // migration can be run again.
  EXPECT_TRUE(add_column_if_missing(*db, "t", "b", "INTEGER NOT NULL DEFAULT 0"));
  EXPECT_EQ(db->table_columns("t").value(), (std::vector<std::string>{"a", "b"}));
  auto missing = add_column_if_missing(*db, "nope", "b", "INTEGER");
  ASSERT_FALSE(missing);
  // SQLite's own message comes through unchanged, so other failures stay visible to the caller.
  EXPECT_EQ(missing.error().message, "no such table: nope");
}

}  // namespace
}  // namespace vorn::core::migrate
