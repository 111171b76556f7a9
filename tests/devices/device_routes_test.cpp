#include "devices/device_routes.h"

#include <future>

#include "controller/change_seq.h"
#include "controller/devices.h"
#include "platform/clock.h"
#include "route_fixture.h"
#include "support/stepped_clock.h"

namespace vorn::devices {
namespace {

using namespace std::chrono_literals;
using DeviceRoutes = test::RouteFixture;

TEST_F(DeviceRoutes, DeviceListOfTheSeededDatabase) {
  const controller::AddressNode seeded[] = {{"127.0.0.2:1621", 3}};
  ASSERT_TRUE(controller::seed_configured_devices(db(), seeded));
  auto reply = call(handle_devices_route, "GET", "/api/devices");
  EXPECT_EQ(reply.status, "200 OK");
  EXPECT_EQ(reply.body,
            "{\"ok\":true,\"devices\":[{\"key\":\"127.0.0.2:1621@3\",\"address\":\"127.0.0.2:1621\",\"node\":3,"
            "\"name\":\"站號 3\",\"retired_at\":null,\"model\":\"E\",\"area\":\"\",\"door_name\":\"\","
            "\"direction\":\"single\",\"apply_target\":true,\"power_saver\":false}]}");
  EXPECT_EQ(call(handle_ledger, "GET", "/api/ledger").body, "{\"ok\":true,\"scans\":[],\"pending_clear\":[]}");
  exec("DROP TABLE device_scans");
  auto broken = call(handle_ledger, "GET", "/api/ledger");
  EXPECT_EQ(broken.status, "500 Internal Server Error");
  EXPECT_EQ(broken.body, "{\"ok\":false,\"msg\":\"資料讀取失敗，請稍後重試\"}");
}

TEST_F(DeviceRoutes, CapacityReadAndSave) {
  EXPECT_EQ(call(handle_settings_capacity_route, "GET", "/api/settings/capacity").body,
            "{\"effective\":5000,\"h_devices\":[],\"max_user_no\":0,\"ok\":true,\"options\":[1023,5000,10000,16000],"
            "\"value\":5000}");
  for (const char* body : {"value=4096", "value=abc", ""}) {
    auto refused = call(handle_settings_capacity_save_route, "POST", "/api/settings/capacity/save", body);
    EXPECT_EQ(refused.status, "400 Bad Request");
    EXPECT_EQ(refused.body, "{\"ok\":false,\"msg\":\"請選擇 1,023、5,000、10,000 或 16,000\"}");
  }
  EXPECT_TRUE(audit_.empty());
  auto saved = call(handle_settings_capacity_save_route, "POST", "/api/settings/capacity/save", "value=10000");
  EXPECT_EQ(saved.status, "200 OK");
  EXPECT_EQ(saved.body, "{\"ok\":true,\"msg\":\"卡機人數上限已設為 10000\"}");
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].actor, 42);
  EXPECT_EQ(audit_[0].action + "|" + audit_[0].target + "|" + audit_[0].outcome, "user_capacity_save|10000|saved");
}

TEST_F(DeviceRoutes, RoomsWaitForAChangeOrAnswerUnchanged) {
  test::SteppedClock clock;
  platform::set_clock(&clock);
  const std::uint64_t seq = controller::change_seq();
  const std::string wait = "/api/rooms?wait_seq=" + std::to_string(seq);

  auto unchanged = std::async(std::launch::async, [&] { return call(handle_rooms, "GET", wait); });
  EXPECT_EQ(unchanged.wait_for(100ms), std::future_status::timeout);
  clock.advance(20'000);
  ASSERT_EQ(unchanged.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(unchanged.get().body, "{\"ok\":true,\"seq\":" + std::to_string(seq) + ",\"unchanged\":true}");

  auto woken = std::async(std::launch::async, [&] { return call(handle_rooms, "GET", wait); });
  EXPECT_EQ(woken.wait_for(100ms), std::future_status::timeout);
  controller::bump_change_seq();
  ASSERT_EQ(woken.wait_for(5s), std::future_status::ready);
  const std::string view = woken.get().body;
  EXPECT_TRUE(view.starts_with("{\"counts\":")) << view;
  EXPECT_TRUE(view.ends_with(",\"seq\":" + std::to_string(seq + 1) + "}")) << view;

  // No or an unreadable wait_seq: the view at once.
  for (const char* target : {"/api/rooms", "/api/rooms?wait_seq=x"})
    EXPECT_TRUE(call(handle_rooms, "GET", target).body.starts_with("{\"counts\":")) << target;
  platform::set_clock(nullptr);
}

TEST_F(DeviceRoutes, RoomsSaveAnswersTheViewAndAuditsOnlySuccess) {
  exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver) "
       "VALUES('h:1@1','h:1',1,'A','H',1)");
  auto refused = call(handle_rooms_save_route, "POST", "/api/rooms/save", "key=e%401&floor=1F");
  EXPECT_EQ(refused.status, "200 OK");
  EXPECT_EQ(refused.body, "{\"ok\":false,\"msg\":\"找不到這台節電器\"}");
  EXPECT_TRUE(audit_.empty());

  auto saved = call(handle_rooms_save_route, "POST", "/api/rooms/save", "key=h%3A1%401&floor=3F&room=301");
  EXPECT_EQ(saved.status, "200 OK");
  EXPECT_NE(saved.body.find("\"msg\":\"房間設定已儲存\""), std::string::npos) << saved.body;
  EXPECT_NE(saved.body.find("\"floor\":\"3F\""), std::string::npos) << saved.body;
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].action + "|" + audit_[0].target + "|" + audit_[0].outcome,
            "rooms_save|房間設定|調整樓層、房號或排列順序");
}

}  // namespace
}  // namespace vorn::devices
