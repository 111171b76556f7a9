#include "controller/rooms.h"

#include "controller/change_seq.h"
#include "support/db_fixture.h"

namespace vorn::controller {
namespace {

using nlohmann::json;

class Rooms : public vorn::test::DbTest {
 protected:
  void unit(const std::string& key, const std::string& name, const std::string& door, const std::string& area) {
    exec("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,model,power_saver) VALUES('" +
         key + "','h:1'," + key.substr(key.find('@') + 1) + ",'" + name + "','" + door + "','" + area + "','H',1)");
  }
  void event(const std::string& key, const std::string& name, const std::string& time, int user_no,
             const std::string& snapshot = "") {
    exec("INSERT INTO access_events(source_device,node,func_code,event_name,event_time,user_no,name_snapshot) "
         "VALUES('" + key + "',1,49,'" + name + "','" + time + "'," + std::to_string(user_no) + ",'" + snapshot + "')");
  }
  json view() {
    auto v = rooms_view_json(db());
    EXPECT_TRUE(v) << v.error().message;
    return v ? *v : json();
  }
  std::vector<std::string> order() {
    std::vector<std::string> keys;
    const json v = view();
    for (const json& r : v["rooms"]) keys.push_back(r["key"].get<std::string>());
    return keys;
  }
};

TEST_F(Rooms, TheViewOfAnOccupiedAndAnUnusedUnit) {
  unit("h:1@1", "節電 1", "101", "2F");
  unit("h:1@2", "R2", "", "");
  exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver) "
       "VALUES('e:1@3','e:1',3,'E','E',1)");
  exec("INSERT INTO users(user_no,name) VALUES(12,' 王小明 ')");
  event("h:1@1", "節電器｜啟動", "2024-05-01 08:30:15", 12);
  const std::uint64_t seq = change_seq();
  EXPECT_EQ(view().dump(),
            "{\"counts\":{\"none\":1,\"occupied\":1,\"offline\":0,\"total\":2,\"vacant\":0},\"floors\":[],\"ok\":true,"
            "\"rooms\":[{\"door_name\":\"101\",\"event_at\":\"2024-05-01 08:30:15\",\"floor\":\"2F\",\"key\":\"h:1@1\","
            "\"last_received_at\":null,\"link\":\"unknown\",\"name\":\"節電 1\",\"node\":1,\"offline\":false,"
            "\"online\":false,\"person\":\"王小明\",\"room\":\"101\",\"since\":\"08:30\",\"state\":\"occupied\","
            "\"user_no\":12},{\"door_name\":\"\",\"event_at\":null,\"floor\":\"未分樓層\",\"key\":\"h:1@2\","
            "\"last_received_at\":null,\"link\":\"unknown\",\"name\":\"R2\",\"node\":2,\"offline\":false,"
            "\"online\":false,\"person\":\"\",\"room\":\"R2\",\"since\":\"\",\"state\":\"none\",\"user_no\":null}],"
            "\"seq\":" + std::to_string(seq) + "}");
  EXPECT_TRUE(has_power_saver_units(db()));
}

TEST_F(Rooms, OccupancyFollowsTheLastSwitchEvent) {
  unit("h:1@1", "A", "101", "");
  exec("INSERT INTO users(user_no,name) VALUES(12,'王小明')");
  event("h:1@1", "節電器｜啟動", "2024-05-01 08:30:15", 12);
  event("h:1@1", "節電器｜關閉", "2024-05-01 09:05:00", 12);
  json r = view()["rooms"][0];
  EXPECT_EQ(r["state"], "vacant");
  EXPECT_EQ(r["person"], "");
  EXPECT_TRUE(r["user_no"].is_null());
  EXPECT_EQ(r["since"], "09:05");
  EXPECT_EQ(r["event_at"], "2024-05-01 09:05:00");

  event("h:1@1", "節電器｜啟動", "2024-05-01T10:00:00", 0, " 訪客 ");
  r = view()["rooms"][0];
  EXPECT_EQ(r["state"], "occupied");
  EXPECT_TRUE(r["user_no"].is_null());
  EXPECT_EQ(r["person"], "訪客");
  EXPECT_EQ(r["since"], "10:00");

  event("h:1@1", "節電器｜插拔卡", "2024-05-01 11:00:00", 12);
  r = view()["rooms"][0];
  EXPECT_EQ(r["state"], "none");
  EXPECT_TRUE(r["event_at"].is_null());
  EXPECT_EQ(r["since"], "");
}

