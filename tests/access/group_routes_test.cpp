// The access groups' routes on a real database: the catalogue, the save's checks in their order with what it
// stores, the delete that moves members to the built-in group, add-device's mask rule and its apply job, the rule
// impact and the device apply's people list.
#include <gtest/gtest.h>

#include "access/group_routes.h"
#include "access_fixture.h"
#include "sync/access_apply_routes.h"

namespace vorn::access::test {
namespace {

using nlohmann::json;

// Adds to the shared route fixture what the group tests need: the built-in group's id, a complete
// person, and a save whose outcome fits in one string.
class GroupRoutes : public AccessRoutes {
 protected:
  int all_group() { return std::stoi(one("SELECT id FROM access_groups WHERE builtin='all'")); }
  // A person needs rows in three tables: users, person_identity and user_access. The card tag is
  // 1000 plus the number, so person 7 gets 1007 and tags stay distinct.
  void person(int user_no, int group, int mode = 1, const std::string& status = "active", int zone = 0) {
    exec("INSERT INTO users(user_no,card_tag,name,employment_status) VALUES(" + std::to_string(user_no) + "," +
         std::to_string(1000 + user_no) + ",'人" + std::to_string(user_no) + "','" + status + "');"
         "INSERT INTO person_identity(user_no) VALUES(" + std::to_string(user_no) + ");"
         "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(user_no) + "," +
         std::to_string(mode) + "," + std::to_string(zone) + "," + std::to_string(group) + ")");
  }
  // Folds the reply into "ok:<id>" or the refusal's text, so a table of cases can compare one
  // string. A refusal without a msg gives an empty string.
  std::string save(const std::string& body) {
    auto j = post(handle_access_group_save, "/api/access/group/save", body);
    return j.value("ok", false) ? "ok:" + std::to_string(j.value("id", 0)) : j.value("msg", "");
  }
};

TEST_F(GroupRoutes, CatalogueListsTheBuiltinGroupFirstAndControllersWithDefaults) {
  // With no controller configured, the built-in group still answers an empty array and an empty
  // object, not null, so a page can loop over them directly.
  json empty = get(handle_access_page, "/api/access");
  ASSERT_EQ(empty["groups"].size(), 1u);
  EXPECT_EQ(empty["groups"][0]["builtin"], "all");
  EXPECT_EQ(empty["groups"][0]["devices"], json::array());
  EXPECT_EQ(empty["groups"][0]["door_bits"], json::object());
  EXPECT_EQ(empty["devices"], json::array());

  const std::string a = controller("10.0.0.1:1621", 1);
  const std::string b = controller("10.0.0.2:1621", 2);
  // power_saver is set together with model E on purpose: the reply must report it as false for
  // this model.
  exec("UPDATE configured_devices SET model='E',power_saver=1,area='大廳',door_name='正門' WHERE device_key='" + a + "'");
  // The key gone@9 belongs to no configured controller. The group's stored rows are listed as they
  // are, so it still appears with its mask 5.
  exec("INSERT INTO access_groups(id,name) VALUES(7,'倉庫');"
       "INSERT INTO access_group_devices VALUES(7,'" + b + "',0),(7,'gone@9',5)");
  person(1, 7);
  person(2, all_group());
  exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(99,1,0,7)");  // no users row: not a member
  exec("INSERT INTO time_zones(idx,name) VALUES(3,'早班'),(4,'舊');INSERT INTO timezone_retired(idx) VALUES(4)");
  // The router's list still names b, but its row is gone by the time the catalogue reads it.
  exec("DELETE FROM configured_devices WHERE device_key='" + b + "'");

  json j = get(handle_access_page, "/api/access");
  ASSERT_EQ(j["groups"].size(), 2u);
  EXPECT_EQ(j["groups"][0]["members"], 1);
  // The built-in group has no stored device rows here; its list holds the controller that is still
  // configured. b is missing from it, although b still appears under devices below.
  EXPECT_EQ(j["groups"][0]["devices"], json::array({a}));
  // 65535 has the lower 16 bits set, one for each of the doors 1 to 16.
  EXPECT_EQ(j["groups"][0]["door_bits"][a], 65535);
  // nlohmann::json keeps object keys in alphabetical order, so the dumped text is stable. members
  // is 1 because person 1 counts and user 99 does not.
  EXPECT_EQ(j["groups"][1].dump(), R"({"builtin":"","devices":["10.0.0.2:1621@2","gone@9"],)"
                                   R"("door_bits":{"10.0.0.2:1621@2":0,"gone@9":5},"id":7,"members":1,"name":"倉庫"})");
  ASSERT_EQ(j["devices"].size(), 2u);
  EXPECT_EQ(j["devices"][0]["power_saver"], false);  // flag set but model E
  EXPECT_EQ(j["devices"][0]["door_name"], "正門");
  // b has no row left to read, so its entry is filled with defaults: a name made from station 2,
  // model E and direction single.
  EXPECT_EQ(j["devices"][1]["name"], "站號 2");
  EXPECT_EQ(j["devices"][1]["model"], "E");
  EXPECT_EQ(j["devices"][1]["direction"], "single");
  EXPECT_EQ(j["user_capacity"], 5000);
  EXPECT_EQ(j["timezones"].dump(), R"([{"idx":3,"name":"早班","retired":false},{"idx":4,"name":"舊","retired":true}])");
}

TEST_F(GroupRoutes, SaveChecksItsFieldsInOrderAndStoresSortedDistinctKeys) {
  const std::string a = controller("10.0.0.1:1621", 1);
  const std::string b = controller("10.0.0.2:1621", 2);
  // Retiring the row alone does not change the router's list; the next controller() call does, so
  // it has to come after this update.
  exec("UPDATE configured_devices SET retired_at='2026-01-01' WHERE device_key='" + b + "'");
  const std::string retired_b = b;
  const std::string c = controller("10.0.0.3:1621", 3);  // reloads the list without b
  std::string name60, name61;
  // Each 門 takes three bytes in UTF-8, so 60 of them are 180 bytes. That name is accepted further
  // down, which shows that the limit counts characters and not bytes.
  for (int i = 0; i < 60; ++i) name60 += "門";
  name61 = name60 + "門";
  // The bodies go from the name through the id, the devices and the doors to the group's own row.
  // Each one has a single thing to refuse, so its message shows which check answered.
  struct Case {
    std::string body, want;
  } cases[] = {
      {"name=%20%20", "請填寫門組名稱（最多 60 字）"},
      {"name=" + name61, "請填寫門組名稱（最多 60 字）"},
      {"name=x&id=0", "門組編號無效"},
      {"name=x&id=abc", "門組編號無效"},
      {"name=x&devices=" + retired_b, "選取的卡機不在目前設定內"},
      {"name=x&devices=%20" + a, "選取的卡機不在目前設定內"},  // pieces are not trimmed
      {"name=x&devices=" + a + "&doors:" + a + "=0", "請為每台已勾選卡機選擇至少一扇門（1~16）"},
      {"name=x&devices=" + a + "&doors:" + a + "=65536", "請為每台已勾選卡機選擇至少一扇門（1~16）"},
      {"name=x&devices=" + a + "&doors:" + a + "=%203", "請為每台已勾選卡機選擇至少一扇門（1~16）"},
      {"name=x&id=" + std::to_string(all_group()), std::string(kBuiltinGroupText)},
      {"name=x&id=999", std::string(kGroupGoneText)},
  };
  for (const Case& k : cases) EXPECT_EQ(save(k.body), k.want) << k.body;
  // The built-in group is the one row left, so none of the refused saves inserted anything.
  EXPECT_EQ(count("access_groups"), 1);

  // The list reads c, empty, a, c: the empty piece is skipped, the repeated c is stored once and a
  // sorts first. %2B3 decodes to "+3" and is read as 3, and c has no doors field, so it gets
  // 65535.
  const std::string made = save("name=" + name60 + "&devices=" + c + ",," + a + "," + c + "&doors:" + a + "=%2B3");
  ASSERT_TRUE(made.starts_with("ok:")) << made;
  const std::string id = made.substr(3);
  // Ordering by rowid shows the order of insertion, so the sorting is the save's own work and not
  // the query's.
  EXPECT_EQ(rows("SELECT device_key,door_bits FROM access_group_devices WHERE group_id=" + id + " ORDER BY rowid"),
            (std::vector<std::string>{a + "|3", c + "|65535"}));
  // Saving again with no controller leaves the group without any.
  EXPECT_EQ(save("id=" + id + "&name=%20新名%20"), "ok:" + id);
  // The spaces around the name are trimmed before it is stored.
  EXPECT_EQ(one("SELECT name FROM access_groups WHERE id=" + id), "新名");
  EXPECT_EQ(count("access_group_devices WHERE group_id=" + id), 0);
  // Saving a group leaves no audit entry, unlike deleting one.
  EXPECT_TRUE(audit_.empty());
}

TEST_F(GroupRoutes, DeleteMovesMembersToTheBuiltinGroup) {
  const std::string a = controller("10.0.0.1:1621", 1);
  exec("INSERT INTO access_groups(id,name) VALUES(5,'夜班'),(6,'空');"
       "INSERT INTO access_group_devices VALUES(5,'" + a + "',3);"
       "INSERT INTO legacy_access_group_map VALUES(2,5)");
  // People are added as 9, 3, 4 so that the reply's [3,4,9] shows it is sorted by number and not
  // by insertion.
  person(9, 5);
  person(3, 5);
  person(4, 5);
  person(8, 6);

  EXPECT_EQ(refusal(handle_access_group_delete, "/api/access/group/delete", "id=%205"), "門組編號無效");
  EXPECT_EQ(refusal(handle_access_group_delete, "/api/access/group/delete", "id=" + std::to_string(all_group())),
            kBuiltinGroupText);
  json j = post(handle_access_group_delete, "/api/access/group/delete", "id=5");
  EXPECT_EQ(j["users"], json::parse("[3,4,9]"));
  EXPECT_EQ(j["msg"], "門組已刪除，3 位改成全部門（ALL）；到「同步卡機」才會寫到卡機");
  // Three are moved; person 8 stays in group 6 and must not be counted here.
  EXPECT_EQ(count("user_access WHERE group_id=" + std::to_string(all_group())), 3);
  // Counts cannot be negative, so a sum of 0 means that the device rows, the legacy mapping and
  // the group itself are each gone.
  EXPECT_EQ(count("access_group_devices") + count("legacy_access_group_map") + count("access_groups WHERE id=5"), 0);
  // The two refusals before the delete left no audit entry.
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].action, "group_delete");
  EXPECT_EQ(audit_[0].target, "門組 #5");
  EXPECT_EQ(audit_[0].outcome, "3 位改回全部門");
  EXPECT_EQ(audit_[0].actor, 42);

