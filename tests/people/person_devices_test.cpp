// One person and the controllers, through the route handlers, against the controller simulator over TCP on a
// real database file: the preview and its token, the upload with read-back proof (refused on a stale token with
// nothing sent, stopping at the first error, an unreachable controller reported unconfirmed), the checked clear
// of one position (unproven while the name reads back other than blank), the delete with every controller
// offline, and the disable of many people.
#include "people/person_devices.h"

#include <nlohmann/json.hpp>

#include "controller/address.h"
#include "controller/device_addresses.h"
#include "controller/user_read.h"
#include "controller_sim/simulator.h"
#include "devices/route_fixture.h"
#include "people/person_routes.h"
#include "people/person_save.h"
#include "support/sim_harness.h"

namespace vorn::people {
namespace {

using nlohmann::json;

class PersonDevices : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    grant({"people", "access"});
    all_ = one("SELECT id FROM access_groups WHERE builtin='all'");
  }
  // Registers one controller under the key address@node, the form the handlers take as a device.
  // The list in controllers_ is reloaded here and nowhere else in this fixture, so a test that
  // changes configured_devices by plain SQL keeps the old list until its next call of this helper.
  void controller(const std::string& address, int node, const std::string& model = "E") {
    exec("INSERT INTO configured_devices(device_key,address,node,name,model,apply_target) VALUES('" + address + "@" +
         std::to_string(node) + "','" + address + "'," + std::to_string(node) + ",'卡機','" + model + "',1)");
    controllers_ = controller::list_device_addresses(db()).value();
  }
  // Saves through save_person, so the position gets its user and access rows by the same path as
  // in the program. The card is "1" followed by the position, 15 for position 5, which keeps cards
  // distinct within a test. The group passed is the built-in one, also when an existing person is
  // saved again. A failed assertion here ends this helper, not the test that called it.
  void save(const std::string& user_no, const std::string& name = "王小明") {
    auto saved = save_person(db(), {{"user_no", user_no}, {"name", name}, {"alias", "小明"}, {"card", "1" + user_no},
                                    {"access_mode", "1"}, {"zone", "0"}, {"group_id", all_}},
                             "t");
    ASSERT_TRUE(saved) << saved.error().message;
  }
  // Calls the handler directly, so the path "/x" is a placeholder that routes nothing. A body that
  // is not JSON makes the parse throw, which fails the test.
  json post(web::RouteHandler h, const std::string& body) { return json::parse(call(h, "POST", "/x", body).body); }
  // Counts the 0x83 frames in the simulator's request log. The log covers all its stations and
  // keeps growing during a test, so the result is a running total, not the writes of the last
  // call.
  int writes(test::SimHarness& h) {
    int n = 0;
    for (const sim::SimFrame& f : h.sim().requests()) n += f.func == 0x83;
    return n;
  }

  // The id of the built-in group, kept as text because it goes straight into the form fields of
  // save_person.
  std::string all_;
};

