// Group administration on a real database: the name and item rules, the 'system' group, keep-one-admin and the
// list the screens read.
#include <gtest/gtest.h>

#include "admin_session.h"
#include "auth/group_admin.h"
#include "auth_db.h"
#include "core/groups.h"
#include "web/form.h"

namespace vorn::auth {
namespace {

using test::session_of;

// Each test starts with one administrator, boss, in the built-in system group. Changes go through
// the handlers, while results are read back with plain SQL so that a handler's answer is not its
// own proof.
class GroupAdmin : public test::AuthDb {
 protected:
  void SetUp() override {
    // The base class must go first, since add_account needs the open database.
    AuthDb::SetUp();
    boss_ = add_account("boss", "correct-horse-12");
    // The caller's words live in this session object only; moving boss to another group later does
    // not change them.
    caller_ = session_of(boss_, {"system"});
  }
  // No id creates a group, and an id edits that one. The result is handed back unchecked so that
  // tests can look at refusals.
  Result<void> save(std::optional<std::int64_t> id, const std::string& name, std::vector<std::string> words,
                    std::vector<std::string> denied = {}, const std::string& description = "") {
    return handle_auth_group_save(db(), caller_, GroupSaveRequest{id, name, description, words, denied});
  }
  // Gives -999 when no group has the name, which then fails as an id in the checks that use it.
  std::int64_t group_id(const std::string& name) { return one("SELECT id FROM auth_groups WHERE name='" + name + "'"); }
  // Sorted by name so that the comparison does not depend on the order of insertion; a group
  // without words gives "".
  std::string words_of(std::int64_t id) {
    return text(
        "SELECT COALESCE(group_concat(permission),'') FROM (SELECT permission FROM auth_group_permissions "
        "WHERE group_id=" +
        std::to_string(id) + " ORDER BY permission)");
  }
  std::string denied_of(std::int64_t id) {
    return text("SELECT COALESCE(group_concat(item),'') FROM (SELECT item FROM auth_group_denied WHERE group_id=" +
                std::to_string(id) + " ORDER BY item)");
  }
  std::string last_audit() {
    return text("SELECT action||' '||target||' '||outcome FROM auth_audit ORDER BY id DESC LIMIT 1");
  }
  std::int64_t system_group() { return one("SELECT id FROM auth_groups WHERE builtin='system'"); }

  std::int64_t boss_ = 0;
  web::WebSession caller_;
};

TEST_F(GroupAdmin, NameAndDescriptionRules) {
  std::string forty, forty_one;
  // Each of these characters takes three bytes in UTF-8, so 40 of them are 120 bytes: the limit
  // counts characters, not bytes.
  for (int i = 0; i < 40; ++i) forty += "門";
  forty_one = forty + "門";
  // The names and descriptions sit on both sides of their limits, 40 and 41 characters, 200 and
  // 201. The name made of blanks includes a full-width space, which is trimmed like the others,
  // leaving an empty name.
  struct Case {
    std::string name;
    std::string description;
    const char* refusal;  // nullptr: saved
  } cases[] = {
      {forty, "", nullptr},
      {forty_one, "", "請填寫群組名稱（最多 40 字）"},
      {"  \t　", "", "請填寫群組名稱（最多 40 字）"},
      {"說明剛好", std::string(200, 'x'), nullptr},
      {"說明太長", std::string(201, 'x'), "群組說明最多 200 字"},
  };
  for (const Case& c : cases) {
    auto r = save(std::nullopt, c.name, {"people"}, {}, c.description);
    if (!c.refusal) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message, c.refusal);
      EXPECT_EQ(r.error().code, core::kRefusal);
    }
  }
  // Surrounding blanks are not stored.
  ASSERT_TRUE(save(std::nullopt, "  夜班警衛 ", {"access"}, {}, " 只看門 "));
  EXPECT_EQ(text("SELECT name||'|'||description FROM auth_groups WHERE name='夜班警衛'"), "夜班警衛|只看門");
}

