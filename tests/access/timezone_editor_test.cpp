// The editor's routes on a real database: the workspace read and its token, every edit operation first as a
// preview equal to its commit, the commit sequence (placeholders, retired numbers with their references, people
// moved, editors rewritten), number allocation, plans, the refusals that leave the database as it was, and the
// audit row after a committed edit only.
#include "access/timezone_editor.h"

#include "access/retired_zones.h"
#include "access/time_zone_routes.h"
#include "access/time_zone_slots.h"
#include "access_fixture.h"
#include "web/reply.h"

namespace vorn::access {
namespace {

using nlohmann::json;

// A document as the page sends it: days as (weekday, [[start, end, next]...]).
json doc_json(int root, const std::string& name, const std::vector<std::pair<int, std::vector<std::array<int, 3>>>>& days,
              int end = 127, int level = 0) {
  // Builds all seven weekdays first, so a weekday the caller leaves out is sent as an empty list
  // and d[day] indexes an entry that exists.
  json d = json::array();
  for (int i = 0; i < 7; ++i) d.push_back(json::array());
  for (const auto& [day, periods] : days)
    for (const auto& p : periods) d[day].push_back({{"start", p[0]}, {"end", p[1]}, {"next", p[2] != 0}});
  // The default end of 127 ends the chain; a smaller number links the rule's last slot on to that
  // zone.
  return {{"root", root}, {"name", name}, {"holiday_pass", false}, {"level", level}, {"end", end}, {"days", d}};
}

// Fixture with two ways in: put and person write rows by raw SQL, so a test can set up states the
// editor would refuse, while workspace and edit go through the route handlers. Audit rows are not
// part of state(); tests check them through audits() and audit_.
class TimezoneEditor : public test::AccessRoutes {
 protected:
  // days holds fourteen numbers, a start and end minute for each of seven weekdays. The default
  // leaves weekday 0 at 0,0 (no period) and gives weekday 1 480 to 1020, which is 08:00 to 17:00.
  void put(int idx, int link, const std::string& days = "0,0,480,1020,0,0,0,0,0,0,0,0,0,0", std::string name = "") {
    if (name.empty()) name = "時段" + std::to_string(idx);
    exec("INSERT INTO time_zones(idx,name,link,days) VALUES(" + std::to_string(idx) + ",'" + name + "'," +
         std::to_string(link) + ",'" + days + "')");
  }
  // One exec writes both the user and the access row. The card tag is derived from the number
  // (user 2 gets 5002), so people in one test do not share a tag; zone2 = 0 means no second zone.
  void person(int user_no, int zone, int zone2 = 0) {
    exec("INSERT INTO users(user_no,card_tag,name) VALUES(" + std::to_string(user_no) + "," +
         std::to_string(5000 + user_no) + ",'人" + std::to_string(user_no) + "');INSERT INTO user_access(user_no,mode,"
         "zone,group_id,zone2) VALUES(" + std::to_string(user_no) + ",1," + std::to_string(zone) + ",0," +
         std::to_string(zone2) + ")");
  }
  // The reply's ok is not checked here, so a test can also read a refusal through this call.
  json workspace() { return get(handle_timezones_workspace, "/api/timezones/workspace"); }
  // at() throws when the workspace read was refused, so a test that breaks the stored slots must
  // not ask for a token afterwards.
  std::string token() { return workspace().at("token"); }
  // One edit; the token of a fresh workspace read is added unless the payload has one.
  json edit(json payload) {
    // The payload is a by-value copy, so the caller's JSON stays without a token and can be sent
    // again later against a newer workspace. A token that is present is kept even when stale or of
    // the wrong type.
    if (!payload.contains("token")) payload["token"] = token();
    // The JSON travels inside a form field, so characters such as & and + must be encoded or they
    // would split or alter the payload.
    return post(handle_timezones_edit, "/api/timezones/edit", "payload=" + web::percent_encode(payload.dump()));
  }
  std::string refused(json payload) {
    auto r = edit(std::move(payload));
    // The default of true makes a reply without ok fail the check rather than pass as a refusal.
    EXPECT_EQ(r.value("ok", true), false) << r.dump();
    return r.value("msg", "");
  }
  // A preview and then the same request: the two replies must be the same, and the preview must write nothing.
  json preview_then_commit(json payload) {
    // One token serves both requests. The commit would be refused as stale if the preview had
    // changed something the token covers.
    payload["token"] = token();
    const std::string before = state();
    payload["preview"] = true;
    json preview = edit(payload);
    EXPECT_EQ(preview.value("ok", false), true) << preview.dump();
    EXPECT_EQ(state(), before);
    payload.erase("preview");
    json committed = edit(payload);
    // Full equality also pins the numbers the commit allocates: the preview has to pick the same
    // free slots and report the same moved, removed and people lists.
    EXPECT_EQ(committed, preview);
    // What the reply showed is what the next read sees.
    EXPECT_EQ(workspace().at("snapshot").at("zones"), committed.at("snapshot").at("zones"));
    return committed;
  }
  // Everything an edit may write.
  std::string state() {
    // Each query has a fixed order, so two calls give equal text exactly when the selected columns
    // are equal.
    std::string out;
    for (const char* q : {"SELECT idx,name,holiday_pass,link,level,days FROM time_zones ORDER BY idx",
                          "SELECT root,document,slots,signature FROM timezone_editors ORDER BY root",
                          "SELECT idx,reusable FROM timezone_retired ORDER BY idx",
                          "SELECT idx,user_no,device_key FROM timezone_retired_refs ORDER BY 1,2,3",
                          "SELECT user_no,zone,zone2 FROM user_access ORDER BY user_no",
                          "SELECT id,name,snapshot FROM timezone_profiles ORDER BY id"})
      for (const std::string& row : rows(q)) out += row + "\n";
    return out;
  }
  // Keeps the reply's order, so comparing with an ascending list checks the order of the zones as
  // well as their numbers.
  std::vector<int> zone_numbers(const json& reply) {
    std::vector<int> out;
    for (const json& z : reply.at("snapshot").at("zones")) out.push_back(z.at("idx"));
    return out;
  }
  // The audit target is the op name, such as "save" or "plan_delete". The outcome text is compared
  // too, so a row with another outcome is not counted.
  int audits(const std::string& target) {
    int n = 0;
    for (const auto& a : audit_)
      if (a.action == "timezones_edit" && a.target == target && a.outcome == "時段設定已在電腦更新") ++n;
    return n;
  }
};

TEST_F(TimezoneEditor, TheWorkspaceReadCarriesEverythingThePageNeeds) {
  put(1, 127);
  put(5, 127);
  person(2, 1, 5);
  // Zone 5 has a slot row and is also retired, while 9 is retired without a slot row. The reply
  // must drop 5 from the zones but still list both as retired.
  exec("INSERT INTO timezone_retired(idx,reusable) VALUES(5,0),(9,1);"
       "INSERT INTO timezone_profiles(name,snapshot) VALUES('乙','{}'),('甲','{}')");
  json ws = workspace();
  EXPECT_EQ(ws.at("ok"), true);
  EXPECT_EQ(ws.at("token").get<std::string>().size(), 64u);
  EXPECT_EQ(zone_numbers(ws), (std::vector<int>{1}));
  // Person 2 still shows zone2 = 5 although 5 is gone from the zones: references to a retired
  // number are reported as stored.
  EXPECT_EQ(ws.at("members").dump(), R"([{"name":"人2","user_no":2,"zone":1,"zone2":5}])");
  EXPECT_EQ(ws.at("plans").dump(), R"([{"id":1,"name":"乙"},{"id":2,"name":"甲"}])");
  EXPECT_EQ(ws.at("retired").dump(), R"({"5":false,"9":true})");
  EXPECT_EQ(ws.at("limits").dump(), R"({"E":63,"H":11})");

  // Any change to a slot, a person's name or references, or the retired numbers changes the token.
  const std::string t0 = ws.at("token");
  exec("UPDATE users SET name='改' WHERE user_no=2");
  const std::string t1 = token();
  exec("UPDATE timezone_retired SET reusable=1 WHERE idx=5");
  const std::string t2 = token();
  // Slot 5 is retired and absent from the snapshot, yet changing its level must still change the
  // token.
  exec("UPDATE time_zones SET level=1 WHERE idx=5");
  const std::string t3 = token();
  EXPECT_NE(t0, t1);
  EXPECT_NE(t1, t2);
  EXPECT_NE(t2, t3);
  // Reading again without a change gives the same token, so the differences above come from the
  // updates and not from the read itself.
  EXPECT_EQ(t3, token());

  // Two numbers instead of fourteen: one damaged slot refuses the whole workspace read, and the
  // message names the slot.
  exec("UPDATE time_zones SET days='1,2' WHERE idx=1");
  EXPECT_EQ(workspace().dump(), R"({"msg":"時段 1 的每日資料不完整","ok":false})");
}

TEST_F(TimezoneEditor, ANewRuleWithTwoPeriodsIsPreviewedThenSaved) {
  // A slot stores one period per weekday, so two periods a day need two slots. Root 3 takes 480 to
  // 720, and 780 to 1020 goes to the lowest free number, 1.
  json r = preview_then_commit({{"op", "save"}, {"new", true},
                                {"doc", doc_json(3, "午休班", {{1, {{{480, 720, 0}, {780, 1020, 0}}}},
                                                             {2, {{{480, 720, 0}, {780, 1020, 0}}}}})}});
  EXPECT_EQ(r.at("selected"), 3);
  EXPECT_EQ(zone_numbers(r), (std::vector<int>{1, 3}));
  EXPECT_EQ(r.at("changed").dump(), "[1,3]");
  // The chain runs 3 -> 1 and ends at 127, so link order and number order differ. The extra slot
  // is named after the rule with its position added.
  EXPECT_EQ(rows("SELECT idx,name,link,days FROM time_zones ORDER BY idx"),
            (std::vector<std::string>{"1|午休班 · 2|127|0,0,780,1020,780,1020,0,0,0,0,0,0,0,0",
                                      "3|午休班|1|0,0,480,720,480,720,0,0,0,0,0,0,0,0"}));
  EXPECT_EQ(rows("SELECT root,slots FROM timezone_editors"), (std::vector<std::string>{"3|[3,1]"}));
  EXPECT_EQ(json::parse(one("SELECT document FROM timezone_editors")), r.at("snapshot").at("editors")[0].at("doc"));
  // The slot list of GET /api/timezones shows the chain.
  auto list = json::parse(call(handle_timezones, "GET", "/api/timezones").body);
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].at("link"), 1);
  // The rule was sent twice, as preview and as commit, and one audit row is expected because the
  // preview writes none.
  EXPECT_EQ(audits("save"), 1);

