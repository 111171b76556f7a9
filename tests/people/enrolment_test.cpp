// Card enrolment on a real database file through the route handlers: the compare-and-set card change, the
// position's record, the guarded rename, and the batch undo's preview and apply with the token they share, the
// checks that refuse a whole batch, and the items, clears and run rows an apply leaves for online and offline
// controllers.
#include "people/enrolment.h"

#include <nlohmann/json.hpp>
#include <fmt/format.h>

#include "devices/route_fixture.h"
#include "people/person_routes.h"
#include "web/reply.h"

namespace vorn::people {
namespace {

using nlohmann::json;

// Each test starts from two people: position 5 with card tag 0, meaning no card, and position 7
// holding 777. The helpers below insert rows straight into the tables, so a test can build a state
// without first satisfying the handlers' checks.
class Enrolment : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    // The card change needs these words. The end of the first test swaps them for another one and
    // gets a refusal.
    grant({"people", "access"});
    person(5, 0, "王小明");
    person(7, 777, "李四");
  }
  // A person takes three rows: the users row, an open identity whose id the database picks, and an
  // access row pointing at the builtin group. The name is pasted between single quotes, so it must
  // not contain one.
  void person(int user_no, std::uint32_t card, const std::string& name) {
    exec("INSERT INTO users(user_no,card_tag,card_display,name,alias) VALUES(" + std::to_string(user_no) + "," +
         std::to_string(card) + ",'" + std::to_string(card) + "','" + name + "','');"
         "INSERT INTO person_identity(user_no) VALUES(" + std::to_string(user_no) + ");"
         "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(user_no) +
         ",1,0,(SELECT id FROM access_groups WHERE builtin='all'))");
  }
  // Looks up the identity that is still open. The filter matters once a test adds a retired
  // identity for the same position. The id comes back as text, ready to paste into SQL, JSON or a
  // form body.
  std::string person_id(int user_no) {
    return one("SELECT id FROM person_identity WHERE retired_at IS NULL AND user_no=" + std::to_string(user_no));
  }
  void controller(const std::string& key, const std::string& door_name = "") {
    const auto at = key.find('@');
    exec("INSERT INTO configured_devices(device_key,address,node,name,model,door_name) VALUES('" + key + "','" +
         key.substr(0, at) + "'," + key.substr(at + 1) + ",'卡機" + key.substr(at + 1) + "','E','" + door_name + "')");
  }
  // Records a verified upload of this person to the controller. Preview and apply take a person's
  // controllers from such rows, so someone without one gets an empty device list.
  void written(int user_no, const std::string& key) {
    exec("INSERT INTO device_upload_attempts(device_key,user_no,preview_token,allowed,door_bits,person_id,state) "
         "VALUES('" + key + "'," + std::to_string(user_no) + ",'t',1,1," + person_id(user_no) + ",'verified')");
  }
  // With this row the controller counts as offline: apply reports it as waiting and creates no
  // item for it.
  void offline(const std::string& key) {
    exec("INSERT INTO event_transport_health(source_device,state) VALUES('" + key + "','transport_error')");
  }
  // The handler is called directly, so the path is only a filler. A reply that is not JSON makes
  // the parse throw and fails the test.
  json post(web::RouteHandler h, const std::string& body) { return json::parse(call(h, "POST", "/x", body).body); }
  std::string entries(const std::string& text) { return "entries=" + web::percent_encode(text); }
  // expected is the tag the caller believes is stored and card is the one to put in its place,
  // with 0 clearing it.
  std::string entry(int user_no, std::uint32_t expected, std::uint32_t card) {
    return "{\"user_no\":" + std::to_string(user_no) + ",\"person_id\":" + person_id(user_no) +
           ",\"expected\":" + std::to_string(expected) + ",\"card\":" + std::to_string(card) + "}";
  }
};

