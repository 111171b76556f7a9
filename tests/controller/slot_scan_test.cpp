#include "controller/slot_scan.h"

#include "support/db_fixture.h"

namespace vorn::controller {
namespace {

class SlotScan : public vorn::test::DbTest {
 protected:
  PersonApplyPlan plan(std::uint32_t user_no, std::uint16_t pin, std::uint8_t mode,
                       std::vector<std::uint8_t> nodes = {1}) {
    PersonApplyPlan p;
    p.user_no = user_no;
    for (std::uint8_t n : nodes) {
      PlanEntry e;
      e.address = "10.0.0.1:1621";
      e.node = n;
      e.ctrl.user_addr = static_cast<std::uint16_t>(user_no);
      e.ctrl.pin = pin;
      e.ctrl.access_mode = mode;
      p.entries.push_back(e);
    }
    return p;
  }
  std::string refusal(const PersonApplyPlan& p) {
    auto r = device_scan_state(db(), p);
    return r ? std::string("ok") : r.error().message;
  }
};

TEST_F(SlotScan, WithoutScansOnlyThePinIsChecked) {
  exec("INSERT INTO users(user_no,name,pin) VALUES(3,'林一',4321),(4,NULL,5555)");
  EXPECT_EQ(refusal(plan(9000, 1234, 3)), "ok");
  EXPECT_EQ(refusal(plan(9000, 4321, 3)), "密碼與 #3 林一 相同，請先修改其中一位；未傳送");
  EXPECT_EQ(refusal(plan(9000, 5555, 2)), "密碼與 #4  相同，請先修改其中一位；未傳送");
  EXPECT_EQ(refusal(plan(3, 4321, 3)), "ok");  // the person's own PIN
}

TEST_F(SlotScan, CapacityAndPinChecksApplyOnlyToPinsUsedForAccess) {
  exec("INSERT INTO device_scans(device_key,capacity,next_slot,state) VALUES"
       "('10.0.0.1:1621@1',1000,1000,'complete'),('10.0.0.1:1621@1',500,500,'dirty')");
  exec("INSERT INTO users(user_no,name,pin) VALUES(3,'林一',4321)");
  EXPECT_EQ(refusal(plan(1000, 1234, 2)), "用戶位置超出 10.0.0.1:1621@1 容量");
  EXPECT_EQ(refusal(plan(999, 1234, 2)), "ok");
  for (std::uint8_t mode : {0, 1}) EXPECT_EQ(refusal(plan(5000, 4321, mode)), "ok");
  EXPECT_EQ(refusal(plan(5000, 0, 3)), "ok");
  // The other holder's own mode does not matter.
  exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(3,1,0,1)");
  EXPECT_EQ(refusal(plan(10, 4321, 2)), "密碼與 #3 林一 相同，請先修改其中一位；未傳送");
}

TEST_F(SlotScan, AReadingScanOnAnyTargetRefusesTheWholeWrite) {
  exec("INSERT INTO device_scans(device_key,capacity,state) VALUES('10.0.0.1:1621@2',1000,'reading')");
  EXPECT_EQ(refusal(plan(5, 0, 0, {1, 2, 3})), "10.0.0.1:1621@2 正在讀取卡機上的人員，請稍候");
  ASSERT_EQ(mark_device_scan_dirty(db(), "10.0.0.1:1621@2").value(), 1);
  EXPECT_EQ(refusal(plan(5, 0, 0, {1, 2, 3})), "ok");
}

TEST_F(SlotScan, MarkingDirtyTouchesOnlyReadingAndCompleteScans) {
  exec("INSERT INTO device_scans(device_key,capacity,state) VALUES('k',10,'reading'),('k',10,'complete'),"
       "('k',10,'superseded'),('other',10,'complete')");
  ASSERT_EQ(mark_device_scan_dirty(db(), "k").value(), 2);
  EXPECT_EQ(rows("SELECT device_key,state FROM device_scans ORDER BY id"),
            (std::vector<std::string>{"k|dirty", "k|dirty", "k|superseded", "other|complete"}));
}

TEST_F(SlotScan, TheOverviewListsTheNewestScanPerControllerAndOpenClears) {
  EXPECT_EQ(device_slots_overview_json(db()).value(), "{\"ok\":true,\"scans\":[],\"pending_clear\":[]}");
  exec("INSERT INTO device_scans(id,device_key,capacity,next_slot,state) VALUES(1,'b@1',100,100,'complete'),"
       "(2,'a\"@1',50,10,'reading'),(3,'b@1',100,20,'superseded')");
  exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(5,9,'b@1','pending'),"
       "(4,2,'b@1','verified'),(6,2,'a@1','queued')");
  EXPECT_EQ(device_slots_overview_json(db()).value(),
            "{\"ok\":true,\"scans\":[{\"id\":2,\"device\":\"a\\\"@1\",\"state\":\"reading\",\"read\":10,\"capacity\":50},"
            "{\"id\":3,\"device\":\"b@1\",\"state\":\"superseded\",\"read\":20,\"capacity\":100}],"
            "\"pending_clear\":[{\"person_id\":6,\"user_no\":2,\"device\":\"a@1\",\"state\":\"queued\"},"
            "{\"person_id\":5,\"user_no\":9,\"device\":\"b@1\",\"state\":\"pending\"}]}");
}

}  // namespace
}  // namespace vorn::controller
