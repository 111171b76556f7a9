/*
 * Checks the texts and JSON that the event queries build from rows written straight into a test
 * database. Door commands and access events live in separate tables; the door log merges them
 * newest first, the access report merges them oldest first and adds filters and pages. Names come
 * from snapshots taken when a row was written, with a fallback text when there is none. Punches
 * are summarised per person and day. Several results are compared as whole strings, so the order
 * of keys and the number format count as well.
 */
#include "events/event_queries.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controller/event_names.h"
#include "core/database.h"
#include "events/access_log.h"
#include "support/db_fixture.h"

namespace vorn::events {
namespace {

using nlohmann::json;

class EventQueries : public vorn::test::DbTest {
 protected:
  // value() throws when the query failed, so an error ends the test instead of passing for an
  // empty log.
  json log() { return json::parse(door_log_json(db()).value()); }
};

TEST_F(EventQueries, DoorCommandsKeepTheirSnapshotsAndStateTexts) {
  exec("INSERT INTO configured_devices(device_key,address,node,name,door_name,area,direction) "
       "VALUES('a:1@2','a:1',2,'大門','前門','1F','in')");
  // The first command finds its device configured and copies name, door, area and direction.
  // Device z:1@9 is not configured, so its row gets a fallback name made from node 9, empty door
  // and area, and the direction single.
  const std::int64_t known = insert_door_command(db(), "a:1@2", 2, "1", 5, "管理員").value();
  ASSERT_TRUE(insert_door_command(db(), "z:1@9", 9, "2", 5, "管理員"));
  EXPECT_EQ(one("SELECT group_concat(device_name_snapshot||'|'||device_node_snapshot||'|'||door_name_snapshot||'|'||"
                "area_snapshot||'|'||direction_snapshot||'|'||state,';') FROM door_commands ORDER BY id"),
            "大門|2|前門|1F|in|sending;已刪除的卡機 #9|9|||single|sending");
  ASSERT_TRUE(set_door_command_state(db(), known, "confirmed", "ok"));
  // No command has id 999: an update that matches no row still reports success.
  ASSERT_TRUE(set_door_command_state(db(), 999, "failed", "x"));
  // With the devices gone, the names in the log can come from the snapshots alone.
  exec("DELETE FROM configured_devices");
  json entries = log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["event"].get<std::string>() + "|" + entries[1]["event"].get<std::string>(),
            "本系統｜遠端開門（2）結果不明|本系統｜遠端開門（1）卡機已回覆");
  EXPECT_EQ(entries[1]["device_name"], "大門");
  EXPECT_EQ(entries[0]["device_name"], "已刪除的卡機 #9");
  EXPECT_EQ(entries[0]["source_device"], "z:1@9");
  // The state sending and the empty state share the text for an unknown result, while failed has a
  // text of its own.
  for (const auto& [state, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"confirmed", "卡機已回覆"}, {"sent_unconfirmed", "已送出，卡機未回覆確認"},
           {"failed", "失敗或結果不明"}, {"sending", "結果不明"}, {"", "結果不明"}})
    EXPECT_EQ(door_command_state_text("A", state), std::string("本系統｜遠端開門（A）") + text);
}