  // The stored editor comes back as the rule; "new" on a taken number is refused.
  json ws = workspace();
  ASSERT_EQ(ws.at("snapshot").at("editors").size(), 1u);
  EXPECT_EQ(ws.at("snapshot").at("editors")[0].at("slots").dump(), "[3,1]");
  EXPECT_EQ(refused({{"op", "save"}, {"new", true}, {"doc", doc_json(3, "又一個", {})}}), "指定編號已被使用");
}

TEST_F(TimezoneEditor, SaveShrinksAChainAndRetiresWhatLeftIt) {
  // With a controller configured, removed numbers stay blocked (reusable 0) instead of becoming
  // free at once.
  controller("10.0.0.1:1621", 1);
  // A rule of five slots nobody else holds, edited down to three: the last two numbers are removed and blocked.
  std::vector<std::array<int, 3>> five;
  // Gives 60-120, 180-240, 300-360, 420-480 and 540-600, five separate periods on one weekday and
  // therefore a chain of five slots.
  for (int i = 0; i < 5; ++i) five.push_back({60 + 120 * i, 120 + 120 * i, 0});
  ASSERT_EQ(edit({{"op", "save"}, {"new", true}, {"doc", doc_json(1, "五段", {{1, five}})}}).value("ok", false), true);
  EXPECT_EQ(one("SELECT slots FROM timezone_editors"), "[1,2,3,4,5]");
  five.resize(3);
  json r = preview_then_commit({{"op", "save"}, {"doc", doc_json(1, "三段", {{1, five}})}});
  EXPECT_EQ(r.at("removed").dump(), "[4,5]");
  EXPECT_EQ(rows("SELECT idx,reusable FROM timezone_retired"), (std::vector<std::string>{"4|0", "5|0"}));
  // A removed slot keeps its row as a placeholder: a fixed name, link 127 and all days empty.
  EXPECT_EQ(one("SELECT name||'|'||link||'|'||days FROM time_zones WHERE idx=5"),
            "已移除・待停用核對|127|0,0,0,0,0,0,0,0,0,0,0,0,0,0");
  // No person held 4 or 5, so there are no references to remember for them.
  EXPECT_EQ(count("timezone_retired_refs"), 0);
  // A new rule now takes 6: 4 and 5 wait for the controllers.
  r = edit({{"op", "save"}, {"new", true}, {"doc", doc_json(10, "兩段", {{2, {{{60, 120, 0}, {180, 240, 0}}}}})}});
  EXPECT_EQ(r.at("snapshot").at("editors")[1].at("slots").dump(), "[10,6]");
  EXPECT_EQ(refused({{"op", "save"}, {"new", true}, {"doc", doc_json(4, "舊號", {})}}), "此編號尚待卡機清理，暫不能重用");
}

