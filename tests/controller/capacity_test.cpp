/*
 * Checks how many people the system will hold, from the stored setting through the controller
 * models to the settings page. The effective number is the stored option, or 5000 when none is
 * usable, and an H series controller in service holds it at 1023. Saving a person's position and
 * saving the setting both test against these rules and refuse with a message. The tests write rows
 * straight into the database of the fixture and then call the same functions the application uses.
 */
#include "controller/capacity.h"

#include "support/db_fixture.h"

namespace vorn::controller {
namespace {

using Capacity = vorn::test::DbTest;

// Reading is forgiving where saving is strict: a value that is not exactly one of the options
// counts as 5000. Even " 10000" does, as its blank is not trimmed.
TEST_F(Capacity, StoredValueReadsAs5000UnlessItIsAnOption) {
  EXPECT_EQ(stored_user_capacity(db()), 5000u);
  for (const char* text : {"4096", "abc", "", "-1", " 10000"}) {
    exec(std::string("INSERT OR REPLACE INTO app_settings(key,value) VALUES('user_capacity','") + text + "')");
    EXPECT_EQ(stored_user_capacity(db()), 5000u) << text;
    EXPECT_EQ(user_capacity(db()), 5000u) << text;
  }
  exec("UPDATE app_settings SET value='16000' WHERE key='user_capacity'");
  EXPECT_EQ(user_capacity(db()), 16000u);
  EXPECT_EQ(handle_settings_capacity(db()).value(),
            "{\"effective\":16000,\"h_devices\":[],\"max_user_no\":0,\"ok\":true,\"options\":[1023,5000,10000,16000],"
            "\"value\":16000}");
}

// Two H controllers and one E are enough to fix the limit at 1023. The reply keeps the stored 5000
// in value beside the 1023 in effective, so the page can show both.
TEST_F(Capacity, AnHSeriesControllerFixesTheCapacityUntilItIsRetired) {
  exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES"
       "('a:1@1','a:1',1,'乙機','H'),('a:1@2','a:1',2,'甲機','H'),('a:1@3','a:1',3,'E 機','E')");
  exec("INSERT INTO users(user_no,name) VALUES(1023,'a'),(40,'b')");
  EXPECT_EQ(user_capacity(db()), 1023u);
  EXPECT_EQ(handle_settings_capacity(db()).value(),
            "{\"effective\":1023,\"h_devices\":[\"乙機\",\"甲機\"],\"max_user_no\":1023,\"ok\":true,"
            "\"options\":[1023,5000,10000,16000],\"value\":5000}");
  EXPECT_TRUE(check_user_capacity(db(), 1023));
  auto refused = check_user_capacity(db(), 1024);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "用戶位置只能 1～1023：系統有 H 系列卡機（VK-110H），卡機存不下更多人");

  // 1023 can be saved because it agrees with the H limit and the highest position in use is
  // exactly 1023.
  EXPECT_TRUE(handle_settings_capacity_save(db(), 1023));
  auto five = handle_settings_capacity_save(db(), 5000);
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().message, "系統有 H 系列卡機（乙機、甲機），上限固定 1,023");

  // Retiring the H controllers lifts their limit, but the setting does not go back by itself.
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE model='H'");
  EXPECT_EQ(user_capacity(db()), 1023u);  // the stored 1023 from the save above
  exec("UPDATE app_settings SET value='5000' WHERE key='user_capacity'");
  EXPECT_EQ(user_capacity(db()), 5000u);
}

// The limit itself is a valid position. The refusal text differs from the H series one, since here
// the user can raise the setting.
TEST_F(Capacity, PositionsUpToTheCapacityAreAllowed) {
  EXPECT_TRUE(check_user_capacity(db(), 5000));
  auto refused = check_user_capacity(db(), 5001);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "用戶位置只能 1～5000（卡機人數上限，可在「系統設定 → 使用情境與功能」調整）");
}

TEST_F(Capacity, SavingRefusesNonOptionsAndPeopleBeyondTheNewValue) {
  // 0, 1024 and the once plausible 4096 are not options; the check is a list and not a range.
  for (std::uint32_t bad : {0u, 1024u, 4096u}) {
    auto r = handle_settings_capacity_save(db(), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "請選擇 1,023、5,000、10,000 或 16,000");
  }
  // Position 1 lies within 1023 and is not counted, which leaves five of the six people in the
  // way.
  exec("INSERT INTO users(user_no) VALUES(1),(1024),(1500),(2000),(3000),(4000)");
  auto five = handle_settings_capacity_save(db(), 1023);
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().message,
            "有 5 位人員的用戶位置超過 1023（#1024、#1500、#2000、#3000、#4000），請先改到 1023 以內再調整；"
            "系統不會自動搬動人員");
  // With a sixth person too high the count rises to 6, but the list stops after five positions and
  // ends in an ellipsis, so #4999 is not named.
  exec("INSERT INTO users(user_no) VALUES(4999)");
  auto six = handle_settings_capacity_save(db(), 1023);
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().message,
            "有 6 位人員的用戶位置超過 1023（#1024、#1500、#2000、#3000、#4000…），請先改到 1023 以內再調整；"
            "系統不會自動搬動人員");
  // A refused save must leave no row behind, and neither refusals nor the successful save may move
  // or delete people.
  EXPECT_EQ(one("SELECT COUNT(*) FROM app_settings WHERE key='user_capacity'"), "0");
  EXPECT_TRUE(handle_settings_capacity_save(db(), 10000));
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='user_capacity'"), "10000");
  EXPECT_EQ(one("SELECT COUNT(*) FROM users"), "7");
}

}  // namespace
}  // namespace vorn::controller
