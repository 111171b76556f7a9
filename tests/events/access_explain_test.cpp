// The explanation of one access event on a real database, one fixture per case: a card nobody holds and then
// person 12's, a deleted person, no access row, mode 0, a group without the door (never the built-in group), a
// person in step with and without a verified write after the swipe, and the codes that leave it to the diagnosis.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controller/device_addresses.h"
#include "devices/route_fixture.h"
#include "events/access_explain.h"
#include "sync/plan.h"

namespace vorn::events {
namespace {

using nlohmann::json;

class Explain : public vorn::test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    exec("INSERT INTO configured_devices(device_key,address,node,name,door_name) VALUES"
         "('10.0.0.1:1621@1','10.0.0.1:1621',1,'一號機','大門')");
    all_ = one("SELECT id FROM access_groups WHERE builtin='all'");
  }
  // An access event of the controller; its id.
  std::string event(int func, int user_no, long long card, const std::string& device = "'10.0.0.1:1621@1'",
                    const std::string& created = "2026-06-15 10:00:00") {
    // Each event a second after the last, so that none is a duplicate of another.
    const std::string at = "datetime('" + created + "','+" + std::to_string(events_++) + " seconds')";
    exec("INSERT INTO access_events(node,event_time,func_code,user_no,card_tag,source_device,created_at) VALUES(1," +
         at + "," + std::to_string(func) + "," + std::to_string(user_no) + "," + std::to_string(card) + "," +
         device + ",'" + created + "')");
    return one("SELECT MAX(id) FROM access_events");
  }
  void person(int user_no, long long card, const std::string& group, int mode = 1) {
    exec("INSERT INTO users(user_no,card_tag,name,alias) VALUES(" + std::to_string(user_no) + "," + std::to_string(card) +
         ",'人" + std::to_string(user_no) + "','A" + std::to_string(user_no) + "');"
         "INSERT INTO person_identity(user_no) VALUES(" + std::to_string(user_no) + ")");
    if (!group.empty())
      exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(user_no) + "," +
           std::to_string(mode) + ",0," + group + ")");
  }
  json why(const std::string& id) {
    auto reply = call(handle_access_why, "GET", "/api/access/why?id=" + id);
    auto doc = json::parse(reply.body, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << reply.body;
    return doc;
  }
  // Records that the controller now provably holds the person as the plan says, finished at `finished` (UTC).
  void verified(int user_no, const std::string& finished) {
    const auto controllers = controller::list_device_addresses(db()).value();
    const auto plan = sync::load_person_apply_plan(db(), controllers, static_cast<std::uint32_t>(user_no)).value();
    const std::string fingerprint = sync::compute_apply_fingerprint(plan, plan.entries.at(0));
    exec("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,state,operation,"
         "started_at,finished_at,person_id,fingerprint) VALUES('10.0.0.1:1621@1'," + std::to_string(user_no) +
         ",'t',1,65535,'verified','write','" + finished + "','" + finished + "',(SELECT id FROM "
         "person_identity WHERE user_no=" + std::to_string(user_no) + "),'" + fingerprint + "')");
  }
  std::string all_;
  int events_ = 0;
};

TEST_F(Explain, RefusesAMissingOrUnknownId) {
  EXPECT_EQ(call(handle_access_why, "GET", "/api/access/why").body, R"({"ok":false,"msg":"紀錄編號無效"})");
  EXPECT_EQ(why("x")["msg"], "紀錄編號無效");
  EXPECT_EQ(why("99")["msg"], "找不到這筆通行紀錄");
}

TEST_F(Explain, SpeaksOfTheCardsOwnerToday) {
  const std::string id = event(3, 0, 777);
  EXPECT_EQ(why(id).dump(), R"({"action":{"kind":"new_person"},"case":"unknown_card","ok":true,"text":"這張卡沒有登記給任何人員。"})");
  person(12, 777, all_);
  person(15, 777, all_);
  json j = why(id);
  EXPECT_EQ(j["person"].dump(), R"({"name":"人12","user_no":12})");
  EXPECT_EQ(j["case"], "not_applied");  // never written there
  EXPECT_EQ(j["action"].dump(), R"({"device":"10.0.0.1:1621@1","device_name":"大門","kind":"apply","user_no":12})");

  EXPECT_EQ(why(event(3, 0, 777, "NULL"))["text"], "這筆紀錄沒有可辨識的卡機，無法判斷原因。");
  EXPECT_EQ(why(event(5, 40, 0)).dump(),
            R"({"action":{"kind":"new_person"},"case":"unknown_card","ok":true,"text":"這筆紀錄的人員已不在系統裡。"})");
}

TEST_F(Explain, SortsTheAccessRowAndTheGroupsDoor) {
  person(1, 11, "");
  EXPECT_EQ(why(event(5, 1, 11))["text"], "人1 還沒設定通行狀態與門組。");
  exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(1,0,0," + all_ + ")");
  json off = why(event(5, 1, 11));
  EXPECT_EQ(off["case"], "disabled");
  EXPECT_EQ(off["text"], "人1 目前設為不可通行（或已離職）。");
  EXPECT_EQ(off["action"].dump(), R"({"kind":"person","user_no":1})");

  exec("UPDATE user_access SET mode=1,group_id=8;INSERT INTO access_groups(id,name) VALUES(8,'夜班');"
       "INSERT INTO access_group_devices VALUES(8,'10.0.0.1:1621@1',0)");
  person(2, 22, "8");
  json no_door = why(event(3, 1, 11));
  EXPECT_EQ(no_door["case"], "no_door");
  EXPECT_EQ(no_door["text"], "人1 沒有這扇門的權限：門組「夜班」沒有包含「大門」。");
  EXPECT_EQ(no_door["action"].dump(),
            R"({"device":"10.0.0.1:1621@1","device_name":"大門","group_id":8,"group_name":"夜班","kind":"add_group",)"
            R"("members":2,"user_no":1})");
  exec("UPDATE user_access SET group_id=" + all_);
  EXPECT_NE(why(event(3, 1, 11))["case"], "no_door");
}

TEST_F(Explain, TellsAFixedSwipeFromAMismatchByTheVerifiedWriteAfterIt) {
  person(4, 44, all_);
  // The swipe at 10:00 local is 02:00 UTC.
  const std::string swipe = event(5, 4, 44);
  verified(4, "2026-06-15 01:00:00");
  json before = why(swipe);
  EXPECT_EQ(before["case"], "mismatch");
  EXPECT_EQ(before["text"], "人4 有「大門」的權限，但卡機上的資料和本系統不一致，請套用到這台卡機。");
  EXPECT_EQ(before["action"]["kind"], "apply");
  verified(4, "2026-06-15 02:01:00");
  json after = why(swipe);
  EXPECT_EQ(after["case"], "fixed");
  EXPECT_EQ(after["text"], "刷卡之後已重新套用，人4 目前可以進出「大門」。");
  EXPECT_FALSE(after.contains("action"));

  // Not in the time zone, in step: left to the diagnosis.
  EXPECT_EQ(why(event(4, 4, 44)).dump(), R"({"case":"other","ok":true,"person":{"name":"人4","user_no":4},"text":""})");
  // A controller that is no longer among the plan's targets.
  exec("UPDATE configured_devices SET retired_at='2026-06-15'");
  EXPECT_EQ(why(swipe)["case"], "other");
  EXPECT_EQ(controller::door_display_name(db(), "10.0.0.1:1621@1"), "大門");
  EXPECT_EQ(controller::door_display_name(db(), "gone@3"), "gone@3");
}

}  // namespace
}  // namespace vorn::events