TEST_F(PersonDevices, PreviewListsEveryTargetAndUploadProvesEachOne) {
  test::SimHarness h({1, 2});
  controller(h.address(), 1);
  controller(h.address(), 2);
  // Group 50 has a door row for station 1 and none for station 2. The preview therefore has to
  // list station 2 as well, with allowed false, rather than leave it out.
  exec("INSERT INTO access_groups(id,name) VALUES(50,'一樓');"
       "INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(50,'" + h.address() + "@1',1)");
  save("5");
  // Set by SQL because save() passes the built-in group. The second save further down passes that
  // group again, so the upload that succeeds is no longer made with group 50.
  exec("UPDATE user_access SET group_id=50 WHERE user_no=5");

  json preview = post(handle_user_preview, "user_no=5");
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  EXPECT_EQ(preview["name"], "王小明");
  EXPECT_EQ(preview["group"], "一樓");
  ASSERT_EQ(preview["targets"].size(), 2u);
  EXPECT_EQ(preview["targets"][0]["allowed"], true);
  EXPECT_EQ(preview["targets"][0]["doors"], 1);
  // The access mode sits in the top two bits of the byte: mode 1 gives a value from 64 to 127, and
  // shifting that right by 6 leaves 1. The lower bits are left open here.
  EXPECT_EQ(preview["targets"][0]["mode_byte"].get<int>() >> 6, 1);
  EXPECT_EQ(preview["targets"][1]["allowed"], false);
  EXPECT_EQ(preview["last_uploads"], json::array());
  EXPECT_EQ(preview["blocker"], "");
  const std::string token = preview["preview_token"];

  // A save after the preview makes its token stale: nothing is sent.
  save("5", "王大明");
  EXPECT_EQ(post(handle_user_upload, "user_no=5&preview_token=" + token)["msg"], std::string(kStalePreviewText));
  EXPECT_EQ(writes(h), 0);

  // The save made the first token useless, so a new preview is needed to get one that matches the
  // stored person.
  const std::string fresh = post(handle_user_preview, "user_no=5")["preview_token"];
  json uploaded = post(handle_user_upload, "user_no=5&preview_token=" + fresh);
  ASSERT_EQ(uploaded["ok"], true) << uploaded.dump();
  EXPECT_EQ(uploaded["msg"], std::string(kAllVerifiedText));
  ASSERT_EQ(uploaded["targets"].size(), 2u);
  for (const auto& t : uploaded["targets"]) {
    EXPECT_EQ(t["result"]["status"], "verified");
    EXPECT_EQ(t["result"]["user_verified"], true);
    EXPECT_EQ(t["result"]["alias_verified"], true);
  }
  json after = post(handle_user_preview, "user_no=5");
  ASSERT_EQ(after["last_uploads"].size(), 2u);
  EXPECT_EQ(after["last_uploads"][0]["state"], "verified");

  // A slot scan reading on a controller blocks the upload; the preview still answers.
  exec("INSERT INTO device_scans(device_key,capacity,state) VALUES('" + h.address() + "@2',1000,'reading')");
  // The scan row names station 2 alone, yet it holds back the whole upload, station 1 included.
  json blocked = post(handle_user_preview, "user_no=5");
  EXPECT_EQ(blocked["ok"], true);
  const std::string reading = h.address() + "@2 正在讀取卡機上的人員，請稍候";
  EXPECT_EQ(blocked["blocker"], reading);
  // The token comes from the preview just made, so the refusal is due to the running scan and not
  // to a stale token.
  EXPECT_EQ(post(handle_user_upload, "user_no=5&preview_token=" + blocked["preview_token"].get<std::string>())["msg"],
            reading);
  // No token is sent here, and the answer is still the range text: the position is checked before
  // the token.
  EXPECT_EQ(post(handle_user_upload, "user_no=0")["msg"], std::string(kPositionRangeText));
  EXPECT_EQ(post(handle_user_preview, "user_no=9")["msg"], "找不到使用者");
}

TEST_F(PersonDevices, UploadStopsAtTheFirstErrorAndReportsAnUnreachableController) {
  test::SimHarness h({1, 2, 3});
  for (int n = 1; n <= 3; ++n) controller(h.address(), n);
  save("5");
  // The trigger makes the database refuse the attempt record for station 2 while station 1 is
  // recorded normally. As the record is written before anything is sent, station 2 must get no
  // frame. Were it written afterwards, the count of writes below would be 2 instead of 1.
  exec("CREATE TRIGGER refuse_second BEFORE INSERT ON device_upload_attempts WHEN NEW.device_key='" + h.address() +
       "@2' BEGIN SELECT RAISE(ABORT,'refused'); END");
  const std::string token = post(handle_user_preview, "user_no=5")["preview_token"];
  json stopped = post(handle_user_upload, "user_no=5&preview_token=" + token);
  EXPECT_EQ(stopped["ok"], false);
  EXPECT_EQ(stopped["msg"], "無法儲存套用紀錄，未傳送此卡機；已停止後續傳送，先前卡機可能已完成，請查閱紀錄");
  EXPECT_FALSE(stopped.contains("targets"));
  EXPECT_EQ(writes(h), 1);  // station 1 only: the third is never sent
  exec("DROP TRIGGER refuse_second");

  // A controller nobody answers at.
  exec("DELETE FROM configured_devices");
  // Port 1 on the loopback address normally has no listener, so the connection fails. The old rows
  // are deleted first because this call reloads the controller list, which then holds this one
  // target.
  controller("127.0.0.1:1", 1);
  const std::string again = post(handle_user_preview, "user_no=5")["preview_token"];
  // Unlike the stop above, this attempt could be recorded, so the reply carries a result for the
  // controller. The preview before it gave a usable token although the controller cannot be
  // reached.
  json unreachable = post(handle_user_upload, "user_no=5&preview_token=" + again);
  EXPECT_EQ(unreachable["ok"], false);
  EXPECT_EQ(unreachable["msg"], "部分或全部未完成，請查看各卡機結果；不會自動重送");
  EXPECT_EQ(unreachable["targets"][0]["result"]["status"], "unconfirmed");
  EXPECT_EQ(unreachable["targets"][0]["result"]["ok"], false);
}

