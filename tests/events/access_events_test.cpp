/*
 * Checks how one controller event becomes a row in access_events, together with the punch, the
 * link and the change signal that may follow from it. Each test shapes an EventBytes record,
 * passes it to insert_access_event on a seeded database and reads the stored columns back as text
 * joined by |. The row keeps copies of the person, device and door data, so the tests change those
 * tables before an insert to see what is copied, or after it to see that the copy stays. An event
 * that is already stored gives false and leaves everything as it was.
 */
#include "events/access_events.h"

#include <gtest/gtest.h>

#include "controller/change_seq.h"
#include "event_fixture.h"
#include "events/event_text.h"
#include "events/punches.h"

namespace vorn::events {
namespace {

using test::EventBytes;
using test::kDevice;

class AccessEvents : public test::EventDb {
 protected:
  void SetUp() override {
    EventDb::SetUp();
    seed_site();
  }
  // True means a new row and false an event already stored. The tests compare with both, since a
  // plain check of the result would not tell false from an error.
  Result<bool> insert(const EventBytes& e, std::optional<std::string_view> device = kDevice,
                      std::string_view source = kPunchSourceLive) {
    return insert_access_event(db(), e.record(), device, source);
  }
  std::string last(const std::string& columns) {
    return one("SELECT " + columns + " FROM access_events ORDER BY id DESC LIMIT 1");
  }
};

TEST_F(AccessEvents, ACardPassKeepsThePersonDeviceAndDoorAsTheyAreAndMakesAPunch) {
  ASSERT_EQ(insert(EventBytes{}), true);
  // The card 65537 is 1 * 65536 + 1, shown as the high half, a colon and the low half in five
  // digits: 1:00001.
  EXPECT_EQ(last("node,event_time,func_code,event_name,user_no,card_tag,card_display,port,source_device"),
            "1|2025-03-04 08:30:15|11|允許｜刷卡|7|65537|1:00001|1|10.0.0.5:1621@1");
  EXPECT_EQ(last("name_snapshot,person_no_snapshot,alias_snapshot,emp_id_snapshot,dept_id_snapshot,"
                 "dept_name_snapshot,title_snapshot"),
            "王小明|7|小明|E007|5|人事部|專員");
  EXPECT_EQ(last("device_name_snapshot,device_node_snapshot,device_direction_snapshot,door_name_snapshot,"
                 "area_snapshot,COALESCE(deny_reason_snapshot,'NULL')"),
            "大門|1|in|正門|一樓|NULL");
  // A punch keeps only the minute, so 08:30:15 becomes 08:30.
  EXPECT_EQ(one("SELECT user_no,date,time,source,COALESCE(direction,'NULL') FROM punches"),
            "7|2025-03-04|08:30|live|NULL");
  EXPECT_EQ(one("SELECT l.user_no,l.date,l.time FROM event_punch_links l JOIN access_events e ON e.id=l.event_id"),
            "7|2025-03-04|08:30");

  // A later rename or move changes no stored snapshot.
  exec("UPDATE users SET name='王大明' WHERE user_no=7; UPDATE configured_devices SET name='後門'");
  EXPECT_EQ(last("name_snapshot,device_name_snapshot"), "王小明|大門");
}

TEST_F(AccessEvents, ARetiredIdentityLendsNoDepartmentAndAMissingPersonRowKeepsOnlyTheNumber) {
  // The name and number still come from the person's row; only department and title are lost,
  // stored as 0 and empty text.
  exec("UPDATE person_identity SET retired_at='2025-01-01' WHERE id=70");
  EventBytes e;
  ASSERT_EQ(insert(e), true);
  EXPECT_EQ(last("name_snapshot,person_no_snapshot,dept_id_snapshot,dept_name_snapshot,title_snapshot"),
            "王小明|7|0||");

  e.user_no = 42;  // nobody registered at 42
  ASSERT_EQ(insert(e), true);
  EXPECT_EQ(last("COALESCE(name_snapshot,'NULL'),person_no_snapshot,alias_snapshot,emp_id_snapshot"), "NULL|42||");
}

TEST_F(AccessEvents, TheEventNamesItsPersonByCodeCardOrUserNumber) {
  exec("INSERT INTO users(user_no,card_tag,name) VALUES(3,99,'陳三'),(9,99,'林九')");
  // Codes 3 and 0 look the person up by card, and of users 3 and 9, who share card 99, the lower
  // number wins. Code 10 goes by user number, so 9 gives 林九 whatever the card; 0 and 65535 name
  // nobody, and neither does code 16. The last part of person is the event's own number, which is
  // stored unchanged even when the card names someone else.
  struct Case {
    const char* name;
    std::uint8_t func;
    std::uint16_t user_no;
    std::uint32_t card;
    const char* person;  // name_snapshot|person_no_snapshot|user_no
  } cases[] = {
      {"card invalid, shared card: the lowest user", 3, 7, 99, "陳三|3|7"},
      {"card mismatch, shared card", 0, 0, 99, "陳三|3|0"},
      {"card invalid, card 0", 3, 7, 0, "NULL|0|7"},
      {"card invalid, card FFFFFFFF", 3, 7, 0xFFFFFFFFu, "NULL|0|7"},
      {"card invalid, unknown card", 3, 7, 12345, "NULL|0|7"},
      {"exit button", 16, 7, 65537, "NULL|0|7"},
      {"user 65535", 10, 65535, 65537, "NULL|0|65535"},
      {"user 0", 10, 0, 65537, "NULL|0|0"},
      {"user number", 10, 9, 65537, "林九|9|9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventBytes e;
    e.func = c.func, e.user_no = c.user_no, e.card = c.card;
    ASSERT_EQ(insert(e), true);
    EXPECT_EQ(last("COALESCE(name_snapshot,'NULL'),person_no_snapshot,user_no"), c.person);
  }
  EXPECT_EQ(count("punches"), 0);
}

TEST_F(AccessEvents, ACardInvalidOnAnHSeriesDoorOutsideThePersonsGroupIsAMissingDoorRight) {
  auto reason = [&](std::optional<std::string_view> device = kDevice) {
    EventBytes e;
    e.func = 3;
    // The second is part of what makes an event new, so counting it up keeps insert() from
    // returning false.
    e.second = static_cast<std::uint8_t>(count("access_events") % 60);  // a new event each time
    auto r = insert(e, device);
    EXPECT_TRUE(r && *r);
    return last("COALESCE(deny_reason_snapshot,'NULL')");
  };
  EXPECT_EQ(reason(), "no_door");
  exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(2,'10.0.0.5:1621@1',0)");
  EXPECT_EQ(reason(), "no_door");  // a row of no doors is no door right
  EXPECT_EQ(reason(std::nullopt), "NULL");
  exec("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(2,'10.0.0.9:1621@1',1)");
  EXPECT_EQ(reason(), "no_door");  // doors elsewhere do not count

  // Once the group has a door on this controller, the refusal is no longer put down to a missing
  // door right. The bits then go back to 0, so that each NULL below has its own cause.
  exec("UPDATE access_group_devices SET door_bits=2 WHERE device_key='10.0.0.5:1621@1'");
  EXPECT_EQ(reason(), "NULL");
  exec("UPDATE access_group_devices SET door_bits=0 WHERE device_key='10.0.0.5:1621@1'");

  exec("UPDATE configured_devices SET model='E'");
  EXPECT_EQ(reason(), "NULL");
  // Setting the model back to H leaves mode 0 as the only thing that can remove the reason. The
  // following steps work the same way: undo the last change, then make the next.
  exec("UPDATE configured_devices SET model='H'; UPDATE user_access SET mode=0");
  EXPECT_EQ(reason(), "NULL");
  exec("UPDATE user_access SET mode=2; UPDATE users SET employment_status='inactive'");
  EXPECT_EQ(reason(), "NULL");
  exec("UPDATE users SET employment_status='leave_pending'");
  EXPECT_EQ(reason(), "no_door");
  exec("UPDATE user_access SET group_id=(SELECT id FROM access_groups WHERE builtin='all')");
  EXPECT_EQ(reason(), "NULL");
  exec("DELETE FROM user_access");
  EXPECT_EQ(reason(), "NULL");
}

TEST_F(AccessEvents, AStoredEventIsIgnoredWithoutFollowUpWrites) {
  // With the month closed, the punch also leaves a row in attendance_period_changes. The count of
  // 1 below shows that the repeated event adds no second one.
  exec("INSERT INTO attendance_period_closes(month,version,status,snapshot_json,snapshot_sha256,closed_by) "
       "VALUES('2025-03',1,'closed','{}','x',1)");
  EventBytes e;
  ASSERT_EQ(insert(e), true);
  ASSERT_EQ(insert(e), false);
  EXPECT_EQ(count("access_events"), 1);
  EXPECT_EQ(count("punches"), 1);
  EXPECT_EQ(count("event_punch_links"), 1);
  EXPECT_EQ(count("attendance_period_changes"), 1);

  // The key compares a missing device key as ''; a different port is a different event.
  ASSERT_EQ(insert(e, std::nullopt, kPunchSourceLegacyEvents), true);
  ASSERT_EQ(insert(e, std::nullopt, kPunchSourceLegacyEvents), false);
  e.port = 2;
  ASSERT_EQ(insert(e), true);
  EXPECT_EQ(count("access_events"), 3);
}

TEST_F(AccessEvents, ACardPassInAnAlreadyPunchedMinuteKeepsOnePunchAndLinksBothEvents) {
  EventBytes first;
  EventBytes second;
  // 08:30:48 is another event but the same punch minute as 08:30:15.
  second.second = 48;
  ASSERT_EQ(insert(first), true);
  ASSERT_EQ(insert(second), true);
  EXPECT_EQ(rows("SELECT user_no,date,time FROM punches"), (std::vector<std::string>{"7|2025-03-04|08:30"}));
  EXPECT_EQ(rows("SELECT e.event_time,l.date,l.time FROM event_punch_links l JOIN access_events e ON "
                 "e.id=l.event_id ORDER BY e.id"),
            (std::vector<std::string>{"2025-03-04 08:30:15|2025-03-04|08:30", "2025-03-04 08:30:48|2025-03-04|08:30"}));
}

TEST_F(AccessEvents, AnEventOfADeletedControllerOrWithoutOneKeepsTheFallbacks) {
  EventBytes e;
  // No controller is registered for station 4, so the name is built from that number, the
  // direction is single, and door and area stay empty.
  e.station = 4;
  ASSERT_EQ(insert(e, std::string_view("10.0.0.5:1621@4")), true);
  EXPECT_EQ(last("device_name_snapshot,device_node_snapshot,device_direction_snapshot,door_name_snapshot,"
                 "area_snapshot"),
            "已刪除的卡機 #4|4|single||");
  ASSERT_EQ(insert(e, std::nullopt, kPunchSourceLegacyEvents), true);
  EXPECT_EQ(last("COALESCE(source_device,'NULL'),device_name_snapshot"), "NULL|已刪除的卡機 #4");
  EXPECT_EQ(one("SELECT group_concat(source,',') FROM punches"), "live");  // the minute was punched already
}

TEST_F(AccessEvents, APowerSaverEventIsNamedBySubStateAndWakesReadersOnlyWhenNew) {
  struct Case {
    std::uint8_t sub_state;
    const char* name;
  } cases[] = {{0, "節電器｜關閉"}, {1, "節電器｜啟動"}, {2, "節電器｜插拔卡"}};
  for (const Case& c : cases) {
    EventBytes e;
    // detail carries the sub-state that picks the name. The second changes with it, so the three
    // events also differ in time.
    e.func = 49, e.detail = c.sub_state, e.second = c.sub_state;
    std::uint64_t before = controller::change_seq();
    ASSERT_EQ(insert(e), true);
    EXPECT_EQ(controller::change_seq(), before + 1);
    EXPECT_EQ(last("event_name"), c.name);
    ASSERT_EQ(insert(e), false);
    // The sequence moves by one for the new event and stays there for the repeated one, so a
    // repeat wakes no reader.
    EXPECT_EQ(controller::change_seq(), before + 1);
  }
}

TEST(EventNames, CodesWithoutANameAndAbove59AreOtherEvents) {
  EXPECT_EQ(event_display_name(0, 0), "拒絕｜卡片代碼不符");
  EXPECT_EQ(event_display_name(11, 1), "允許｜刷卡");
  EXPECT_EQ(event_display_name(59, 0), "拒絕｜門開啟時禁止刷卡");
  // The gaps below 59 and the codes from 60 up to 255, the largest a byte can hold, share one
  // fallback name.
  for (std::uint8_t code : {18, 19, 30, 41, 48, 50, 55, 57, 58, 60, 255}) EXPECT_EQ(event_display_name(code, 0), "其他事件");
}

}  // namespace
}  // namespace vorn::events