TEST_F(Rooms, LinkStateTable) {
  struct Case {
    const char* label;
    const char* setup;
    const char* link;
  };
  // "x" is the unit; "o:1@9" another controller in use, whose fresh poll shows that collection is running.
  const Case cases[] = {
      {"collection not running", "", "unknown"},
      {"only a stale poll anywhere",
       "INSERT INTO event_transport_health(source_device,state,checked_at) VALUES('h:1@1','response',"
       "datetime('now','-6 minutes'))",
       "unknown"},
      {"fresh response",
       "INSERT INTO event_transport_health(source_device,state,checked_at) VALUES('h:1@1','response',"
       "datetime('now','-1 minutes'))",
       "online"},
      {"held for an operator",
       "INSERT INTO event_transport_health(source_device,state,checked_at) VALUES('h:1@1','response',"
       "datetime('now','-1 minutes')); INSERT INTO queue_holds(device,reason) VALUES('h:1@1','x')",
       "unknown"},
      {"probe answered after a transport error",
       "INSERT INTO event_transport_health(source_device,state,checked_at) VALUES('h:1@1','transport_error',"
       "datetime('now','-3 minutes')); INSERT INTO device_probe_health(device_key,state,checked_at) "
       "VALUES('h:1@1','response',strftime('%Y-%m-%d %H:%M:%f','now','-2 minutes'))",
       "online"},
      {"transport error after the probe",
       "INSERT INTO event_transport_health(source_device,state,checked_at) VALUES('h:1@1','transport_error',"
       "datetime('now','-1 minutes')); INSERT INTO device_probe_health(device_key,state,checked_at) "
       "VALUES('h:1@1','response',strftime('%Y-%m-%d %H:%M:%f','now','-2 minutes'))",
       "offline"},
      {"unit's own poll stale, collection running",
       "INSERT INTO event_transport_health(source_device,state,checked_at) VALUES('o:1@9','response',"
       "datetime('now')),('h:1@1','response',datetime('now','-10 minutes'))",
       "unknown"},
      {"fresh probe without transport record",
       "INSERT INTO event_transport_health(source_device,state,checked_at) VALUES('o:1@9','response',"
       "datetime('now')); INSERT INTO device_probe_health(device_key,state,checked_at) "
       "VALUES('h:1@1','transport_error',strftime('%Y-%m-%d %H:%M:%f','now','-1 minutes'))",
       "offline"},
      {"unknown state",
       "INSERT INTO event_transport_health(source_device,state,checked_at) VALUES('h:1@1','weird',"
       "datetime('now'))",
       "unknown"},
  };
  unit("h:1@1", "A", "101", "");
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('o:1@9','o:1',9,'other')");
  for (const Case& c : cases) {
    exec("DELETE FROM event_transport_health; DELETE FROM device_probe_health; DELETE FROM queue_holds;");
    if (*c.setup) exec(c.setup);
    json v = view();
    EXPECT_EQ(v["rooms"][0]["link"], c.link) << c.label;
    EXPECT_EQ(v["rooms"][0]["online"], std::string(c.link) == "online") << c.label;
    EXPECT_EQ(v["counts"]["offline"], std::string(c.link) == "offline" ? 1 : 0) << c.label;
  }
}

TEST_F(Rooms, LastReceivedIsTheLaterOfResponseAndReceipt) {
  unit("h:1@1", "A", "101", "");
  exec("INSERT INTO event_transport_health(source_device,state,checked_at,last_response_at) "
       "VALUES('h:1@1','response','2024-05-01 08:00:00','2024-05-01 08:00:00')");
  exec("INSERT INTO event_receipts(source_device,requested_node,raw_frame,parser_version,last_seen) VALUES"
       "('h:1@1',1,x'01',1,'2024-05-01 09:00:00'),('h:1@1',1,x'02',1,'2024-05-01 07:00:00')");
  EXPECT_EQ(view()["rooms"][0]["last_received_at"], "2024-05-01 09:00:00");
}

TEST_F(Rooms, FloorsAndRoomsInNaturalOrderUnlessTheLayoutSaysOtherwise) {
  unit("h:1@1", "A", "10", "10F");
  unit("h:1@2", "B", "2", "2F");
  unit("h:1@3", "C", "", "");
  unit("h:1@4", "D", "101", "2F");
  unit("h:1@5", "E", "9", "2F");
  unit("h:1@6", "F", "9", "2F");
  EXPECT_EQ(order(), (std::vector<std::string>{"h:1@2", "h:1@5", "h:1@6", "h:1@4", "h:1@1", "h:1@3"}));

  exec("INSERT INTO app_settings(key,value) "
       "VALUES('rooms_layout','{\"floors\":[\"10F\",\"B9\"],\"rooms\":[\"h:1@4\"]}')");
  EXPECT_EQ(order(), (std::vector<std::string>{"h:1@1", "h:1@4", "h:1@2", "h:1@5", "h:1@6", "h:1@3"}));
  EXPECT_EQ(view()["floors"], json({"10F", "B9"}));

  exec("UPDATE app_settings SET value='[[\"未分樓層\"]]' WHERE key='rooms_layout'");
  EXPECT_EQ(order().front(), "h:1@3");
  exec("UPDATE app_settings SET value='not json' WHERE key='rooms_layout'");
  EXPECT_EQ(view()["floors"], json::array());
}