  // A repeated delete finds no group and moves nobody, so the built-in group still has its three.
  EXPECT_EQ(refusal(handle_access_group_delete, "/api/access/group/delete", "id=5"), "找不到這個門組，可能已經刪除");
  EXPECT_EQ(count("user_access WHERE group_id=" + std::to_string(all_group())), 3);
  // Person 8 was the last member of group 6. With nobody to move, the message leaves out the count
  // and the hint about syncing.
  exec("DELETE FROM user_access WHERE user_no=8");
  EXPECT_EQ(post(handle_access_group_delete, "/api/access/group/delete", "id=6")["msg"], "門組已刪除");
}

TEST_F(GroupRoutes, AddDeviceOpensOnlyAClosedRowAndQueuesTheMembers) {
  const std::string a = controller("10.0.0.1:1621", 1);
  exec("UPDATE configured_devices SET door_name='後門' WHERE device_key='" + a + "'");
  // Group 5 already holds the controller with mask 5, and group 6 does not hold it. Together they
  // cover an existing row and a new one.
  exec("INSERT INTO access_groups(id,name) VALUES(5,'夜班'),(6,'空');INSERT INTO access_group_devices VALUES(5,'" + a +
       "',5)");
  const std::string target = "/api/access/group/add-device";
  // A group id that does not read and a missing device share one text. Number 77 reads well but
  // has no row, so it gets the text asking for a reload.
  EXPECT_EQ(refusal(sync::handle_access_group_add_device, target, "group_id=x&device=" + a), "門組或卡機無效");
  EXPECT_EQ(refusal(sync::handle_access_group_add_device, target, "group_id=5"), "門組或卡機無效");
  EXPECT_EQ(refusal(sync::handle_access_group_add_device, target, "group_id=77&device=" + a), "門組或卡機已不存在，請重新整理");
  EXPECT_EQ(refusal(sync::handle_access_group_add_device, target, "group_id=" + std::to_string(all_group()) + "&device=" + a),
            kBuiltinGroupText);

  json kept = post(sync::handle_access_group_add_device, target, "group_id=5&device=" + a + "&apply=0");
  EXPECT_EQ(kept["msg"], "已把「後門」加入門組「夜班」。還沒寫到卡機，請按「同步卡機」。");
  // The controller was already in the group with a limited mask, and adding it again must not
  // widen 5 to every door.
  EXPECT_EQ(one("SELECT door_bits FROM access_group_devices WHERE group_id=5"), "5");
  // A mask of 0 opens no door, so this time the add replaces it with 65535.
  exec("UPDATE access_group_devices SET door_bits=0");
  post(sync::handle_access_group_add_device, target, "group_id=5&device=" + a);
  EXPECT_EQ(one("SELECT door_bits FROM access_group_devices WHERE group_id=5"), "65535");

  json none = post(sync::handle_access_group_add_device, target, "group_id=6&device=" + a + "&apply=1");
  EXPECT_EQ(none["msg"], "已把「後門」加入門組「空」。這個門組目前沒有成員，不需要套用。");
  // Even with apply=1 no job is created for a group without members.
  EXPECT_EQ(count("apply_jobs"), 0);

  person(2, 5);
  person(1, 5);
  json job = post(sync::handle_access_group_add_device, target, "group_id=5&device=" + a + "&apply=1");
  EXPECT_EQ(job["ok"], true);
  // Two people are queued for one controller, yet queued is 1, so it must not be read as the
  // number of people.
  EXPECT_EQ(job["queued"], 1);
  EXPECT_EQ(job["msg"], "已把「後門」加入門組「夜班」，正在套用 2 位人員到這台卡機。");
  EXPECT_EQ(one("SELECT label FROM apply_jobs WHERE id=" + std::to_string(job["job"].get<int>())), "加入門組並套用：2 位");
  EXPECT_EQ(rows("SELECT user_no,device_key,state FROM apply_items ORDER BY user_no"),
            (std::vector<std::string>{"1|" + a + "|queued", "2|" + a + "|queued"}));
  // The four entries are the four accepted adds, including the one that found nobody to apply. The
  // refusals added none.
  ASSERT_EQ(audit_.size(), 4u);
  EXPECT_EQ(audit_[3].action, "group_add_device");
  EXPECT_EQ(audit_[3].target, a);
  // The outcome records the joining alone, without the sentence about applying that follows it in
  // the reply.
  EXPECT_EQ(audit_[3].outcome, "已把「後門」加入門組「夜班」");
}