// The second half matters for edits: the check for a taken name has to leave out the group being
// saved, or it could not keep its own name.
TEST_F(GroupAdmin, NamesAreUniqueWithoutRegardToCase) {
  ASSERT_TRUE(save(std::nullopt, "managers", {"people"}));
  auto taken = save(std::nullopt, "Managers", {"people"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "群組名稱已存在");
  // Renaming a group to its own name in other case is fine.
  EXPECT_TRUE(save(group_id("managers"), "MANAGERS", {"people"}));
  EXPECT_EQ(text("SELECT name FROM auth_groups WHERE id=" + std::to_string(group_id("MANAGERS"))), "MANAGERS");
}

TEST_F(GroupAdmin, WordsAndItemsAreCheckedAndReducedToWhatTheyMean) {
  // The repeated word is stored once.
  ASSERT_TRUE(save(std::nullopt, "a", {"people", "people", "access"}));
  EXPECT_EQ(words_of(group_id("a")), "access,people");

  // An item only stays under its own word; log.all stays with any words, also with none.
  ASSERT_TRUE(save(std::nullopt, "b", {"access"}, {"access.sync", "people.list", "log.all"}));
  EXPECT_EQ(denied_of(group_id("b")), "access.sync,log.all");
  ASSERT_TRUE(save(std::nullopt, "c", {}, {"log.all"}));
  EXPECT_EQ(denied_of(group_id("c")), "log.all");

  // Three ways to be invalid: an unknown word, a known word in the wrong case, and an unknown item
  // beside a good one. A known item without its word is quietly dropped, as with people.list
  // above, but an unknown one refuses the whole save.
  for (auto [words, items] : {std::pair<std::vector<std::string>, std::vector<std::string>>{{"everything"}, {}},
                              {{"People"}, {}},
                              {{"access"}, {"access.sync", "access.doors"}}}) {
    auto r = save(std::nullopt, "d", words, items);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "權限設定包含無效項目");
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_groups WHERE name='d'"), 0);
}

TEST_F(GroupAdmin, TheSystemGroupKeepsEveryWordAndCannotBeDeleted) {
  std::int64_t sys = system_group();
  // Only people is asked for and one item is denied, yet the group keeps all seven words and no
  // denial. The new name is accepted.
  ASSERT_TRUE(save(sys, "超級管理員", {"people"}, {"people.list"}));
  EXPECT_EQ(words_of(sys), "access,attendance,devices,payroll,people,remote,system");
  EXPECT_EQ(denied_of(sys), "");
  // The audit row records what was stored, not the single word that was requested.
  EXPECT_EQ(last_audit(),
            "group_save 超級管理員;permissions=access,attendance,devices,payroll,people,remote,system;off= ok");

  auto gone = handle_auth_group_delete(db(), caller_, sys);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "超級管理員群組不能刪除");
}

TEST_F(GroupAdmin, EditingAMissingGroupIsRefused) {
  // No group has the id 999, so this must be refused and not turned into a creation.
  auto r = save(999, "ghost", {"people"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "群組已不存在，請重新整理");
  auto d = handle_auth_group_delete(db(), caller_, 999);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "群組已不存在，請重新整理");
}

TEST_F(GroupAdmin, NoChangeMayLeaveAdministrationWithoutAnAdministrator) {
  // boss holds system only through its own group now.
  std::int64_t own = put_in_group(boss_, "system,people");
  const std::string before = words_of(own) + "|" + denied_of(own);
  // All three attempts run before the loop body starts. They would remove administration by
  // dropping the system word, by keeping it but denying system.accounts, and by deleting the
  // group.
  for (auto r : {save(own, "g1", {"people"}), save(own, "g1", {"system", "people"}, {"system.accounts"}),
                 handle_auth_group_delete(db(), caller_, own)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存");
  }
  // A refusal has to undo everything: words, denials, membership and role are as before, and no
  // audit row remains.
  EXPECT_EQ(words_of(own) + "|" + denied_of(own), before);
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_account_groups WHERE account_id=" + std::to_string(boss_)), 1);
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=" + std::to_string(boss_)), "admin");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit"), 0);
}

TEST_F(GroupAdmin, DeletingAGroupLeavesItsMembersWithoutRights) {
  std::int64_t clerk = add_account("clerk", "correct-horse-12", "");
  std::int64_t g = put_in_group(clerk, "system,people");
  // put_in_group does not touch the role, so clerk is still a viewer until this call makes it an
  // admin.
  ASSERT_TRUE(core::sync_account_roles(db()));
  ASSERT_EQ(text("SELECT role FROM auth_accounts WHERE id=" + std::to_string(clerk)), "admin");
  // Allowed although the group carries system, because boss still administers through the built-in
  // group. No role sync follows here, so the viewer role checked below was set by the delete
  // itself.
  ASSERT_TRUE(handle_auth_group_delete(db(), caller_, g));
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_groups WHERE id=" + std::to_string(g)), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_account_groups WHERE account_id=" + std::to_string(clerk)), 0);
  EXPECT_EQ(text("SELECT role FROM auth_accounts WHERE id=" + std::to_string(clerk)), "viewer");
  EXPECT_EQ(last_audit(), "group_delete g1 ok");
}