TEST_F(PersonDevices, ClearIsProvenOnlyByAnEmptyRecordAndABlankName) {
  test::SimHarness h({1});
  controller(h.address(), 1);
  const std::string key = h.address() + "@1";
  save("5");
  // The row starts as verified so that the failed clear further down can be seen to turn it back
  // to pending.
  exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(99,5,'" + key + "','verified')");
  // The record and the name are placed straight in the simulator's memory. That sends no frame,
  // which the empty request log below depends on.
  h.sim().with_station(1, [](sim::Station& s) {
    s.users[5] = test::stored_record(controller::CtrlUser{.user_addr = 5, .card_tag = 1234, .access_mode = 1});
    s.names[5] = controller::NameField{'x', 'y', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  });

  EXPECT_EQ(post(handle_user_clear, "user_no=0&device=" + key)["msg"], std::string(kPositionRangeText));
  // 70000 does not fit in 16 bits. Cut to that width it would become 4464 and pass for an ordinary
  // position, so the range has to be tested on the full number.
  EXPECT_EQ(post(handle_user_clear, "user_no=70000&device=" + key)["msg"], std::string(kPositionRangeText));
  // The address is right but node 2 is not configured. The device must match a configured key
  // exactly, and nothing is sent to a near match.
  EXPECT_EQ(post(handle_user_clear, "user_no=5&device=" + h.address() + "@2")["msg"], "請明確選擇要清除的卡機，未傳送");
  EXPECT_TRUE(h.sim().requests().empty());

  // The name write is acknowledged but not applied: the record reads back empty, the name does not.
  h.sim().inject(test::fault_on(sim::FaultKind::AckNotApplied, 0x2E, sim::FaultMatch::writes));
  json unproven = post(handle_user_clear, "user_no=5&device=" + key);
  EXPECT_EQ(unproven["ok"], false);
  EXPECT_EQ(unproven["msg"], "未完成清除核對；位置仍保留，不會自動重送");
  EXPECT_EQ(one("SELECT state FROM pending_clear"), "pending");

  // The same request now succeeds although no call lifts the injected fault, so the fault spoiled
  // just the first clear. A repeated request is also how a pending position gets proven, since
  // nothing is sent again by itself.
  json cleared = post(handle_user_clear, "user_no=5&device=" + key);
  EXPECT_EQ(cleared, json::parse(R"({"ok":true,"msg":"人員與別名已清除並讀回核對相符"})"));
  EXPECT_EQ(one("SELECT state FROM pending_clear"), "verified");
}

TEST_F(PersonDevices, AnHSeriesClearIsReadBack) {
  test::SimHarness h({1}, sim::Series::H);
  controller(h.address(), 1, "H");
  h.sim().with_station(1, [](sim::Station& s) { s.h_users[8] = {0, 0, 4, 210, 0, 0, 0x41, 0}; });
  EXPECT_EQ(post(handle_user_clear, "user_no=8&device=" + h.address() + "@1")["ok"], true);
  // The reply is the handler's own account, so the simulator's memory is looked at too: all eight
  // bytes of the record must be zero.
  h.sim().with_station(1, [](sim::Station& s) { EXPECT_EQ(s.h_users[8], (std::array<std::uint8_t, 8>{})); });
}

TEST_F(PersonDevices, DeleteWithEveryControllerOfflineQueuesNothingAndKeepsThePosition) {
  controller("127.0.0.1:1", 1);
  controller("127.0.0.1:1", 2);
  // These health rows are what marks both controllers as offline. The delete goes by them when it
  // counts two offline and queues nothing.
  exec("INSERT INTO event_transport_health(source_device,state) VALUES('127.0.0.1:1@1','transport_error'),"
       "('127.0.0.1:1@2','transport_error')");
  save("5");
  // A fingerprint write still running for this person holds back the delete. Otherwise the
  // template could reach the controller after the person had been removed.
  exec("INSERT INTO fingerprint_job_items(job_id,user_no,target_device,state) VALUES(1,5,'127.0.0.1:1@1','running')");
  EXPECT_EQ(post(handle_user_delete, "user_no=5&name=x")["msg"],
            "這位人員的指紋正在寫入卡機，寫完並核對後（通常幾秒）再刪除");
  exec("UPDATE fingerprint_job_items SET state='verified'");

  // The posted name is the single character 王 while the stored one is 王小明. The job label below
  // shows 王, so it is taken from the request.
  auto reply = call(handle_user_delete, "POST", "/x", "user_no=5&name=%E7%8E%8B");
  const std::string job = one("SELECT id FROM apply_jobs");
  // The body is compared as text, which works because nlohmann::json writes object keys in
  // alphabetical order. The job id is read from the database and put in, as its value is not
  // fixed.
  EXPECT_EQ(reply.body, "{\"job\":" + job +
                            ",\"msg\":\"已刪除 #5；2 台卡機離線，恢復連線後按「同步卡機」就會移除。所有卡機移除前，"
                            "這個用戶位置不會給新人使用。\",\"offline\":2,\"ok\":true,\"queued\":0}");
  EXPECT_EQ(one("SELECT label FROM apply_jobs"), "從卡機移除：#5 王");
  EXPECT_EQ(count("users"), 0);
  // Nothing was queued, yet one pending row per controller remains. These rows, not the job, keep
  // the position from being reused.
  EXPECT_EQ(count("pending_clear WHERE state='pending'"), 2);
  // Until every controller has proven the clear, the position is given to nobody.
  auto reused = save_person(db(), {{"user_no", "5"}, {"name", "新人"}, {"access_mode", "1"}, {"zone", "0"},
                                   {"group_id", all_}},
                            "t");
  EXPECT_EQ(reused ? std::string("<saved>") : reused.error().message, "用戶位置仍有設備待清除，不能重用");
  EXPECT_EQ(post(handle_user_delete, "user_no=5")["msg"], "找不到該使用者");
}

TEST_F(PersonDevices, DisableChangesEachPositionOnceAllOrNothing) {
  for (const char* n : {"1", "2", "3"}) save(n);
  // The list has an encoded space, a repeated 3 and a trailing comma. It comes down to positions 1
  // and 3: two people changed, and the audit target is the sorted "1,3".
  json local = post(handle_user_disable, "user_nos=3,%201,3,");
  EXPECT_EQ(local["ok"], true);
  EXPECT_EQ(local["msg"], "已停用 2 位 的卡片（電腦上）；尚未寫入卡機：沒有使用中的卡機");
  EXPECT_EQ(rows("SELECT user_no||':'||mode FROM user_access ORDER BY user_no"),
            (std::vector<std::string>{"1:0", "2:1", "3:0"}));
  EXPECT_EQ(one("SELECT target||'|'||outcome FROM auth_audit WHERE action='user_disable_cards'"), "1,3|changed=2");

  // Position 2 exists and stands before the missing 9, so changing people one by one would already
  // have disabled it. Its mode must still be 1 afterwards.
  EXPECT_EQ(post(handle_user_disable, "user_nos=2,9")["msg"], "位置 9 沒有人員；整批沒有變更");
  EXPECT_EQ(one("SELECT mode FROM user_access WHERE user_no=2"), "1");
  std::string many;
  for (int i = 1; i <= 5001; ++i) many += std::to_string(i) + ",";
  // Positions 4 to 5001 have nobody, yet the long list gets the invalid-list answer and not the
  // missing-person one: the list itself is judged before any person is looked up. On failure the
  // length is printed, since the long list would flood the output.
  for (const std::string& bad : {many, std::string(""), std::string("1,x"), std::string(" , ")})
    EXPECT_EQ(post(handle_user_disable, "user_nos=" + bad)["msg"], "人員位置無效，沒有變更") << bad.size();

  test::SimHarness h({1});
  controller(h.address(), 1);
  // Position 2 is still enabled because the mixed batch was refused whole. With a controller
  // configured, the change also queues an item, and the message names the single position where it
  // gave a count for two.
  json queued = post(handle_user_disable, "user_nos=2");
  ASSERT_EQ(queued["ok"], true) << queued.dump();
  EXPECT_EQ(queued["queued"], 1);
  EXPECT_EQ(queued["msg"], "已停用 位置 2 的卡片；已排入 1 台。卡機會寫入後讀回核對。");
  EXPECT_EQ(count("apply_items WHERE user_no=2 AND state='queued'"), 1);
}

}  // namespace
}  // namespace vorn::people