TEST_F(EventQueries, TheLogMergesNewestFirstWithCommandsBeforeEventsOfTheSameTime) {
  // User 13 holds the card number 4294967295, the largest 32-bit value. The 09:00 event carries
  // that number and still reports card_assigned as false, whereas card 777 of user 12 counts as
  // assigned.
  exec("INSERT INTO users(user_no,name,card_tag) VALUES(12,'王',777),(13,'林',4294967295)");
  exec("INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,device_node_snapshot,"
       "state,created_at) VALUES('a:1@2',2,'1',5,'管理員','大門',2,'sent_unconfirmed','2024-05-01 08:00:00')");
  // The stored event_name is x in each row but appears nowhere in the result: the text comes from
  // func_code, and 300 falls back to the text for other events. The 09:00 row has user 12 but
  // function 3, so its user_no is reported as 0.
  exec("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,name_snapshot,"
       "device_name_snapshot,device_node_snapshot,source_device,created_at) VALUES"
       "(2,'2024-05-01 08:00:00',11,'x',12,777,'0:00777','王','大門',2,'a:1@2','2024-05-01 08:00:00'),"
       "(3,'2024-05-01 09:00:00',3,'x',12,4294967295,'65535:65535',NULL,'',NULL,NULL,NULL),"
       "(4,'2024-05-01 07:00:00',300,'x',0,0,'0:00000','','',NULL,'b:1@4','2024-05-01 07:00:00'),"
       "(5,NULL,49,'x',NULL,NULL,NULL,NULL,'E',5,'b:1@5','2024-04-30 23:00:00')");
  // The row without an event time comes last with an empty time. Rows whose device name is empty
  // get the fallback made from their node, and source_known is false just where source_device is
  // NULL.
  EXPECT_EQ(door_log_json(db()).value(),
            "[{\"time\":\"2024-05-01 09:00:00\",\"node\":3,\"user_no\":0,\"card\":\"65535:65535\",\"name\":\"\","
            "\"event\":\"拒絕｜卡片無效\",\"source_device\":\"\",\"device_name\":\"已刪除的卡機 #3\","
            "\"source_known\":false,\"func_code\":3,\"card_assigned\":false},"
            "{\"time\":\"2024-05-01 08:00:00\",\"node\":2,\"user_no\":0,\"card\":\"—\",\"name\":\"管理員\","
            "\"event\":\"本系統｜遠端開門（1）已送出，卡機未回覆確認\",\"source_device\":\"a:1@2\","
            "\"device_name\":\"大門\",\"source_known\":true,\"origin\":\"system\",\"func_code\":null,"
            "\"card_assigned\":false},"
            "{\"time\":\"2024-05-01 08:00:00\",\"node\":2,\"user_no\":12,\"card\":\"0:00777\",\"name\":\"王\","
            "\"event\":\"允許｜刷卡\",\"source_device\":\"a:1@2\",\"device_name\":\"大門\",\"source_known\":true,"
            "\"func_code\":11,\"card_assigned\":true},"
            "{\"time\":\"2024-05-01 07:00:00\",\"node\":4,\"user_no\":0,\"card\":\"0:00000\",\"name\":\"\","
            "\"event\":\"其他事件\",\"source_device\":\"b:1@4\",\"device_name\":\"已刪除的卡機 #4\","
            "\"source_known\":true,\"func_code\":300,\"card_assigned\":false},"
            "{\"time\":\"\",\"node\":5,\"user_no\":0,\"card\":\"\",\"name\":\"\",\"event\":\"" +
                std::string(controller::event_func_name(49)) +
                "\",\"source_device\":\"b:1@5\",\"device_name\":\"E\",\"source_known\":true,\"func_code\":49,"
                "\"card_assigned\":false}]");
}

TEST_F(EventQueries, TheLogKeepsTheNewestHundred) {
  // Row i lies i seconds after 10:00:00, so row 150 is at 10:02:30. The newest hundred are rows
  // 150 down to 51.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<150) "
       "INSERT INTO access_events(node,event_time,func_code,user_no,card_tag,card_display,created_at) "
       "SELECT 1,printf('2024-05-01 10:%02d:%02d',i/60,i%60),11,i,0,'',printf('2024-05-01 10:%02d:%02d',i/60,i%60) "
       "FROM n");
  json entries = log();
  ASSERT_EQ(entries.size(), 100u);
  EXPECT_EQ(entries[0]["user_no"], 150);
  EXPECT_EQ(entries[99]["user_no"], 51);
}

TEST_F(EventQueries, PersonNumberExpression) {
  EXPECT_EQ(event_person_no_expr("e"),
            "COALESCE(e.person_no_snapshot, CASE WHEN e.func_code IN (0,3) THEN 0 ELSE COALESCE(e.user_no,0) END)");
  // Worked through in order: function 0 and function 3 give 0 despite user 9, a snapshot of 7 wins
  // even for function 3, function 11 passes user 9 on, and a NULL user becomes 0.
  exec("INSERT INTO access_events(node,event_time,func_code,user_no,person_no_snapshot) VALUES"
       "(1,'a',0,9,NULL),(1,'b',3,9,NULL),(1,'c',3,9,7),(1,'d',11,9,NULL),(1,'e',11,NULL,NULL)");
  EXPECT_EQ(one("SELECT group_concat(" + event_person_no_expr("x") + ") FROM access_events x ORDER BY id"),
            "0,0,7,9,0");
}

TEST_F(EventQueries, DailyPunchSummary) {
  exec("INSERT INTO users(user_no,name) VALUES(1,'王')");
  // The rows cover a middle punch, a user without a users row, a day with one punch, and times
  // that are not in hour and minute form.
  exec("INSERT INTO punches(user_no,date,time,source) VALUES(1,'2024-05-01','08:00','x'),(1,'2024-05-01','17:30','x'),"
       "(1,'2024-05-01','12:00','x'),(2,'2024-05-01','09:15','x'),(1,'2024-05-02','08:01','x'),"
       "(3,'2024-04-30','8','x'),(3,'2024-04-30','x:y','x')");
  // In and out are the smallest and largest time of the day: 08:00 and 17:30 give 9.50 hours, and
  // 12:00 adds to the count alone. A single punch serves as both, giving 0.00. For user 3 the text
  // 8 sorts before x:y, which counts as 0 hours, so the result is 0 - 8 = -8.00.
  EXPECT_EQ(daily_punch_summary(db()).value(),
            "[{\"date\":\"2024-05-02\",\"user_no\":1,\"name\":\"王\",\"in\":\"08:01\",\"out\":\"08:01\",\"count\":1,"
            "\"hours\":0.00},"
            "{\"date\":\"2024-05-01\",\"user_no\":1,\"name\":\"王\",\"in\":\"08:00\",\"out\":\"17:30\",\"count\":3,"
            "\"hours\":9.50},"
            "{\"date\":\"2024-05-01\",\"user_no\":2,\"name\":\"\",\"in\":\"09:15\",\"out\":\"09:15\",\"count\":1,"
            "\"hours\":0.00},"
            "{\"date\":\"2024-04-30\",\"user_no\":3,\"name\":\"\",\"in\":\"8\",\"out\":\"x:y\",\"count\":2,"
            "\"hours\":-8.00}]");
}