TEST_F(GroupRoutes, RuleImpactCountsActivePeopleOfTheRule) {
  controller("10.0.0.1:1621", 1);
  exec("INSERT INTO time_zones(idx,holiday_pass) VALUES(2,1),(3,0)");
  // For zone 2, persons 1 and 2 count, so a pending leave is still included. Mode 0 and an
  // inactive status drop persons 3 and 4, and person 5 uses zone 3.
  person(1, all_group(), 1, "active", 2);
  person(2, all_group(), 1, "leave_pending", 2);
  person(3, all_group(), 0, "active", 2);
  person(4, all_group(), 1, "inactive", 2);
  person(5, all_group(), 1, "active", 3);
  const std::string t = "/api/access/rule-impact?";
  // 0 and 64 lie just outside 1 to 63. 300 would become 44 if it were cut to a byte before the
  // range check, so it has to be checked at full width.
  for (const std::string q : {"kind=timezone&idx=0", "kind=timezone&idx=64", "kind=timezone&idx=300", "kind=timezone"})
    EXPECT_EQ(get(handle_access_rule_impact, t + q)["msg"], "時段索引須為 1~63") << q;
  EXPECT_EQ(get(handle_access_rule_impact, t + "kind=Timezone&idx=2")["msg"], "規則類型無效");
  EXPECT_EQ(call(handle_access_rule_impact, "GET", t + "kind=timezone&idx=2").body, R"({"ok":true,"people":2,"devices":1})");
  // Zone 2 has holiday_pass 1 and zone 3 has 0, so the holiday rule also reaches two people and
  // leaves out person 5.
  EXPECT_EQ(get(handle_access_rule_impact, t + "kind=holiday")["people"], 2);
}