TEST_F(TimezoneEditor, SaveKeepsSlotsOthersHoldAndIsolatesLinkedRules) {
  // Rule 1 is the chain 1 -> 2; person 7 uses 2 as zone2, so saving rule 1 starts again from its root.
  ASSERT_EQ(edit({{"op", "save"}, {"new", true},
                  {"doc", doc_json(1, "雙段", {{1, {{{480, 720, 0}, {780, 1020, 0}}}}})}})
                .value("ok", false),
            true);
  // This reference comes from outside the rule and points into the middle of its chain, so slot 2
  // may be neither rewritten nor retired by the next save.
  person(7, 0, 2);
  // Both periods change. The rule keeps root 1 and takes the free 3 for its second period, leaving
  // 2 with its old hours for person 7.
  json r = preview_then_commit({{"op", "save"}, {"doc", doc_json(1, "雙段", {{1, {{{400, 700, 0}, {800, 1000, 0}}}}})}});
  EXPECT_EQ(r.at("snapshot").at("editors")[0].at("slots").dump(), "[1,3]");
  EXPECT_EQ(r.at("removed").dump(), "[]");
  EXPECT_EQ(r.at("people").dump(), "[7]");
  EXPECT_EQ(one("SELECT name||'|'||link FROM time_zones WHERE idx=2"), "雙段 · 2|127");  // a plain zone now
  EXPECT_EQ(r.at("moved").dump(), "[]");

  // Zone 9 links to rule 1; with isolate it keeps the old rule through copies, and rule 1 alone changes.
  put(9, 1, "0,0,0,0,60,120,0,0,0,0,0,0,0,0");
  person(8, 9);
  // Without isolate the preview only warns: zone 9 runs on into rule 1, so 9 is reported as linked
  // and person 8, who holds 9, as affected.
  json plain = edit({{"op", "save"}, {"preview", true}, {"doc", doc_json(1, "雙段", {{1, {{{300, 700, 0}}}}})}});
  EXPECT_EQ(plain.at("linked").dump(), "[9]");
  EXPECT_EQ(plain.at("people").dump(), "[8]");
  // The old chain 1 -> 3 is copied to the free numbers 4 -> 5 and zone 9 is pointed at 4. The new
  // rule has a single period, so slot 3 is no longer needed and is removed.
  r = preview_then_commit({{"op", "save"}, {"isolate", true}, {"doc", doc_json(1, "雙段", {{1, {{{300, 700, 0}}}}})}});
  EXPECT_EQ(zone_numbers(r), (std::vector<int>{1, 2, 4, 5, 9}));
  EXPECT_EQ(rows("SELECT idx,name,link FROM time_zones WHERE idx IN (4,5,9) ORDER BY idx"),
            (std::vector<std::string>{"4|雙段・保留原設定|5", "5|雙段 · 2・保留原設定|127", "9|時段9|4"}));
  EXPECT_EQ(r.at("removed").dump(), "[3]");
  // The copy holds 400 to 700, the hours before this save, not the new 300 to 700.
  EXPECT_EQ(one("SELECT days FROM time_zones WHERE idx=4"), "0,0,400,700,0,0,0,0,0,0,0,0,0,0");
}

