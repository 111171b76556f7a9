// Floor masks and the controller lift table on a real database file: the mask rule as a table, the "lift-v1|"
// text and its fingerprint, the block layout, lift_applied and its pruning, the car's controller and the
// remembered range.
#include "access/lift_table.h"

#include "access/lift_cars.h"
#include "controller/eeprom.h"
#include "lift_fixture.h"

namespace vorn::access {
namespace {

using LiftTable = test::LiftDb;

TEST_F(LiftTable, EachPersonsMaskFollowsModeGroupAndFloors) {
  device("h:1@1", "H");
  device("e:1@2", "E");
  saved(
      R"({"name":"A","device_key":"h:1@1","boards":2,)"
      R"("floors":[{"name":"1F","relay":1},{"name":"2F","relay":2},{"name":"3F","relay":3},{"name":"32F","relay":32},{"name":"B"}]})");
  group(7, "無門");
  doors(7, "h:1@1", 0);
  group(8, "一門");
  doors(8, "h:1@1", 4);
  group(9, "別台");
  doors(9, "e:1@2", 65535);
  const int all = all_group();
  struct Case {
    int user_no;
    const char* floors;
    int mode;
    int group;  // 0: no access row
    std::uint32_t mask;
  };
  const Case cases[] = {
      {1, "1F, 3F", 1, all, 5},         // the built-in group needs no door row
      {2, "1F", 0, all, 0},             // mode 0
      {3, "1F", 1, 7, 0},               // door bits 0 on this controller
      {4, " 2F ,2F, ,B,X,", 3, 8, 2},   // blanks and duplicates; no relay; no such floor
      {5, "1F", 1, 9, 0},               // the group has no door row here
      {6, "1F", 1, 0, 0},               // no access row
      {7, "", 1, all, 0},               // no floors
      {8, "32F", 2, all, 0x80000000u},  // relay 32 is the top bit
      {1023, "2F", 1, all, 2},          // the last position of the table
      {1024, "2F", 1, all, 0},          // outside the table: not listed
  };
  for (const Case& c : cases) rider(c.user_no, "", c.floors, c.mode, c.group);
  exec(
      "INSERT INTO lift_applied(device_key,user_no,bits) VALUES('h:1@1',1,99),('h:1@1',50,7),('h:1@1',4000,1),"
      "('e:1@2',51,7)");
  LiftMasks want;
  for (const Case& c : cases)
    if (c.user_no <= 1023) want[c.user_no] = c.mask;
  want[50] = 0;  // proven once, nobody there now: cleared by the next write
  EXPECT_EQ(compute_lift_floor_bits(db(), "h:1@1").value(), want);
  // A controller without a car has no masks, whatever lift_applied remembers.
  EXPECT_TRUE(compute_lift_floor_bits(db(), "x:1@9").value().empty());
  EXPECT_TRUE(compute_lift_floor_bits(db(), "e:1@2").value().empty());
}

TEST_F(LiftTable, RelaysAbove32AddNothingToAMask) {
  const FloorRelays relays{{"1F", 1}, {"32F", 32}, {"33F", 33}, {"64F", 64}};
  EXPECT_EQ(lift_floor_mask("33F,64F", relays), 0u);
  EXPECT_EQ(lift_floor_mask("64F,32F, 1F ,1F", relays), 0x80000001u);
  EXPECT_EQ(lift_floor_mask("", relays), 0u);
}

TEST_F(LiftTable, TheFingerprintHashesTheMasksOfTheController) {
  EXPECT_EQ(lift_config_text("h:1@1", LiftMasks{{1, 5}, {2, 0}}), "lift-v1|h:1@1|{1: 5, 2: 0}");
  EXPECT_EQ(lift_config_text("h:1@1", LiftMasks{}), "lift-v1|h:1@1|{}");
  device("h:1@1", "H");
  saved(R"({"name":"A","device_key":"h:1@1","floors":[{"name":"1F","relay":1},{"name":"3F","relay":3}]})");
  rider(1, "", "3F,1F", 1, all_group());
  rider(2, "", "", 1, all_group());
  EXPECT_EQ(lift_config_fingerprint(db(), "h:1@1").value(), "ff0c469bd4fb5ac7d824d49c");
  EXPECT_EQ(lift_config_fingerprint(db(), "x:1@9").value(), "fe1e63a65120f3a267415a3d");
}

TEST_F(LiftTable, BlocksLieAt9472PlusFourPerPositionLeastSignificantByteFirst) {
  EXPECT_EQ(lift_block_address(0), 9472);
  EXPECT_EQ(lift_block_address(8), 9504);
  EXPECT_EQ(lift_block_address(1016), 13536);
  EXPECT_EQ(lift_block_start(7), 0);
  EXPECT_EQ(lift_block_start(8), 8);
  EXPECT_EQ(lift_block_start(1023), 1016);
  LiftBlock read;
  for (std::size_t i = 0; i < read.size(); ++i) read[i] = static_cast<std::uint8_t>(i);
  const LiftEntry entries[] = {{9, 0x04030201u}, {15, 0xAABBCCDDu}};
  const LiftBlock patched = patch_lift_block(read, 8, entries);
  LiftBlock want = read;
  for (std::size_t i = 0; i < 4; ++i) want[4 + i] = static_cast<std::uint8_t>(1 + i);
  want[28] = 0xDD, want[29] = 0xCC, want[30] = 0xBB, want[31] = 0xAA;
  EXPECT_EQ(patched, want);
  const auto masks = controller::decode_lift_bitmaps(patched);
  ASSERT_EQ(masks.size(), 8u);
  EXPECT_EQ(masks[1], 0x04030201u);
  EXPECT_EQ(masks[7], 0xAABBCCDDu);
  EXPECT_EQ(masks[0], 0x03020100u);  // untouched
}

TEST_F(LiftTable, RecordedMasksAreUpsertedAndZeroRowsOfDeletedPeoplePruned) {
  rider(1, "", "");
  rider(2, "", "");
  exec(
      "INSERT INTO lift_applied(device_key,user_no,bits) VALUES('h:1@1',1,3),('h:1@1',9,0),('h:1@1',10,4),"
      "('e:1@2',11,0)");
  const LiftEntry entries[] = {{1, 0xFFFFFFFFu}, {2, 0}, {3, 0}};
  ASSERT_TRUE(record_lift_applied(db(), "h:1@1", entries));
  // Position 3 and 9 hold nobody and 0: gone; 10 keeps its mask until it is cleared; other controllers untouched.
  EXPECT_EQ(rows("SELECT device_key,user_no,bits FROM lift_applied ORDER BY device_key,user_no"),
            (std::vector<std::string>{"e:1@2|11|0", "h:1@1|1|4294967295", "h:1@1|2|0", "h:1@1|10|4"}));
}

TEST_F(LiftTable, OnlyAnHSeriesCarInUseHasAControllerToReadAndWrite) {
  device("h:1@1", "H");
  device("e:1@2", "E");
  device("h:1@3", "H");
  const auto h = saved(R"({"name":"A","device_key":"h:1@1","floors":[{"name":"1F","relay":1}]})");
  const auto e = saved(R"({"name":"B","device_key":"e:1@2","floors":[{"name":"1F","relay":1}]})");
  const auto retired = saved(R"({"name":"C","device_key":"h:1@3","floors":[{"name":"1F","relay":1}]})");
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='h:1@3'");
  EXPECT_EQ(lift_car_device(db(), h).value(), "h:1@1");
  EXPECT_EQ(lift_car_device(db(), e).error().message, "E 系列電梯樓層尚未真機驗證，不能寫入或讀回（設定已存電腦）");
  EXPECT_EQ(lift_car_device(db(), retired).error().message, "電梯卡機已停用或不在設定內");
  exec("DELETE FROM configured_devices WHERE device_key='h:1@1'");
  EXPECT_EQ(lift_car_device(db(), h).error().message, "電梯卡機已停用或不在設定內");
  EXPECT_EQ(lift_car_device(db(), 999).error().message, "找不到這部電梯，請重新整理");
}

TEST_F(LiftTable, TheRememberedRangeIsStoredInOrderOrRefused) {
  auto range = remember_lift_range(db(), 20, 5);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 5u);
  EXPECT_EQ(range->last, 20u);
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='lift_range'"), "5-20");
  EXPECT_EQ(stored_lift_range(db()), (std::pair<std::uint32_t, std::uint32_t>{5, 20}));
  for (auto [a, b] : {std::pair<std::uint32_t, std::uint32_t>{0, 5}, {1, 1024}}) {
    auto refused = remember_lift_range(db(), a, b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "範圍要在 1～1023");
  }
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='lift_range'"), "5-20");
}

}  // namespace
}  // namespace vorn::access
