// Adding a column by attempt, against a real ALTER TABLE.
#include <gtest/gtest.h>

#include "access/columns.h"
#include "core/db.h"

namespace vorn::access {
namespace {

TEST(AddColumnIfMissing, DuplicateColumnCountsAsDoneOtherErrorsStay) {
  auto db = core::Db::open_raw(":memory:", 0x6);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t(a INTEGER)"));
  // SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null default. Running the
  // statement a second time fails on the duplicate name, which the helper turns into success.
  const char* alter = "ALTER TABLE t ADD COLUMN b INTEGER NOT NULL DEFAULT 0";
  EXPECT_TRUE(add_column_if_missing(db->exec(alter)));
  EXPECT_TRUE(add_column_if_missing(db->exec(alter)));
  EXPECT_EQ(db->table_columns("t").value(), (std::vector<std::string>{"a", "b"}));
  // A missing table is a different error and keeps its message.
  auto missing = add_column_if_missing(db->exec("ALTER TABLE nope ADD COLUMN b INTEGER"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no such table: nope");
}

}  // namespace
}  // namespace vorn::access
