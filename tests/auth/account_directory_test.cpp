// The account directory on a real database: the derived kind, the approval scope both ways, the flags and the
// departments.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/account_directory.h"
#include "auth_db.h"

namespace vorn::auth {
namespace {

// Checks the JSON account directory that handle_auth_accounts builds from accounts, people,
// departments and approval rows. Each test inserts rows directly, fetches the whole document once
// through directory() and picks single accounts out of it by name with entry(). The derived
// values, such as role, approvers and flags, are compared with what those rows should yield.
class AccountDirectory : public test::AuthDb {
 protected:
  nlohmann::json directory() {
    auto reply = handle_auth_accounts(db());
    EXPECT_TRUE(reply) << reply.error().message;
    return nlohmann::json::parse(reply.value_or("{}"));
  }
  // An unknown name fails the test and returns a null value, so later comparisons on it fail too
  // instead of ending the run.
  nlohmann::json entry(const nlohmann::json& doc, const std::string& name) {
    for (const auto& a : doc["accounts"]) {
      if (a["username"] == name) return a;
    }
    ADD_FAILURE() << "no account " << name;
    return {};
  }
  // Writes the link directly, past the checks of the save form. That is how an account can be tied
  // to an inactive person below.
  void link(std::int64_t account, int user_no) {
    exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(" + std::to_string(account) + "," +
         std::to_string(user_no) + ")");
  }
};

TEST_F(AccountDirectory, KindsScopesApproversAndDepartments) {
  exec(
      "INSERT INTO users(user_no,name,employment_status) VALUES(1,'主任','active'),(2,'職員','active'),"
      "(3,'離職者','inactive'),(4,'孤單','active')");
  exec("INSERT INTO hr_departments(id,name,manager_user_no) VALUES(10,'業務部',1)");
  exec("INSERT INTO hr_departments(id,name,parent_id,active) VALUES(11,'北區',10,0)");
  // Person 1 approves for department 11 as well as managing its parent, 10. Person 4 approves only
  // for 11.
  exec("INSERT INTO hr_department_approvers(department_id,user_no) VALUES(11,1),(11,4)");
  // Assignments refer to person_identity ids, not to user numbers. Both are given the same values
  // here, so the assignment of person 2 is the clerk's.
  exec("INSERT INTO person_identity(id,user_no) VALUES(1,1),(2,2),(4,4)");
  exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(2,11,'2025-01-01')");
  std::int64_t boss = add_account("boss", "correct-horse-12");
  std::int64_t chief = add_account("chief", "correct-horse-12", "system");  // stored role admin
  std::int64_t clerk = add_account("clerk", "correct-horse-12", "");
  std::int64_t gone = add_account("gone", "correct-horse-12", "", false);
  std::int64_t lonely = add_account("lonely", "correct-horse-12", "");
  link(chief, 1);
  link(clerk, 2);
  link(gone, 3);
  link(lonely, 4);
  exec("INSERT INTO approval_people(account_id,user_no,mode) VALUES(" + std::to_string(lonely) + ",3,'exclude')");
  exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(4," + std::to_string(boss) + ")");

  auto doc = directory();
  ASSERT_TRUE(doc["ok"].get<bool>());
  // Enabled accounts first, then by name.
  std::vector<std::string> order;
  for (const auto& a : doc["accounts"]) order.push_back(a["username"]);
  EXPECT_EQ(order, (std::vector<std::string>{"boss", "chief", "clerk", "lonely", "gone"}));

  auto c = entry(doc, "chief");
  EXPECT_EQ(c["role"], "manager");  // manages a department, whatever the stored role
  // Department 11 is listed although it is inactive, and its one assigned person, the clerk,
  // becomes the chief's only team member.
  EXPECT_EQ(c["scope_departments"], nlohmann::json({10, 11}));
  EXPECT_EQ(c["manager_user_nos"], nlohmann::json({2}));
  EXPECT_EQ(c["person_name"], "主任");
  auto k = entry(doc, "clerk");
  EXPECT_EQ(k["role"], "employee");
  // The clerk's own department yields the chief and lonely (a co-approver of 北區).
  EXPECT_EQ(k["approvers"],
            nlohmann::json({{{"id", chief}, {"username", "chief"}}, {{"id", lonely}, {"username", "lonely"}}}));
  EXPECT_TRUE(k["approver_override"].is_null());
  auto l = entry(doc, "lonely");
  EXPECT_EQ(l["scope_exclude"], nlohmann::json({3}));
  EXPECT_EQ(l["approver_override"], boss);
  // Person 4 has no department assignment, so the only approver is the one named by the override.
  EXPECT_EQ(l["approvers"], nlohmann::json({{{"id", boss}, {"username", "boss"}}}));
  auto g = entry(doc, "gone");
  // An account linked to someone who has left carries this flag alone; nothing is said about a
  // missing approver, although person 3 has none.
  EXPECT_EQ(g["flags"], nlohmann::json({"person_inactive"}));
  EXPECT_FALSE(g["enabled"].get<bool>());
  auto b = entry(doc, "boss");
  EXPECT_EQ(b["role"], "admin");
  EXPECT_TRUE(b["person_user_no"].is_null());
  // The flags are an array, so their order is part of the comparison. "boss" is not an address, so
  // the login name cannot stand in for the missing e-mail.
  EXPECT_EQ(b["flags"], nlohmann::json({"system", "email_missing"}));
  EXPECT_EQ(b["groups"].size(), 1u);
  EXPECT_EQ(b["permissions"].size(), 7u);
  EXPECT_TRUE(b["last_login_at"].is_null());
  EXPECT_TRUE(b["email_effective"].is_null());

  ASSERT_EQ(doc["departments"].size(), 2u);
  // Compares the whole object, so a field added to or removed from a department entry must be
  // changed here too.
  EXPECT_EQ(doc["departments"][0], nlohmann::json({{"active", true},
                                                   {"approvers", nlohmann::json::array()},
                                                   {"id", 10},
                                                   {"manager_user_no", 1},
                                                   {"name", "業務部"},
                                                   {"parent_id", nullptr}}));
  EXPECT_EQ(doc["departments"][1]["approvers"], nlohmann::json({1, 4}));
  EXPECT_EQ(doc["departments"][1]["parent_id"], 10);
  EXPECT_GE(doc["groups"].size(), 3u);
}

// The rows of both accounts are interleaved and out of order: lead's inclusions are stored as 4
// then 2 and must come out as 2, 4. The other account has no linked person, yet its stored scope
// is still listed.
TEST_F(AccountDirectory, ScopeListsAreAscendingWhateverTheirStoredOrder) {
  exec("INSERT INTO users(user_no,name,employment_status) VALUES(1,'a','active'),(2,'b','active'),(3,'c','active'),"
       "(4,'d','active'),(9,'e','active')");
  std::int64_t lead = add_account("lead", "correct-horse-12", "");
  std::int64_t other = add_account("other", "correct-horse-12", "");
  link(lead, 9);
  const std::string a = std::to_string(lead), o = std::to_string(other);
  exec("INSERT INTO approval_people(account_id,user_no,mode) VALUES(" + a + ",4,'include'),(" + o + ",3,'include'),(" +
       a + ",2,'include'),(" + a + ",3,'exclude'),(" + o + ",2,'exclude'),(" + a + ",1,'exclude')");
  auto doc = directory();
  auto l = entry(doc, "lead");
  EXPECT_EQ(l["scope_include"], nlohmann::json({2, 4}));
  EXPECT_EQ(l["scope_exclude"], nlohmann::json({1, 3}));
  auto t = entry(doc, "other");
  EXPECT_EQ(t["scope_include"], nlohmann::json({3}));
  EXPECT_EQ(t["scope_exclude"], nlohmann::json({2}));
}

TEST_F(AccountDirectory, FlagsOfNeverSignedInMissingEmailAndNoApprover) {
  exec("INSERT INTO users(user_no,name,employment_status) VALUES(5,'新人','active')");
  std::int64_t old = add_account("old", "correct-horse-12", "");
  std::int64_t young = add_account("young", "correct-horse-12", "");
  std::int64_t mailed = add_account("mailed", "correct-horse-12", "");
  std::int64_t newbie = add_account("newbie", "correct-horse-12", "");
  // The two ages sit on either side of the limit for never having signed in: 31 days raises the
  // flag and 29 does not.
  exec("UPDATE auth_accounts SET created_at=datetime('now','-31 days') WHERE id=" + std::to_string(old));
  exec("UPDATE auth_accounts SET created_at=datetime('now','-29 days') WHERE id=" + std::to_string(young));
  // Membership in "access" is what makes the missing address of this account a flag; young has
  // none either but belongs to no group.
  put_in_group(old, "access");
  put_in_group(mailed, "people");
  exec("UPDATE auth_accounts SET email='M@Example.com' WHERE id=" + std::to_string(mailed));
  link(newbie, 5);

  auto doc = directory();
  EXPECT_EQ(entry(doc, "old")["flags"], nlohmann::json({"never_logged_in", "email_missing"}));
  EXPECT_EQ(entry(doc, "young")["flags"], nlohmann::json::array());
  EXPECT_EQ(entry(doc, "mailed")["flags"], nlohmann::json::array());
  // The effective address is lowercased, while the stored one is returned as it was written.
  EXPECT_EQ(entry(doc, "mailed")["email_effective"], "m@example.com");
  EXPECT_EQ(entry(doc, "mailed")["email"], "M@Example.com");
  // Person 5 has neither a department nor an override, so nobody can approve for them. The account
  // was created just now, so the flag for never signing in stays off.
  EXPECT_EQ(entry(doc, "newbie")["flags"], nlohmann::json({"no_approver"}));
  EXPECT_EQ(entry(doc, "newbie")["role"], "employee");
}

// The result is a sorted set, unlike the batch id list, which keeps order and duplicates:
// "people,access,,people" gives access, people.
TEST(WordLists, PiecesSortedWithoutDuplicatesOrEmptyOnes) {
  EXPECT_EQ(split_word_list("people,access,,people"), (std::vector<std::string>{"access", "people"}));
  EXPECT_TRUE(split_word_list("").empty());
}

}  // namespace
}  // namespace vorn::auth