TEST_F(TimezoneEditor, CopyNamesAndChains) {
  // The name lengths sit at the 40-character limit: 40 A's leave no room for a suffix, and 38 B's
  // leave room for two characters of it.
  put(1, 2, "0,0,480,720,0,0,0,0,0,0,0,0,0,0", std::string(40, 'A'));
  put(2, 12, "0,0,780,1020,0,0,0,0,0,0,0,0,0,0", std::string(38, 'B'));
  put(12, 127, "0,0,1100,1200,0,0,0,0,0,0,0,0,0,0");
  // With full false, zone 2 alone is copied to the lowest free number, 3, and the copy still links
  // to the original 12.
  json one_zone = preview_then_commit({{"op", "copy"}, {"root", 2}, {"full", false}});
  EXPECT_EQ(one_zone.at("selected"), 3);
  EXPECT_EQ(one("SELECT name||'|'||link FROM time_zones WHERE idx=3"), std::string(38, 'B') + " 副|12");
  // With full true the chain 1 -> 2 -> 12 becomes 4 -> 5 -> 6, each copy linking to the next copy
  // and the last ending at 127. Number 3 was taken by the copy above.
  json chain = preview_then_commit({{"op", "copy"}, {"root", 1}, {"full", true}});
  EXPECT_EQ(chain.at("selected"), 4);
  EXPECT_EQ(rows("SELECT idx,name,link FROM time_zones WHERE idx BETWEEN 4 AND 6 ORDER BY idx"),
            (std::vector<std::string>{"4|" + std::string(40, 'A') + "|5", "5|" + std::string(38, 'B') + " 副|6",
                                      "6|時段12 副本|127"}));
  EXPECT_EQ(chain.at("moved").dump(), "[]");
  // 300 fails the number check, whereas 30 below is a valid number with no zone. The text "1" is
  // not converted to a number.
  EXPECT_EQ(refused({{"op", "copy"}, {"root", 300}}), "root 編號無效");
  EXPECT_EQ(refused({{"op", "copy"}, {"root", 30}}), "時段不存在");
  EXPECT_EQ(refused({{"op", "copy"}, {"root", "1"}}), "root 編號無效");
  EXPECT_EQ(audits("copy"), 2);
}