TEST_F(EventQueries, TheAccessReportFiltersByDateDeviceSearchAndOrigin) {
  exec("INSERT INTO access_events(node,event_time,func_code,event_name,user_no,card_tag,card_display,name_snapshot,"
       "device_name_snapshot,source_device,created_at) VALUES"
       "(1,'2024-05-01 08:00:00',11,'允許｜刷卡',12,777,'0:00777','王小明','大門','a:1@1',"
       "'2024-05-01 08:00:01'),"
       "(2,'2024-05-02 08:00:00',11,'允許｜刷卡',13,778,'0:00778','林','後門','a:1@2','2024-05-02 08:00:01'),"
       "(1,'2024-05-03 08:00:00',16,'出門｜按鈕已按下',14,0,'','陳','大門','a:1@1','2024-05-03 08:00:01')");
  exec("INSERT INTO door_commands(device_key,node,door,actor_id,actor_name,device_name_snapshot,device_node_snapshot,"
       "state,created_at) VALUES('a:1@1',1,'1',5,'管理員','大門',1,'confirmed','2024-05-02 12:00:00')");
  struct Case {
    const char* from;
    const char* to;
    const char* device;
    const char* q;
    const char* origin;
    std::vector<int> ids;
  };
  // Ids of events and commands overlap: in 1, 2, 1, 3 the second 1 is the door command of May 2 at
  // 12:00. The to date includes its whole day, an empty origin works like all, and the search
  // looks at the person's name, the card text and the event text.
  const Case cases[] = {
      {"", "", "", "", "all", {1, 2, 1, 3}},  {"2024-05-02", "", "", "", "all", {2, 1, 3}},
      {"", "2024-05-02", "", "", "", {1, 2, 1}}, {"", "", "a:1@2", "", "all", {2}},
      {"", "", "", "小明", "all", {1}},       {"", "", "", "00778", "all", {2}},
      {"", "", "", "遠端", "all", {1}},       {"", "", "", "", "system", {1}},
      {"", "", "", "", "card", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    json page = json::parse(access_report_page(db(), c.from, c.to, c.device, c.q, c.origin, 1).value());
    std::vector<int> ids;
    for (const json& r : page["rows"]) ids.push_back(r["id"].get<int>());
    EXPECT_EQ(ids, c.ids) << c.from << "|" << c.to << "|" << c.device << "|" << c.q << "|" << c.origin;
    EXPECT_EQ(page["total"], c.ids.size());
    EXPECT_EQ(page["page"], 1);
    EXPECT_EQ(page["page_size"], 100);
  }
  // Four rows fill one page, so the requested page 99 is brought back to page 1.
  json all = json::parse(access_report_page(db(), "", "", "", "", "all", 99).value());
  EXPECT_EQ(all["page"], 1);
  // dump() writes the keys in alphabetical order, so this compares names and values but not the
  // order in which the report wrote them.
  EXPECT_EQ(all["rows"][0].dump(),
            "{\"alias\":\"\",\"area\":\"\",\"card\":\"0:00777\",\"card_assigned\":false,\"card_owner\":0,"
            "\"card_owner_name\":\"\",\"dept\":\"\",\"dept_id\":0,\"device_name\":\"大門\",\"direction\":\"\","
            "\"door_name\":\"\",\"emp_id\":\"\",\"event\":\"允許｜刷卡\",\"func_code\":11,\"id\":1,\"kind\":\"pass\","
            "\"name\":\"王小明\",\"node\":1,\"origin\":\"card\",\"orphan\":true,\"reason\":\"\",\"seq\":1,"
            "\"source_device\":\"a:1@1\",\"source_known\":true,\"time\":\"2024-05-01 08:00:00\",\"title\":\"\","
            "\"user_no\":12}");
  // The exit button hides the person.
  EXPECT_EQ(all["rows"][3]["user_no"], 0);
  EXPECT_EQ(all["rows"][3]["name"], "");
  // Sorted by time, the door command of May 2 at 12:00 is the third row, ahead of the exit button
  // on May 3.
  EXPECT_EQ(all["rows"][2]["kind"], "remote");
}

}  // namespace
}  // namespace vorn::events