// A change passes only while the stored tag still equals expect, and an empty expect matches the 0
// of someone without a card. The first request moves 0 to 123, so the same request sent again
// finds 123 and is refused.
TEST_F(Enrolment, SetCardIsACompareAndSet) {
  json ok = post(handle_user_set_card, "user_no=5&card=123&expect=");
  EXPECT_EQ(ok["msg"], "卡號已儲存");
  EXPECT_EQ(ok["person"]["card_tag"], 123);
  EXPECT_EQ(one("SELECT card_tag||'|'||card_display FROM users WHERE user_no=5"), "123|123");
  EXPECT_EQ(rows("SELECT action||'|'||target||'|'||outcome FROM auth_audit WHERE action='user_card_set'"),
            std::vector<std::string>{"user_card_set|#5|ok"});

  struct Case {
    const char* what;
    std::string body;
    std::string msg;
  };
  exec("INSERT INTO person_identity(user_no,retired_at) VALUES(5,'2025-01-01')");
  // The retired row was inserted last, so MAX(id) picks it although it stands for the earlier
  // holder. person_id(5) still returns the open identity.
  const std::string earlier = one("SELECT MAX(id) FROM person_identity WHERE user_no=5");
  // The stored tag stays 123 through the whole table, so rows sending expect=123 pass the
  // comparison and are refused for another reason. "0:777" is the two-part spelling of a tag, 0 *
  // 65536 + 777, and so collides with the card of position 7.
  const std::vector<Case> cases = {
      {"the same request again", "user_no=5&card=123&expect=", "#5 的卡號已經變成 123，沒有修改；請重新整理"},
      {"empty card without restore", "user_no=5&card=&expect=123", "卡號無效"},
      {"unreadable card", "user_no=5&card=abc&expect=123", "卡號無效"},
      {"an earlier identity", "user_no=5&card=124&expect=123&person_id=" + earlier,
       "這個位置的人員已變更，請重新開始接收"},
      {"a card held elsewhere", "user_no=5&card=0:777&expect=123", "卡號 0:777 已屬於 #7 李四，沒有填入"},
      {"no person", "user_no=9&card=1&expect=", "#9 沒有人員"},
      {"bad position", "user_no=x&card=1", "用戶位置無效"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(handle_user_set_card, c.body)["msg"], c.msg) << c.what;

  // This unfinished removal belongs to the retired identity and shares only the position number
  // with the current person. That is enough to refuse a change whose expect is right.
  exec("INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(" + earlier + ",5,'a@1')");
  EXPECT_EQ(post(handle_user_set_card, "user_no=5&card=124&expect=123")["msg"],
            "卡號或人員資料已變更，請停止接收後重新開始");
  exec("DELETE FROM pending_clear");
  // An empty card was refused in the table above; restore_blank=1 turns it into a removal, still
  // guarded by expect and the person's id.
  json restored = post(handle_user_set_card, "user_no=5&card=&expect=123&restore_blank=1&person_id=" + person_id(5));
  EXPECT_EQ(restored["msg"], "已還原為未設定卡號");
  // Joining with NULL would make the whole result NULL, so "0|" also shows that the display became
  // an empty string.
  EXPECT_EQ(one("SELECT card_tag||'|'||card_display FROM users WHERE user_no=5"), "0|");
  // Two rows for the two accepted changes; the refusals in between added none under this action.
  EXPECT_EQ(count("auth_audit WHERE action='user_card_set'"), 2);

  // grant replaces the earlier words instead of adding to them, so people and access are gone for
  // the next call.
  grant({"devices"});
  auto refused = call(handle_user_set_card, "POST", "/api/user/set-card", "user_no=5&card=1");
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"沒有權限修改卡號"})");
}