TEST_F(TimezoneEditor, DeleteMovesReferencesAndRetiresTheNumber) {
  for (const char* a : {"10.0.0.1:1621", "10.0.0.2:1621", "10.0.0.3:1621", "10.0.0.4:1621"}) controller(a, 1);
  // A retired controller must get no reference rows, which the counts after the delete depend on.
  exec("UPDATE configured_devices SET retired_at=datetime('now') WHERE address='10.0.0.4:1621'");
  put(5, 127);
  // Zone 5 is referenced in three ways: by a link from 6, by person 1 as zone and by person 2 as
  // zone2. Person 3 holds only 7 and must stay untouched.
  put(6, 5);
  put(7, 127);
  person(1, 5);
  person(2, 7, 5);
  person(3, 7);
  const std::string before = state();
  EXPECT_EQ(refused({{"op", "delete"}, {"root", 5}, {"replacement", 0}}),
            "這個時段仍被使用，請指定替代時段；不會自動改成 FREE");
  EXPECT_EQ(refused({{"op", "delete"}, {"root", 5}, {"replacement", 5}}),
            "請指定另一個已存在的替代時段（不可自動改成 FREE）");
  EXPECT_EQ(refused({{"op", "delete"}, {"root", 5}, {"replacement", 40}}),
            "請指定另一個已存在的替代時段（不可自動改成 FREE）");
  // 6 exists but links to 5, so it would still depend on the zone being deleted.
  EXPECT_EQ(refused({{"op", "delete"}, {"root", 5}, {"replacement", 6}}), "替代時段仍引用準備刪除的時段，請先調整連結");
  EXPECT_EQ(refused({{"op", "delete"}, {"root", 8}, {"replacement", 7}}), "時段不存在");
  EXPECT_EQ(refused({{"op", "delete"}, {"root", 5}}), "replacement 編號無效");
  EXPECT_EQ(state(), before);

  json r = preview_then_commit({{"op", "delete"}, {"root", 5}, {"replacement", 7}});
  EXPECT_EQ(r.at("selected"), 7);
  EXPECT_EQ(r.at("moved").dump(), "[1,2]");
  EXPECT_EQ(r.at("removed").dump(), "[5]");
  // 5 becomes the placeholder and 6 gets a new link; the replacement 7 itself is not rewritten.
  EXPECT_EQ(r.at("changed").dump(), "[5,6]");
  EXPECT_EQ(r.at("people").dump(), "[1,2]");
  EXPECT_EQ(rows("SELECT user_no,zone,zone2 FROM user_access ORDER BY user_no"),
            (std::vector<std::string>{"1|7|0", "2|7|7", "3|7|0"}));
  EXPECT_EQ(one("SELECT link FROM time_zones WHERE idx=6"), "7");
  EXPECT_EQ(one("SELECT name||'|'||link||'|'||level||'|'||holiday_pass||'|'||days FROM time_zones WHERE idx=5"),
            "已移除・待停用核對|127|0|0|0,0,0,0,0,0,0,0,0,0,0,0,0,0");
  EXPECT_EQ(rows("SELECT idx,reusable FROM timezone_retired"), (std::vector<std::string>{"5|0"}));
  // Two moved people times three active controllers gives six rows, one per person and device that
  // may still hold the old number.
  EXPECT_EQ(count("timezone_retired_refs"), 6);
  EXPECT_EQ(count("timezone_retired_refs WHERE device_key LIKE '10.0.0.4%'"), 0);
  EXPECT_EQ(call(handle_timezones_pending, "GET", "/api/timezones/pending").body, R"({"ok":true,"people":[1,2]})");
  EXPECT_EQ(audits("delete"), 1);
  EXPECT_EQ(audit_.size(), 1u);  // refusals and previews write none
  // The workspace no longer shows 5, and an unused zone goes without a replacement.
  EXPECT_EQ(zone_numbers(workspace()), (std::vector<int>{6, 7}));
  // After the first delete nobody holds 6 and no zone links to it, so replacement 0 is accepted
  // here.
  EXPECT_EQ(edit({{"op", "delete"}, {"root", 6}, {"replacement", 0}}).at("removed").dump(), "[6]");
}

TEST_F(TimezoneEditor, ReplaceMapsVanishingZonesAndRespectsBlockedNumbers) {
  controller("10.0.0.1:1621", 1);
  put(5, 127);
  put(6, 127);
  for (int p : {1, 2, 3}) person(p, 5);
  json s = workspace().at("snapshot");
  json staged = s;
  // The staged snapshot keeps only old zone 6, renumbered to 7. Both 5 and 6 therefore vanish, and
  // 5 is still held by three people.
  staged["zones"] = json::array({s["zones"][1]});
  staged["zones"][0]["idx"] = 7;
  staged["editors"] = json::array();
  EXPECT_EQ(refused({{"op", "replace"}, {"snapshot", staged}}), "時段 5 仍被人員引用，請指定替代對應");
  // These mappings fail in different ways: 0 is no zone, 6 is not in the staged snapshot either,
  // 256 does not fit the number's type, and the text "7" counts as no mapping at all.
  EXPECT_EQ(refused({{"op", "replace"}, {"snapshot", staged}, {"replacements", {{"5", 0}}}}), "缺少時段的替代對應無效");
  EXPECT_EQ(refused({{"op", "replace"}, {"snapshot", staged}, {"replacements", {{"5", 6}}}}), "缺少時段的替代對應無效");
  EXPECT_EQ(refused({{"op", "replace"}, {"snapshot", staged}, {"replacements", {{"5", 256}}}}),
            "number too large to fit in target type");
  EXPECT_EQ(refused({{"op", "replace"}, {"snapshot", staged}, {"replacements", {{"5", "7"}}}}),
            "時段 5 仍被人員引用，請指定替代對應");
  EXPECT_TRUE(refused({{"op", "replace"}, {"snapshot", json::array()}}).starts_with("JSON 欄位 snapshot 的長度無效"));

  json r = preview_then_commit({{"op", "replace"}, {"snapshot", staged}, {"replacements", {{"5", 7}}}});
  EXPECT_EQ(r.at("moved").dump(), "[1,2,3]");
  EXPECT_EQ(r.at("removed").dump(), "[5,6]");
  EXPECT_EQ(r.at("selected"), 0);
  EXPECT_EQ(count("user_access WHERE zone=7"), 3);
  // Three people times one controller; nobody held 6, so it is retired without references.
  EXPECT_EQ(count("timezone_retired_refs WHERE idx=5"), 3);
  EXPECT_EQ(count("timezone_retired_refs WHERE idx=6"), 0);

  // A blocked number cannot be given back by a replace; once the controllers are done it can, and its retired
  // rows go.
  staged["zones"].push_back(s["zones"][0]);
  EXPECT_EQ(refused({{"op", "replace"}, {"snapshot", staged}}), "編號 5 尚待卡機清理，不能覆蓋");
  exec("UPDATE timezone_retired SET reusable=1 WHERE idx=5");
  r = edit({{"op", "replace"}, {"snapshot", staged}});
  EXPECT_EQ(r.value("ok", false), true) << r.dump();
  // Reusing 5 clears its retired row and its three references, while 6 stays retired because the
  // snapshot does not place a zone on it.
  EXPECT_EQ(rows("SELECT idx FROM timezone_retired"), (std::vector<std::string>{"6"}));
  EXPECT_EQ(count("timezone_retired_refs"), 0);
}