TEST_F(GroupRoutes, DeviceApplyKeepsTheListedOrderAndNamesItsLabel) {
  const std::string a = controller("10.0.0.1:1621", 1);
  person(3, all_group());
  person(7, all_group());
  const std::string t = "/api/apply/device";
  std::string many;
  // Builds 5001 numbers, one more than the 5000 the catalogue gives as user_capacity. The request
  // is refused for its length, with the same text as an empty device or an unreadable list.
  for (int i = 1; i <= 5001; ++i) {
    if (i > 1) many += ',';
    many += std::to_string(i);
  }
  EXPECT_EQ(refusal(sync::handle_apply_device, t, "device=" + a + "&users=" + many), "卡機或人員無效");
  EXPECT_EQ(refusal(sync::handle_apply_device, t, "device=&users=3"), "卡機或人員無效");
  EXPECT_EQ(refusal(sync::handle_apply_device, t, "device=" + a + "&users=x"), "卡機或人員無效");
  EXPECT_EQ(refusal(sync::handle_apply_device, t, "device=nope@1&users=3"), "卡機已停用或不在設定內");
  EXPECT_TRUE(audit_.empty());

  // The x is dropped and " 3" is read as 3, which leaves 3, 3, 7. The label counts the entries of
  // that list, hence 3 位.
  json j = post(sync::handle_apply_device, t, "device=" + a + "&users=3,%203,x,7");
  EXPECT_EQ(j["msg"], "正在套用到這台卡機。");
  EXPECT_EQ(one("SELECT label FROM apply_jobs"), "套用到一台卡機：3 位");
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].action, "apply_device");
  EXPECT_EQ(audit_[0].outcome, "套用到一台卡機：3 位");
  // Everyone is queued already: nothing new.
  json again = post(sync::handle_apply_device, t, "device=" + a + "&all=1");
  EXPECT_EQ(again["msg"], "已在套用中，沒有重複排入。");
  // A job row is written even when nothing new is queued. Its label counts the two people in the
  // database, because all=1 does not take a list.
  EXPECT_EQ(one("SELECT label FROM apply_jobs ORDER BY id DESC"), "重新核對一台卡機：2 位");
  // Clearing the items makes person 7 free to be queued again. A job for a single person names the
  // number and not a count.
  exec("DELETE FROM apply_items");
  post(sync::handle_apply_device, t, "device=" + a + "&users=7");
  EXPECT_EQ(one("SELECT label FROM apply_jobs ORDER BY id DESC"), "套用到一台卡機：#7");
}

}  // namespace
}  // namespace vorn::access::test
