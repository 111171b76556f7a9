// Who approves a person's requests, resolved from a real database: the fixed approver, the accounts that added
// the person, and the nearest department level that yields someone.
#include <gtest/gtest.h>

#include "attendance/approval_routing.h"
#include "support/db_fixture.h"

namespace vorn::attendance {
namespace {

class ApprovalRouting : public vorn::test::DbTest {
 protected:
  ApprovalRouting() : DbTest("approval.db") {}
  void SetUp() override {
    DbTest::SetUp();
    // Departments: 1 head office > 2 sales > 3 north team. People 10 (head), 20 (sales manager), 30 and 31 (north
    // team), 40 (no department). Accounts 100 (head), 200 (sales manager), 300 (person 30), 900 (staff, no person).
    exec("INSERT INTO users(user_no,name) VALUES(10,'a'),(20,'b'),(30,'c'),(31,'d'),(40,'e')");
    exec("INSERT INTO hr_departments(id,name,manager_user_no) VALUES(1,'head',10)");
    exec("INSERT INTO hr_departments(id,name,parent_id,manager_user_no) VALUES(2,'sales',1,20)");
    exec("INSERT INTO hr_departments(id,name,parent_id) VALUES(3,'north',2)");
    exec("INSERT INTO person_identity(id,user_no) VALUES(1,10),(2,20),(3,30),(4,31)");
    exec(
        "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(1,1,'2025-01-01'),"
        "(2,2,'2025-01-01'),(3,3,'2025-01-01'),(4,3,'2025-01-01')");
    exec(
        "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(100,'head','-','viewer'),"
        "(200,'sales','-','viewer'),(300,'c','-','viewer'),(900,'staff','-','viewer')");
    exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(100,10),(200,20),(300,30)");
  }
  std::vector<std::int64_t> approvers(std::uint32_t user_no) {
    auto map = load_approver_map(*db_);
    EXPECT_TRUE(map) << map.error().message;
    return map ? resolve_person_approvers(*map, user_no) : std::vector<std::int64_t>{};
  }
  using Ids = std::vector<std::int64_t>;
};

TEST_F(ApprovalRouting, TheNearestDepartmentLevelWithSomeoneDecides) {
  EXPECT_EQ(approvers(30), Ids{200});  // north has nobody, sales has its manager
  EXPECT_EQ(approvers(20), Ids{100});  // a manager's own level is skipped
  EXPECT_EQ(approvers(10), Ids{});     // nobody above the head
  EXPECT_EQ(approvers(40), Ids{});     // no department
  // A co-approver of north decides for north, but not for himself.
  exec("INSERT INTO hr_department_approvers(department_id,user_no) VALUES(3,30)");
  EXPECT_EQ(approvers(31), Ids{300});
  EXPECT_EQ(approvers(30), Ids{200});
}

TEST_F(ApprovalRouting, ExcludedDisabledAndSelfAccountsAreSkipped) {
  exec("INSERT INTO approval_people(account_id,user_no,mode) VALUES(200,30,'exclude')");
  EXPECT_EQ(approvers(30), Ids{100});
  exec("UPDATE auth_accounts SET enabled=0 WHERE id=100");
  EXPECT_EQ(approvers(30), Ids{});
}

TEST_F(ApprovalRouting, IncludedAccountsJoinAndAFixedApproverReplacesEverything) {
  exec("INSERT INTO approval_people(account_id,user_no,mode) VALUES(900,30,'include'),(300,30,'include')");
  EXPECT_EQ(approvers(30), (Ids{200, 900}));  // 300 is the person's own account
  exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(30,100)");
  EXPECT_EQ(approvers(30), Ids{100});
  // A fixed approver that cannot serve is ignored.
  exec("UPDATE approval_overrides SET account_id=300 WHERE user_no=30");
  EXPECT_EQ(approvers(30), (Ids{200, 900}));
}

TEST_F(ApprovalRouting, ALoopInTheTreeEndsTheWalk) {
  exec("UPDATE hr_departments SET manager_user_no=NULL WHERE id IN (1,2)");
  exec("UPDATE hr_departments SET parent_id=3 WHERE id=1");
  EXPECT_EQ(approvers(30), Ids{});
  auto all = build_approvers_by_person(*db_);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 5u);
}

TEST_F(ApprovalRouting, ScopeListsAndTheFixedApproverRemoval) {
  exec(
      "INSERT INTO approval_people(account_id,user_no,mode) VALUES(200,31,'include'),(200,30,'include'),"
      "(200,40,'exclude')");
  EXPECT_EQ(approval_scope_people(*db_, 200, "include").value(), (std::vector<std::uint32_t>{30, 31}));
  EXPECT_EQ(approval_scope_people(*db_, 200, "exclude").value(), (std::vector<std::uint32_t>{40}));
  exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(30,100)");
  ASSERT_TRUE(save_approval_override(*db_, 30));
  EXPECT_EQ(db_->query_int("SELECT COUNT(*) FROM approval_overrides").value(), 0);
}

}  // namespace
}  // namespace vorn::attendance