TEST_F(TimezoneEditor, AStaleTokenIsRefusedAndChangesNothing) {
  put(1, 127);
  put(2, 127);
  exec("INSERT INTO timezone_profiles(name,snapshot) VALUES('方案一','{\"zones\":[]}')");
  const std::string first = token();
  // Both reads see the same database. The first token is spent on a save that changes zone 1,
  // which leaves the second one stale, as if another page had saved in between.
  const std::string second = token();
  EXPECT_EQ(edit({{"op", "save"}, {"token", first}, {"doc", doc_json(1, "改", {})}}).value("ok", false), true);
  const std::string after = state();
  // One request per writing operation plus a preview. They are otherwise plausible edits, so the
  // token is what the refusal has to rest on.
  const json stale[] = {
      {{"op", "save"}, {"doc", doc_json(2, "也改", {})}},
      {{"op", "copy"}, {"root", 2}},
      {{"op", "delete"}, {"root", 2}, {"replacement", 0}},
      {{"op", "replace"}, {"snapshot", {{"zones", json::array()}}}},
      {{"op", "plan_save"}, {"name", "新方案"}},
      {{"op", "plan_delete"}, {"id", 1}},
      {{"op", "save"}, {"preview", true}, {"doc", doc_json(2, "也改", {})}},
  };
  for (json p : stale) {
    p["token"] = second;
    EXPECT_EQ(refused(p), kStaleWorkspaceText) << p.dump();
  }
  // The payload already has a token, so edit() adds none; a token that is not text is treated as
  // stale.
  json without = {{"op", "copy"}, {"root", 2}, {"token", 5}};
  EXPECT_EQ(refused(without), kStaleWorkspaceText);
  EXPECT_EQ(state(), after);
  // Loading a plan writes nothing and works with a stale token. The stored snapshot comes back as
  // it is, even though this one has no editors.
  json loaded = edit({{"op", "plan_load"}, {"token", second}, {"id", 1}});
  EXPECT_EQ(loaded.dump(), R"({"ok":true,"snapshot":{"zones":[]}})");
}

TEST_F(TimezoneEditor, NumbersRunOutCountingBlockedOnes) {
  controller("10.0.0.1:1621", 1);  // it has not taken the current zone table, so nothing is freed meanwhile
  for (int i = 1; i <= 61; ++i) put(i, 127);
  // All 63 numbers now have a slot row. 62 is blocked and 63 reusable, so exactly one number can
  // still be given out.
  put(62, 127, "0,0,0,0,0,0,0,0,0,0,0,0,0,0", "已移除・待停用核對");
  put(63, 127, "0,0,0,0,0,0,0,0,0,0,0,0,0,0", "已移除・待停用核對");
  exec("INSERT INTO timezone_retired(idx,reusable) VALUES(62,0),(63,1);"
       "INSERT INTO timezone_retired_refs(idx,user_no,device_key) VALUES(63,1,'x@1')");
  // A reusable number is free: a zone placed on it drops its retired and reference rows.
  json r = edit({{"op", "copy"}, {"root", 1}});
  EXPECT_EQ(r.at("selected"), 63);
  EXPECT_EQ(rows("SELECT idx,reusable FROM timezone_retired"), (std::vector<std::string>{"62|0"}));
  EXPECT_EQ(count("timezone_retired_refs"), 0);
  // The blocked 62 is not free.
  EXPECT_EQ(refused({{"op", "copy"}, {"root", 1}}), kZoneNumbersFullText);
  // Slot 1 can hold the first period, but the second needs another number and none is left.
  EXPECT_EQ(refused({{"op", "save"}, {"doc", doc_json(1, "兩段", {{1, {{{60, 90, 0}, {100, 200, 0}}}}})}}),
            kZoneNumbersFullText);
  // Asking for 62 by name gives the message about the blocked number, not the one about numbers
  // running out.
  EXPECT_EQ(refused({{"op", "save"}, {"new", true}, {"doc", doc_json(62, "舊號", {})}}), "此編號尚待卡機清理，暫不能重用");
}

