#include "controller/devices.h"

#include "support/db_fixture.h"

namespace vorn::controller {
namespace {

using Devices = vorn::test::DbTest;

TEST_F(Devices, SeedingRunsOnceAndTheListShowsTheSeededRow) {
  const AddressNode args[] = {{"10.0.0.5:1621", 3}, {"10.0.0.5:1621", 3}};
  ASSERT_TRUE(seed_configured_devices(db(), args));
  EXPECT_EQ(handle_devices(db()).value(),
            "{\"ok\":true,\"devices\":[{\"key\":\"10.0.0.5:1621@3\",\"address\":\"10.0.0.5:1621\",\"node\":3,"
            "\"name\":\"站號 3\",\"retired_at\":null,\"model\":\"E\",\"area\":\"\",\"door_name\":\"\","
            "\"direction\":\"single\",\"apply_target\":true,\"power_saver\":false}]}");
  const AddressNode later[] = {{"10.0.0.6:1621", 4}};
  ASSERT_TRUE(seed_configured_devices(db(), later));
  EXPECT_EQ(one("SELECT COUNT(*) FROM configured_devices"), "1");
  EXPECT_EQ(one("SELECT id FROM device_config_meta"), "1");
}

TEST_F(Devices, SeedingWithoutArgumentsOnlyLeavesTheMarker) {
  ASSERT_TRUE(seed_configured_devices(db(), {}));
  const AddressNode later[] = {{"10.0.0.6:1621", 4}};
  ASSERT_TRUE(seed_configured_devices(db(), later));
  EXPECT_EQ(one("SELECT COUNT(*) FROM configured_devices"), "0");
  EXPECT_EQ(handle_devices(db()).value(), "{\"ok\":true,\"devices\":[]}");
}

TEST_F(Devices, ABroadcastStationUndoesTheWholeSeedingUntilAValidStart) {
  for (std::uint8_t bad : {0, 255}) {
    const AddressNode args[] = {{"10.0.0.5:1621", 3}, {"10.0.0.7:1621", bad}};
    auto r = seed_configured_devices(db(), args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "啟動參數站號須為 1~254");
    EXPECT_EQ(one("SELECT (SELECT COUNT(*) FROM configured_devices)||','||(SELECT COUNT(*) FROM device_config_meta)"),
              "0,0");
  }
  const AddressNode good[] = {{"10.0.0.5:1621", 3}};
  ASSERT_TRUE(seed_configured_devices(db(), good));
  EXPECT_EQ(one("SELECT device_key FROM configured_devices"), "10.0.0.5:1621@3");
}

TEST_F(Devices, TheListEscapesTextsMasksPowerSaverAndShowsRetiredRows) {
  exec("INSERT INTO configured_devices(device_key,address,node,name,retired_at,model,area,power_saver,apply_target) "
       "VALUES('a:1@1','a:1',1,'門\"口\n一','2024-05-01 08:00:00','E','B',1,0),"
       "('a:1@2','a:1',2,'節電','','H','A',1,1)");
  EXPECT_EQ(handle_devices(db()).value(),
            "{\"ok\":true,\"devices\":["
            "{\"key\":\"a:1@2\",\"address\":\"a:1\",\"node\":2,\"name\":\"節電\",\"retired_at\":\"\",\"model\":\"H\","
            "\"area\":\"A\",\"door_name\":\"\",\"direction\":\"single\",\"apply_target\":true,\"power_saver\":true},"
            "{\"key\":\"a:1@1\",\"address\":\"a:1\",\"node\":1,\"name\":\"門\\\"口\\u000a一\","
            "\"retired_at\":\"2024-05-01 08:00:00\",\"model\":\"E\",\"area\":\"B\",\"door_name\":\"\","
            "\"direction\":\"single\",\"apply_target\":false,\"power_saver\":false}]}");
}

TEST_F(Devices, ARowThatCannotBeReadFailsTheWholeList) {
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('a:1@1','a:1',300,'x')");
  EXPECT_FALSE(handle_devices(db()));
}

TEST_F(Devices, ModelIsEWhenUnknown) {
  exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('a:1@1','a:1',1,'x','H')");
  EXPECT_EQ(device_model(db(), "a:1@1"), "H");
  EXPECT_EQ(device_model(db(), "a:1@9"), "E");
}

TEST(FindDeviceByKey, GivesTheFirstPairWithTheKey) {
  EXPECT_FALSE(find_device_by_key({}, "a:1@1"));
  const AddressNode list[] = {{"b:2", 7}, {"a:1", 1}, {"a:1", 1}};
  auto hit = find_device_by_key(list, "a:1@1");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first, "a:1");
  EXPECT_EQ(hit->second, 1);
  EXPECT_FALSE(find_device_by_key(list, "a:1@01"));
}

}  // namespace
}  // namespace vorn::controller