TEST_F(Enrolment, ThePositionsRecordAndTheRename) {
  auto get = [&](const std::string& q) { return json::parse(call(handle_enroll_person_route, "GET", "/x?" + q).body); };
  exec("UPDATE users SET card_tag=65537 WHERE user_no=7");
  // Position 0 means the lookup goes by card, and 65537 leads to position 7. In the next line the
  // same card is sent with position 5, and the position wins. %2B is an encoded plus sign, because
  // a bare one would be read as a space.
  EXPECT_EQ(get("user_no=0&card_tag=65537")["person"]["user_no"], 7);
  EXPECT_EQ(get("user_no=%2B5&card_tag=65537")["person"]["user_no"], 5);
  EXPECT_EQ(get("user_no=0&card_tag=0")["msg"], "編號無效");
  EXPECT_EQ(get("card_tag=4")["msg"], "找不到這位人員，請重新整理");
  EXPECT_EQ(get("user_no=4321")["msg"], "找不到這位人員，請重新整理");
  json p = get("user_no=5")["person"];
  EXPECT_EQ(p, json::parse("{\"alias\":\"\",\"card_tag\":0,\"emp_id\":\"\",\"name\":\"王小明\",\"pending_clear\":0,"
                           "\"person_id\":" + person_id(5) + ",\"user_no\":5}"));

  const std::string id = person_id(5);
  std::string eighty;
  // Each of these characters takes three bytes in UTF-8, so the name is 240 bytes long but 80
  // characters. It passes and one more character fails, so the limit counts characters.
  for (int i = 0; i < 80; ++i) eighty += "名";
  EXPECT_EQ(post(handle_enroll_name_route, "user_no=5&person_id=" + id + "&expected=" + web::percent_encode("王小明") +
                                               "&name=" + web::percent_encode(eighty + "多"))["msg"],
            "姓名請填 1～80 個字");
  EXPECT_EQ(post(handle_enroll_name_route, "user_no=5&person_id=" + id + "&expected=x&name=a")["msg"],
            "人員或姓名已被修改，請重新核對");
  // With its three spaces the value has 83 characters and is still accepted, so trimming comes
  // before the length check.
  json renamed = post(handle_enroll_name_route, "user_no=5&person_id=" + id + "&expected=" +
                                                    web::percent_encode("王小明") + "&name=" +
                                                    web::percent_encode("  " + eighty + " "));
  EXPECT_EQ(renamed["ok"], true);
  EXPECT_EQ(renamed["person"]["name"], eighty);
  EXPECT_EQ(one("SELECT target||'|'||outcome FROM auth_audit WHERE action='enroll_name'"), "#5|ok");
}