TEST_F(TimezoneEditor, RefusalsLeaveTheDatabaseAsItWas) {
  put(1, 127);
  put(2, 127);
  const std::string before = state();
  struct Case {
    const char* what;
    json payload;
    std::string text;
  };
  const Case cases[] = {
      {"no op", {{"root", 1}}, "缺少操作"},
      {"op not a text", {{"op", 3}}, "缺少操作"},
      {"an unknown op", {{"op", "rename"}}, "不支援的時段操作"},
      {"root 0", {{"op", "save"}, {"doc", doc_json(0, "零", {})}}, "主編號需為 1～63"},
      {"root 64", {{"op", "save"}, {"doc", doc_json(64, "大", {})}}, "主編號需為 1～63"},
      {"eight days", {{"op", "save"}, {"doc", [] {
         json d = doc_json(1, "八天", {});
         d["days"].push_back(json::array());
         return d;
       }()}}, "七天資料無效"},
      {"a bad period", {{"op", "save"}, {"doc", doc_json(1, "壞", {{1, {{{600, 500, 0}}}}})}},
       "請填有效起訖時間；跨夜結束時間應早於或等於開始時間，全天請選全天"},
      {"a document linking into a loop", {{"op", "save"}, {"doc", doc_json(2, "迴圈", {}, 1)}, {"new", false}},
       "時段 1 形成循環連結"},
      {"isolate a missing zone", {{"op", "save"}, {"isolate", true}, {"doc", doc_json(9, "無", {})}},
       "連結到不存在的時段 9"},
  };
  // Rule 1 links to 2 first, so that rule 2 ending at 1 makes a loop.
  exec("UPDATE time_zones SET link=2 WHERE idx=1");
  // Taken after the link update, so it is the state the refusals must preserve. Comparing it with
  // before further down also shows that state() notices a one-column change.
  const std::string linked = state();
  for (const Case& c : cases) EXPECT_EQ(refused(c.payload), c.text) << c.what;
  EXPECT_EQ(state(), linked);
  EXPECT_NE(linked, before);
  EXPECT_TRUE(refused({{"op", "save"}}).starts_with("JSON 缺少欄位 doc（第 1 行第 1 字）"));
  // Sent as raw text, because a json object cannot hold the same key twice. Character 19 is the
  // quote that opens "delete", just after the second op's colon.
  auto twice = post(handle_timezones_edit, "/api/timezones/edit",
                    "payload=" + web::percent_encode(R"({"op":"copy","op":"delete","root":1})"));
  EXPECT_EQ(twice.value("msg", ""), "JSON 欄位 op 重複出現（第 1 行第 19 字）");
  auto not_json = post(handle_timezones_edit, "/api/timezones/edit", "payload=abc");
  EXPECT_EQ(not_json.value("msg", ""), "JSON 格式錯誤：不是有效的值（第 1 行第 1 字）");
  EXPECT_EQ(post(handle_timezones_edit, "/api/timezones/edit", "").value("msg", ""),
            "JSON 格式錯誤：內容不完整（第 1 行第 1 字）");
  // The payload decodes to [1], which is valid JSON but not an object, so it is answered like a
  // request without an op.
  EXPECT_EQ(post(handle_timezones_edit, "/api/timezones/edit", "payload=%5B1%5D").value("msg", ""), "缺少操作");
  EXPECT_TRUE(audit_.empty());
}

TEST_F(TimezoneEditor, WhatTheSingleSlotSaveStoresTheEditorAndTheSlotFileTakeAndWhatWouldBreakThemIsRefused) {
  // This route takes plain form fields with no JSON payload and no token, and it writes the same
  // slots the editor reads.
  const auto save = [&](const std::string& fields) {
    return post(handle_timezone_save, "/api/timezone/save", fields);
  };
  const auto export_hex = [&] {
    return post(handle_timezones_file, "/api/timezones/file",
                "payload=" + web::percent_encode(json{{"op", "export"}}.dump()));
  };
  const std::string whole_days = "&days=0,1440,0,1440,0,1440,0,1440,0,1440,0,1440,0,1440";
  std::string long_name;
  // 41 characters, one past the editor's limit; each takes three bytes in UTF-8.
  for (int i = 0; i < 41; ++i) long_name += "班";
  put(1, 127);
  put(9, 127);
  exec("INSERT INTO timezone_retired(idx,reusable) VALUES(9,0)");

  // What the save admits (the minute 1440, a name past the editor's 40 characters) leaves the editor and the
  // slot file working.
  ASSERT_EQ(save("idx=40&name=" + web::percent_encode(long_name) + whole_days).value("ok", false), true);
  ASSERT_EQ(save("idx=2&link=1" + whole_days).value("ok", false), true);
  json saved = edit({{"op", "save"}, {"new", true}, {"doc", doc_json(3, "早班", {{1, {{{480, 720, 0}}}}})}});
  EXPECT_EQ(saved.value("ok", false), true) << saved.dump();
  const json file = export_hex();
  ASSERT_EQ(file.value("ok", false), true) << file.dump();
  // Record 40: the end marker as 64, level 0, then every day from 0 to 1439, the file's last minute.
  std::string record = "4000";
  // Start and end are 16-bit little-endian: 0000 is minute 0, and 9f05 is 0x059f = 1439, so the
  // stored 1440 is written as 1439.
  for (int d = 0; d < 7; ++d) record += "00009f05";
  // A record is 30 bytes, 2 for link and level plus 7 x 4 for the days, and a byte is two hex
  // digits. Record 40 therefore starts at digit 2 * 30 * 40 = 2400 and is 60 digits long.
  EXPECT_EQ(file.at("hex").get<std::string>().substr(2 * 30 * 40, 60), record);

  // What the editor could not take afterwards is refused with the editor's own words, and nothing is stored.
  const struct {
    std::string fields, msg;
  } refusals[] = {
      {"idx=41&level=64" + whole_days, "時段 41 的名稱、等級、連結或每日時間無效"},
      {"idx=41&level=255" + whole_days, "時段 41 的名稱、等級、連結或每日時間無效"},
      {"idx=41&link=128" + whole_days, "時段 41 的名稱、等級、連結或每日時間無效"},
      {"idx=41&days=0,0,720,480,0,0,0,0,0,0,0,0,0,0", "時段 41 的名稱、等級、連結或每日時間無效"},
      {"idx=41&link=5" + whole_days, "連結到不存在的時段 5"},
      {"idx=41&link=9" + whole_days, "連結到不存在的時段 9"},  // retired: not among the editor's slots
      {"idx=41&link=41" + whole_days, "時段 41 形成循環連結"},
      {"idx=1&link=2" + whole_days, "時段 1 形成循環連結"},  // 2 already links to 1
  };
  const std::string before = state();
  for (const auto& r : refusals) EXPECT_EQ(refusal(handle_timezone_save, "/api/timezone/save", r.fields), r.msg) << r.fields;
  EXPECT_EQ(state(), before);
  // The refused saves left nothing behind that blocks the editor or the export.
  EXPECT_EQ(edit({{"op", "copy"}, {"root", 3}}).value("ok", false), true);
  EXPECT_EQ(export_hex().value("ok", false), true);
}

