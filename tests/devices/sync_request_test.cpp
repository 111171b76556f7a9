// The device sync request against the controller simulator over TCP on a real database file: the request's
// refusals before anything is read, the per-person proofs (token, unfinished work, a fresh read-back that still
// differs) that end the request for everyone, and the one job for one controller on an E and an H station.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controller/device_addresses.h"
#include "controller/user_payload.h"
#include "devices/route_fixture.h"
#include "devices/sync_request.h"
#include "support/sim_harness.h"
#include "sync/plan.h"

namespace vorn::devices {
namespace {

using nlohmann::json;

// Puts one controller and its people straight into the database. controller() must run before
// plan() or token(), because it loads the controller list for which the plan is worked out.
class SyncRequest : public vorn::test::RouteFixture {
 protected:
  std::string controller(const std::string& address, const std::string& model) {
    exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('" + address + "@1','" + address +
         "',1,'卡機','" + model + "')");
    controllers_ = controller::list_device_addresses(db()).value();
    return address + "@1";
  }
  // Each person gets card 5000 + user_no and the built-in group 'all'. The name is the same for
  // everyone; it is the alias that has to match the name stored on the controller.
  void person(int user_no, const std::string& alias) {
    exec("INSERT INTO users(user_no,card_tag,name,alias) VALUES(" + std::to_string(user_no) + "," +
         std::to_string(5000 + user_no) + ",'人','" + alias + "');INSERT INTO person_identity(user_no) VALUES(" +
         std::to_string(user_no) + ");INSERT INTO user_access(user_no,mode,zone,group_id) SELECT " +
         std::to_string(user_no) + ",1,0,id FROM access_groups WHERE builtin='all'");
  }
  sync::PersonApplyPlan plan(int user_no) {
    return sync::load_person_apply_plan(db(), controllers_, static_cast<std::uint32_t>(user_no)).value();
  }
  // Worked out from the settings at the moment of the call, as 5: followed by the hex proof. A
  // test that needs an outdated token must take it before it changes the person.
  std::string token(int user_no) { return std::to_string(user_no) + ":" + plan(user_no).preview_token; }
  json request(const std::string& body) {
    auto reply = call(handle_devices_sync_route, "POST", "/api/devices/sync", body);
    auto doc = json::parse(reply.body, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << reply.body;
    return doc;
  }
  std::string refusal(const std::string& body) {
    json j = request(body);
    // A reply without an ok field counts as true here and fails the check, so it cannot pass for a
    // refusal.
    EXPECT_EQ(j.value("ok", true), false) << j.dump();
    return j.value("msg", "");
  }
};

TEST_F(SyncRequest, RefusesAMalformedRequestBeforeReadingAnything) {
  vorn::test::SimHarness h({1}, sim::Series::E);
  const std::string key = controller(h.address(), "E");
  person(5, "小明");
  person(6, "大同");
  const std::string t5 = token(5), t6 = token(6);
  // Drops the leading 5: so that the cases can rebuild the token one digit short, one digit long,
  // or with g in place of its first digit.
  const std::string hex = t5.substr(2);
  std::string many;
  // All 5001 numbers are well formed, so the list is refused for its length.
  for (int i = 1; i <= 5001; ++i) {
    if (i > 1) many += ',';
    many += std::to_string(i);
  }
  // %2C is a comma and %20 a space. The last three cases have well-formed tokens that name a
  // person twice or do not fit the user list one to one.
  struct Case {
    std::string body, msg;
  } cases[] = {
      {"device=nope@1&users=5&preview_tokens=" + t5, "卡機不在目前使用中的設備清單，未建立工作"},
      {"device=" + key + "&preview_tokens=" + t5, "人員清單無效"},
      {"device=" + key + "&users=%2C%20%2C&preview_tokens=" + t5, "人員清單無效"},
      {"device=" + key + "&users=5a&preview_tokens=" + t5, "人員清單無效"},
      {"device=" + key + "&users=" + many + "&preview_tokens=" + t5, "人員清單無效"},
      {"device=" + key + "&users=5", "缺少同步預覽憑證；請重新預覽，未建立工作"},
      {"device=" + key + "&users=5&preview_tokens=" + t5 + "%2C", "同步預覽憑證格式無效；未建立工作"},
      {"device=" + key + "&users=5&preview_tokens=5:" + hex.substr(1), "同步預覽憑證格式無效；未建立工作"},
      {"device=" + key + "&users=5&preview_tokens=5:" + hex + "0", "同步預覽憑證格式無效；未建立工作"},
      {"device=" + key + "&users=5&preview_tokens=5:g" + hex.substr(1), "同步預覽憑證格式無效；未建立工作"},
      {"device=" + key + "&users=5&preview_tokens=%205:" + hex, "同步預覽憑證格式無效；未建立工作"},
      {"device=" + key + "&users=5&preview_tokens=" + t5 + "%2C" + t5, "同步預覽憑證有人員重複；未建立工作"},
      {"device=" + key + "&users=5%2C5&preview_tokens=" + t5, "同步預覽憑證與人員清單不符；請重新預覽，未建立工作"},
      {"device=" + key + "&users=5&preview_tokens=" + t5 + "%2C" + t6, "同步預覽憑證與人員清單不符；請重新預覽，未建立工作"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.body), c.msg) << c.body;
  EXPECT_TRUE(h.functions().empty());
  EXPECT_EQ(count("apply_jobs"), 0);
}

TEST_F(SyncRequest, AnyPersonThatNoLongerNeedsTheWriteEndsTheRequestForEveryone) {
  vorn::test::SimHarness h({1}, sim::Series::E);
  const std::string key = controller(h.address(), "E");
  person(5, "小明");
  person(6, "大同");
  // These tokens stay good while the simulator's records change below, because they stand for the
  // settings and not for what the controller holds.
  const std::string tokens = token(5) + "%2C" + token(6);
  // Person 6 is on the controller exactly as the system would write it, name included.
  h.sim().with_station(1, [&](sim::Station& s) {
    s.users[6] = vorn::test::stored_record(plan(6).entries.front().ctrl);
    s.names[6] = controller::device_name_field("大同");
  });
  // Person 5 still needs the write, but one person who already matches ends the request. The blank
  // after the comma in users is accepted.
  EXPECT_EQ(refusal("device=" + key + "&users=5%2C%206&preview_tokens=" + tokens),
            "人員 #6 的卡機資料已與設定相符；請重新預覽，未建立工作");
  EXPECT_EQ(count("apply_jobs"), 0);

  // Only the stored name differs: still different, and the job is made.
  h.sim().with_station(1, [&](sim::Station& s) { s.names[6] = controller::device_name_field("舊名"); });
  // The users come as 6,5 and the tokens as 5,6: they are paired by number, and the items are
  // queued in the order of users.
  json j = request("device=" + key + "&users=6%2C5&preview_tokens=" + tokens);
  ASSERT_EQ(j.value("ok", false), true) << j.dump();
  const std::string id = std::to_string(j["id"].get<int>());
  EXPECT_EQ(j["msg"], "已建立只針對此卡機的同步工作 #" + id);
  EXPECT_EQ(one("SELECT label||'|'||actor_id FROM apply_jobs"), "指定卡機同步 " + key + "|42");
  EXPECT_EQ(rows("SELECT user_no,device_key,state,msg FROM apply_items ORDER BY id"),
            (std::vector<std::string>{"6|" + key + "|queued|", "5|" + key + "|queued|"}));

  // Now both have unfinished work there.
  EXPECT_EQ(refusal("device=" + key + "&users=5&preview_tokens=" + token(5)),
            "人員 #5 在此卡機已有未完成工作；請先查看工作狀態，未建立重複工作");
  // A failed item no longer counts as unfinished, so the next request gets as far as the token,
  // which was made before the card changed.
  exec("UPDATE apply_items SET state='failed'");
  exec("UPDATE users SET card_tag=9 WHERE user_no=5");
  EXPECT_EQ(refusal("device=" + key + "&users=5&preview_tokens=" + tokens.substr(0, tokens.find("%2C"))),
            "人員 #5 的設定在預覽後已變更；請重新預覽，未建立工作");
  exec("UPDATE configured_devices SET retired_at='2026-06-15'");
  // controllers_ is not loaded again, so token() still works for the retired controller and the
  // refusal comes from the request itself.
  EXPECT_EQ(refusal("device=" + key + "&users=5&preview_tokens=" + token(5)), "卡機已停用或已移除，未建立工作");
  EXPECT_EQ(count("apply_jobs"), 1);
}

TEST_F(SyncRequest, AnHStationIsComparedByItsShortRecord) {
  vorn::test::SimHarness h({1}, sim::Series::H);
  const std::string key = controller(h.address(), "H");
  person(5, "小明");
  json j = request("device=" + key + "&users=5&preview_tokens=" + token(5));
  ASSERT_EQ(j.value("ok", false), true) << j.dump();
  EXPECT_EQ(count("apply_items WHERE device_key='" + key + "' AND state='queued'"), 1);

  // The queued item would otherwise stop the next request as unfinished work.
  exec("DELETE FROM apply_items");
  const controller::HSeriesUserRecord rec = controller::h_series_record(plan(5).entries.front().ctrl);
  h.sim().with_station(1, [&](sim::Station& s) {
    // Eight bytes, high byte first: four of card, two of pin, then mode flags and zone. A card of
    // 0x0000138D is stored as 00 00 13 8D. No name is set on the station, and the record still
    // counts as matching.
    s.h_users[5] = {static_cast<std::uint8_t>(rec.card >> 24), static_cast<std::uint8_t>(rec.card >> 16),
                    static_cast<std::uint8_t>(rec.card >> 8),  static_cast<std::uint8_t>(rec.card),
                    static_cast<std::uint8_t>(rec.pin >> 8),   static_cast<std::uint8_t>(rec.pin),
                    rec.mode_flags,                            rec.zone};
  });
  EXPECT_EQ(refusal("device=" + key + "&users=5&preview_tokens=" + token(5)),
            "人員 #5 的卡機資料已與設定相符；請重新預覽，未建立工作");
}

}  // namespace
}  // namespace vorn::devices
