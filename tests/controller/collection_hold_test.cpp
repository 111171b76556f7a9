// The stored collection hold as start-up reads it.
#include "controller/collection_hold.h"

#include <gtest/gtest.h>

#include "core/database.h"
#include "support/temp_dir.h"

namespace vorn::controller {
namespace {

// Anything but the exact text "1", a missing row included, means no hold.
TEST(CollectionHold, OnlyAStoredOneHolds) {
  test::TempDir dir;
  auto db = core::open_database(dir.file("t.db"));
  ASSERT_TRUE(db);
  EXPECT_EQ(controller::restore_collection_held(*db), false);  // no row
  // The upsert lets the same statement insert the row on the first pass and change it afterwards.
  for (auto [value, held] : {std::pair{"1", true}, {"0", false}, {"", false}, {"yes", false}}) {
    ASSERT_TRUE(db->run("INSERT INTO app_settings(key,value) VALUES('restore_collection_hold',?1) ON CONFLICT(key) DO "
                        "UPDATE SET value=?1",
                        value));
    EXPECT_EQ(controller::restore_collection_held(*db), held) << value;
  }
  // An unreadable table must give an error and not "no hold", or start-up could begin collecting
  // while a hold was set.
  ASSERT_TRUE(db->exec("DROP TABLE app_settings"));
  EXPECT_FALSE(controller::restore_collection_held(*db).has_value());
}

TEST(CollectionHold, TheFlagIsProcessWide) {
  controller::set_collection_hold_flag(true);
  EXPECT_TRUE(controller::collection_hold_flag());
  // Cleared again because a flag left on would keep the gate closed for later tests in the
  // process.
  controller::set_collection_hold_flag(false);
  EXPECT_FALSE(controller::collection_hold_flag());
}

}  // namespace
}  // namespace vorn::controller