TEST_F(TimezoneEditor, PlansAreSavedRenamedLoadedAndDeleted) {
  put(1, 127);
  json saved = edit({{"op", "plan_save"}, {"name", "  辦公室  "}});
  EXPECT_EQ(saved.dump(), R"({"msg":"方案已更新","ok":true})");
  EXPECT_EQ(one("SELECT name FROM timezone_profiles"), "辦公室");
  const std::string stored = one("SELECT snapshot FROM timezone_profiles");
  EXPECT_EQ(json::parse(stored), workspace().at("snapshot"));
  // The database's own constraint text reaches the caller unchanged.
  EXPECT_EQ(refused({{"op", "plan_save"}, {"name", "辦公室"}}), "UNIQUE constraint failed: timezone_profiles.name");
  EXPECT_EQ(refused({{"op", "plan_save"}, {"name", "   "}}), "請填寫方案名稱（最多 60 字）");
  EXPECT_EQ(refused({{"op", "plan_save"}, {"name", std::string(61, 'x')}}), "請填寫方案名稱（最多 60 字）");
  // The bytes EF BF BD are U+FFFD, the replacement character that stands for undecodable input.
  EXPECT_EQ(refused({{"op", "plan_save"}, {"name", "壞\xEF\xBF\xBD"}}), "方案名稱含有無法辨識的字元，請重新輸入名稱。");
  // Exactly 60 characters is still accepted. This plan gets id 2, which the steps below rely on.
  EXPECT_EQ(edit({{"op", "plan_save"}, {"name", std::string(60, 'x')}}).value("ok", false), true);
  // Renaming a plan to the name it already has does not collide with itself.
  EXPECT_EQ(edit({{"op", "plan_rename"}, {"id", 1}, {"name", "辦公室"}}).value("ok", false), true);
  EXPECT_EQ(edit({{"op", "plan_rename"}, {"id", 1}, {"name", "工廠"}}).value("ok", false), true);
  EXPECT_EQ(refused({{"op", "plan_rename"}, {"id", 9}, {"name", "工廠二"}}), "方案不存在");
  // An id given as text matches no plan for a rename, whereas plan_load below rejects text and 1.0
  // as an invalid number before looking for a plan.
  EXPECT_EQ(refused({{"op", "plan_rename"}, {"id", "1"}, {"name", "工廠二"}}), "方案不存在");

  json loaded = edit({{"op", "plan_load"}, {"id", 1}});
  EXPECT_EQ(loaded.at("snapshot"), json::parse(stored));
  EXPECT_EQ(refused({{"op", "plan_load"}, {"id", "1"}}), "方案編號無效");
  EXPECT_EQ(refused({{"op", "plan_load"}, {"id", 1.0}}), "方案編號無效");
  EXPECT_EQ(refused({{"op", "plan_load"}, {"id", 99}}), "方案不存在");
  // Damages the stored text of plan 2, so the load fails while parsing and reports the position in
  // that text.
  exec("UPDATE timezone_profiles SET snapshot='{' WHERE id=2");
  EXPECT_EQ(refused({{"op", "plan_load"}, {"id", 2}}), "JSON 格式錯誤：物件沒有結束的 }（第 1 行第 2 字）");

  // Deleting an unknown id succeeds, unlike renaming or loading one, and writes an audit row too;
  // that is why two deletes are counted below.
  EXPECT_EQ(edit({{"op", "plan_delete"}, {"id", 99}}).value("msg", ""), "方案已更新");
  EXPECT_EQ(edit({{"op", "plan_delete"}, {"id", 1}}).value("msg", ""), "方案已更新");
  EXPECT_EQ(rows("SELECT id FROM timezone_profiles"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(audits("plan_load"), 0);
  // The two accepted names are counted; the refused saves left no audit row.
  EXPECT_EQ(audits("plan_save"), 2);
  EXPECT_EQ(audits("plan_delete"), 2);
}

}  // namespace
}  // namespace vorn::access