TEST_F(Enrolment, ABatchIsRefusedWholeByItsChecks) {
  std::string many = "[";
  // The positions are all different and a card of 0 does not count as repeated, which leaves the
  // length of the list as the reason for the refusal. Doubled braces are fmt's way of writing one
  // literal brace.
  for (int i = 1; i <= 5001; ++i) {
    if (i > 1) many += ',';
    many += fmt::format("{{\"user_no\":{},\"person_id\":1,\"expected\":0,\"card\":0}}", i);
  }
  many += "]";
  struct Case {
    const char* what;
    std::string list;
    std::string msg;
  };
  // The first three rows fail while the list is read, the next six break a rule that the list
  // alone can show, and the last two disagree with what is stored for position 7, where 777 is
  // neither a change to 777 nor equal to 778.
  const std::vector<Case> cases = {
      {"not JSON", "x", "本次人員清單無效"},
      {"a member missing", R"([{"user_no":5,"person_id":1,"expected":0}])", "本次人員清單無效"},
      {"a text number", R"([{"user_no":"5","person_id":1,"expected":0,"card":1}])", "本次人員清單無效"},
      {"empty", "[]", "請核對本次用戶位置清單"},
      {"5001 entries", many, "請核對本次用戶位置清單"},
      {"position 0", R"([{"user_no":0,"person_id":1,"expected":0,"card":1}])", "請核對本次用戶位置清單"},
      {"repeated position", "[" + entry(5, 0, 1) + "," + entry(5, 0, 2) + "]", "請核對本次用戶位置清單"},
      {"repeated card", "[" + entry(5, 0, 9) + "," + entry(7, 777, 9) + "]", "請核對本次用戶位置清單"},
      {"card 4294967295", "[" + entry(5, 0, 4294967295u) + "]", "請核對本次用戶位置清單"},
      {"expected equals card", "[" + entry(7, 777, 777) + "]", "位置 7 的人員或卡號已變更，請核對後再操作"},
      {"expected differs", "[" + entry(7, 778, 0) + "]", "位置 7 的人員或卡號已變更，請核對後再操作"},
  };
  for (const Case& c : cases) EXPECT_EQ(post(handle_enroll_cards_preview, entries(c.list))["msg"], c.msg) << c.what;

  exec("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,7,'a@1','f','review')");
  EXPECT_EQ(post(handle_enroll_cards_preview, entries("[" + entry(7, 777, 0) + "]"))["msg"],
            "位置 7 有卡機工作尚未完成，請先到同步卡機核對");
  // Once the item is verified the same request gets past the unfinished-work check and meets the
  // pending clear instead.
  exec("UPDATE apply_items SET state='verified';"
       "INSERT INTO pending_clear(person_id,user_no,device_key) VALUES(" + person_id(7) + ",7,'a@1')");
  EXPECT_EQ(post(handle_enroll_cards_preview, entries("[" + entry(7, 777, 0) + "]"))["msg"],
            "位置 7 的卡機移除還沒完成，請先核對");
  // Two clears are not two equal cards.
  exec("DELETE FROM pending_clear; UPDATE users SET card_tag=55 WHERE user_no=5");
  EXPECT_EQ(post(handle_enroll_cards_preview, entries("[" + entry(5, 55, 0) + "," + entry(7, 777, 0) + "]"))["ok"], true);
  // Even the accepted preview creates no job and leaves both cards alone; writing is left to
  // apply.
  EXPECT_EQ(count("apply_jobs"), 0);
  EXPECT_EQ(one("SELECT group_concat(card_tag) FROM users ORDER BY user_no"), "55,777");
}

// Position 7 was written to both controllers and loses its card, so both need a clear. Position 5
// gains a card but was written to neither, so its change stays in the database.
TEST_F(Enrolment, ApplyQueuesOnlineControllersAndLeavesOfflineOnesWaiting) {
  controller("10.0.0.1:5000@1", "大門");
  controller("10.0.0.2:5000@2");
  offline("10.0.0.2:5000@2");
  written(7, "10.0.0.1:5000@1");
  written(7, "10.0.0.2:5000@2");
  const std::string list = entries("[" + entry(7, 777, 0) + "," + entry(5, 0, 65537) + "]");

  json preview = post(handle_enroll_cards_preview, list);
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  // The users come back in the order of the request, 7 before 5. The first controller shows its
  // door name; the second has none and falls back to its own name.
  EXPECT_EQ(preview["users"], json::parse(R"([{"devices":["大門","卡機2"],"name":"李四","user_no":7},
                                               {"devices":[],"name":"王小明","user_no":5}])"));
  const std::string token = preview["token"];
  EXPECT_EQ(token.size(), 16u);
  EXPECT_EQ(post(handle_enroll_cards_preview, list)["token"], token);  // the same state signs the same

  // Leaving the field out asks for the preview. Once the field is present it has to match the
  // current state, or the batch is refused.
  EXPECT_EQ(post(handle_enroll_cards_apply, list), preview);  // no token field: the preview
  EXPECT_EQ(post(handle_enroll_cards_apply, list + "&token=")["msg"], "本次卡號或卡機範圍已變更，請重新預覽");
  EXPECT_EQ(post(handle_enroll_cards_apply, list + "&token=0000000000000000")["msg"],
            "本次卡號或卡機範圍已變更，請重新預覽");
  EXPECT_EQ(count("apply_jobs"), 0);

  json applied = post(handle_enroll_cards_apply, list + "&token=" + token);
  ASSERT_EQ(applied["ok"], true) << applied.dump();
  EXPECT_EQ(applied["queued"], 1);
  EXPECT_EQ(applied["offline"], 1);
  EXPECT_EQ(applied["msg"], "卡號已更新，人員資料已保留");
  EXPECT_EQ(applied["users"][0]["card_tag"], 0);
  // Counts both controllers, the queued one as well as the offline one, since neither has
  // confirmed the removal yet.
  EXPECT_EQ(applied["users"][0]["pending_clear"], 2);
  EXPECT_EQ(applied["users"][1]["card_tag"], 65537);
  EXPECT_EQ(one("SELECT label FROM apply_jobs"), "連續建卡：清卡／復原");
  // 65537 is 1 * 65536 + 1 and is displayed as 1:00001, the low part padded to five digits.
  // COALESCE keeps a NULL display from turning the whole joined row into NULL.
  EXPECT_EQ(rows("SELECT user_no||'|'||card_tag||'|'||COALESCE(card_display,'') FROM users ORDER BY user_no"),
            (std::vector<std::string>{"5|65537|1:00001", "7|0|"}));
  EXPECT_EQ(rows("SELECT device_key||'|'||kind||'|'||fingerprint||'|'||state FROM apply_items"),
            std::vector<std::string>{"10.0.0.1:5000@1|clear|clear|queued"});
  EXPECT_EQ(rows("SELECT device_key||'|'||status||'|'||pending||'|'||msg FROM apply_run_devices ORDER BY device_key"),
            (std::vector<std::string>{"10.0.0.1:5000@1|queued|1|", "10.0.0.2:5000@2|offline|1|離線待處理"}));
  // The offline controller has no item, so its pending row here is what records that the card must
  // still be removed from it.
  EXPECT_EQ(rows("SELECT device_key||'|'||state FROM pending_clear ORDER BY device_key"),
            (std::vector<std::string>{"10.0.0.1:5000@1|pending", "10.0.0.2:5000@2|pending"}));
  EXPECT_EQ(count("auth_audit WHERE action='enroll_card_restore' AND outcome='confirmed'"), 2);
}