TEST_F(Rooms, WithoutUnitsTheViewIsEmpty) {
  exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver,retired_at) VALUES"
       "('h:1@1','h:1',1,'x','H',1,'2024-01-01 00:00:00'),('e:1@2','e:1',2,'y','E',1,NULL)");
  exec("INSERT INTO app_settings(key,value) VALUES('rooms_layout','{\"floors\":[\"1F\"]}')");
  EXPECT_EQ(view().dump(),
            "{\"counts\":{\"none\":0,\"occupied\":0,\"offline\":0,\"total\":0,\"vacant\":0},\"floors\":[\"1F\"],"
            "\"ok\":true,\"rooms\":[],\"seq\":" + std::to_string(change_seq()) + "}");
  EXPECT_FALSE(has_power_saver_units(db()));
}

TEST_F(Rooms, SavingAUnitsFloorAndRoom) {
  unit("h:1@1", "A", "101", "3F");
  const std::uint64_t before = change_seq();
  auto saved = handle_rooms_save(db(), " h:1@1 ", "未分樓層", " 102 ", std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)["msg"], "房間設定已儲存");
  EXPECT_GT(change_seq(), before);
  EXPECT_EQ(one("SELECT area||'|'||door_name FROM configured_devices"), "|102");

  exec("INSERT INTO configured_devices(device_key,address,node,name,model,power_saver,retired_at) VALUES"
       "('h:1@2','h:1',2,'x','H',1,'2024-01-01 00:00:00'),('e:1@3','e:1',3,'y','E',1,NULL)");
  for (const char* key : {"h:1@2", "e:1@3", "none"}) {
    auto r = handle_rooms_save(db(), key, "1F", std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "找不到這台節電器");
  }
  auto long_floor = handle_rooms_save(db(), "h:1@1", std::string(61, 'F'),
                                      "103", std::nullopt);
  ASSERT_FALSE(long_floor);
  EXPECT_EQ(long_floor.error().message, "樓層名稱最多 60 字");
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "樓";
  EXPECT_TRUE(handle_rooms_save(db(), "h:1@1", sixty, std::nullopt, std::nullopt));
  sixty += "間";
  auto long_room = handle_rooms_save(db(), "h:1@1", "1F", sixty, std::nullopt);
  ASSERT_FALSE(long_room);
  EXPECT_EQ(long_room.error().message, "房號最多 60 字");
  EXPECT_EQ(one("SELECT door_name FROM configured_devices WHERE device_key='h:1@1'"), "102");
}

TEST_F(Rooms, SavingALayoutKeepsEachNameOnceAtItsFirstPlace) {
  unit("h:1@1", "A", "101", "3F");
  unit("h:1@2", "B", "102", "3F");
  auto saved = handle_rooms_save(
      db(), std::nullopt, std::nullopt, std::nullopt,
      R"({"floors":[" 3F ","","1F","3F"],"rooms":[["h:1@2","5F",null],{"key":"h:1@1","room":"201"},)"
      R"({"key":" h:1@2 "},["gone:1@9","X","Y"],{"key":"  "}],"other":1})");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='rooms_layout'"),
            R"({"floors":["3F","1F"],"rooms":["h:1@2","h:1@1","gone:1@9"]})");
  EXPECT_EQ(rows("SELECT device_key,area,door_name FROM configured_devices ORDER BY device_key"),
            (std::vector<std::string>{"h:1@1|3F|201", "h:1@2|5F|102"}));
  EXPECT_EQ((*saved)["floors"], json({"3F", "1F"}));
}

TEST_F(Rooms, AnUnreadableLayoutUndoesTheWholeRequest) {
  unit("h:1@1", "A", "101", "3F");
  for (const char* layout : {"not json", R"({"rooms":["h:1@1"]})", R"({"rooms":[{"floor":"1F"}]})", R"({"rooms":[["a","b","c","d"]]})",
                             R"({"floors":[1]})", R"([[],[],[]])", "42"}) {
    auto r = handle_rooms_save(db(), "h:1@1", "9F", "999", std::string(layout));
    ASSERT_FALSE(r) << layout;
    EXPECT_EQ(r.error().message, "房間排列格式不正確") << layout;
  }
  auto long_floor = handle_rooms_save(db(), "h:1@1", "9F", std::nullopt, R"({"floors":[")" + std::string(61, 'x') + "\"]}");
  ASSERT_FALSE(long_floor);
  EXPECT_EQ(long_floor.error().message, "樓層名稱最多 60 字");
  EXPECT_EQ(one("SELECT area||'|'||door_name FROM configured_devices"), "3F|101");
  EXPECT_EQ(one("SELECT COUNT(*) FROM app_settings WHERE key='rooms_layout'"), "0");
}

TEST_F(Rooms, ARetiredUnitStaysInTheLayoutButLeavesTheView) {
  unit("h:1@1", "A", "101", "3F");
  unit("h:1@2", "B", "102", "3F");
  ASSERT_TRUE(handle_rooms_save(db(), std::nullopt, std::nullopt, std::nullopt, R"({"rooms":[["h:1@2"],{"key":"h:1@1"}]})"));
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE device_key='h:1@2'");
  EXPECT_EQ(order(), (std::vector<std::string>{"h:1@1"}));
  EXPECT_EQ(one("SELECT value FROM app_settings WHERE key='rooms_layout'"), R"({"floors":[],"rooms":["h:1@2","h:1@1"]})");
}

}  // namespace
}  // namespace vorn::controller