TEST_F(GroupAdmin, TheGroupOfVendorSupportCannotBeDeleted) {
  ASSERT_TRUE(save(std::nullopt, "support", {"devices"}));
  // The setting holds the group's id as text, and that reference is what blocks the delete.
  exec("INSERT INTO app_settings(key,value) VALUES('support_group','" + std::to_string(group_id("support")) + "')");
  auto r = handle_auth_group_delete(db(), caller_, group_id("support"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "這個群組正用在「廠商遠端協助」的權限，請先到「系統設定 → 雲端服務」改選其他群組");
}

TEST_F(GroupAdmin, OnlyHoldersOfTheSystemWordManageGroups) {
  // boss is still in the system group in the database, so the refusals show that the handlers go
  // by the words of the session.
  caller_ = session_of(boss_, {"people", "access"});
  // Deleting the system group would be refused for anyone, but the answer here is about the
  // missing right, so that check comes first.
  for (auto r : {save(std::nullopt, "x", {"people"}), handle_auth_group_delete(db(), caller_, system_group())}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "需要管理者權限");
  }
}

TEST_F(GroupAdmin, TheListShowsWordsInCanonicalOrderItemsSortedAndMembersByName) {
  // zed is added before amy and is disabled, so the expected order, amy then zed, can only come
  // from the names.
  std::int64_t zed = add_account("zed", "correct-horse-12", "", false);
  std::int64_t amy = add_account("amy", "correct-horse-12", "");
  ASSERT_TRUE(save(std::nullopt, "mixed", {"remote", "people", "attendance"}, {"people.io", "attendance.close"}));
  exec("INSERT INTO auth_account_groups SELECT id," + std::to_string(group_id("mixed")) +
       " FROM auth_accounts WHERE username IN ('zed','amy')");
  auto list = listed_groups(db());
  ASSERT_TRUE(list) << list.error().message;
  // Points into the list, which therefore has to stay unchanged while it is used.
  const nlohmann::json* mixed = nullptr;
  for (const auto& g : *list) {
    if (g["name"] == "mixed") mixed = &g;
  }
  ASSERT_TRUE(mixed);
  // The order people, attendance, remote is neither the one sent nor alphabetical; the denied
  // items, in contrast, are sorted alphabetically.
  EXPECT_EQ((*mixed)["permissions"], nlohmann::json({"people", "attendance", "remote"}));
  EXPECT_EQ((*mixed)["denied"], nlohmann::json({"attendance.close", "people.io"}));
  EXPECT_EQ((*mixed)["builtin"], "");
  EXPECT_EQ((*mixed)["members"], nlohmann::json({{{"enabled", true}, {"id", amy}, {"username", "amy"}},
                                                 {{"enabled", false}, {"id", zed}, {"username", "zed"}}}));
  // Groups come in id order; the built-in ones were made first.
  EXPECT_EQ((*list)[0]["builtin"], "system");
  auto reply = handle_auth_groups(db());
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with("{\"groups\":[{")) << *reply;
  EXPECT_TRUE(reply->ends_with("],\"ok\":true}"));
}

TEST_F(GroupAdmin, TheSaveFormIsReadAsTheScreensSendIt) {
  // Decoded, the permissions are "people, access,," and the denied items " log.all ,". Blanks
  // around a part are trimmed and empty parts are dropped.
  auto r = parse_group_save_request(web::parse_form_fields(
      "id=0&name=%E8%AD%A6%E8%A1%9B&description=&permissions=people%2C+access%2C%2C&denied=+log.all+%2C"));
  EXPECT_FALSE(r.id);  // 0 creates
  EXPECT_EQ(r.name, "警衛");
  EXPECT_EQ(r.permissions, (std::vector<std::string>{"people", "access"}));
  EXPECT_EQ(r.denied, (std::vector<std::string>{"log.all"}));
  EXPECT_EQ(parse_group_save_request(web::parse_form_fields("id=12")).id, 12);
  // Text and negative numbers are read as no id, the same as 0.
  EXPECT_FALSE(parse_group_save_request(web::parse_form_fields("id=abc")).id);
  EXPECT_FALSE(parse_group_save_request(web::parse_form_fields("id=-3")).id);
}

}  // namespace
}  // namespace vorn::auth