TEST_F(Enrolment, ARestoreWritesThePersonAndARetiredControllerMakesThePreviewStale) {
  controller("10.0.0.1:5000@1");
  controller("10.0.0.3:5000@3");
  written(5, "10.0.0.1:5000@1");
  written(5, "10.0.0.3:5000@3");
  const std::string list = entries("[" + entry(5, 0, 4242) + "]");
  const std::string token = post(handle_enroll_cards_preview, list)["token"];
  // The card list stays the same, yet the token no longer matches, because it also covers the
  // controllers the person would be sent to.
  exec("UPDATE configured_devices SET retired_at='2026-01-01' WHERE device_key='10.0.0.3:5000@3'");
  EXPECT_EQ(post(handle_enroll_cards_apply, list + "&token=" + token)["msg"], "本次卡號或卡機範圍已變更，請重新預覽");

  const std::string fresh = post(handle_enroll_cards_preview, list)["token"];
  // The card finds another holder after the preview. The refusal names that cause and not a stale
  // token, so apply checks the holder again by itself.
  exec("UPDATE users SET card_tag=4242 WHERE user_no=7");
  EXPECT_EQ(post(handle_enroll_cards_apply, list + "&token=" + fresh)["msg"], "位置 5 的原卡號已登記給其他人員");
  EXPECT_EQ(one("SELECT card_tag FROM users WHERE user_no=5"), "0");
  exec("UPDATE users SET card_tag=777 WHERE user_no=7");

  // The same token works once the card is free again, so a refused apply does not use it up. One
  // item is queued because the other controller is retired.
  json applied = post(handle_enroll_cards_apply, list + "&token=" + fresh);
  ASSERT_EQ(applied["ok"], true) << applied.dump();
  EXPECT_EQ(applied["queued"], 1);
  // Giving a card queues an item of kind person with a 24-character fingerprint, where a clear
  // carries the plain word clear. No pending clear is left behind.
  EXPECT_EQ(one("SELECT kind||'|'||length(fingerprint) FROM apply_items"), "person|24");
  EXPECT_EQ(count("pending_clear"), 0);
}

}  // namespace
}  // namespace vorn::people
