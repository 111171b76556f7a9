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
    // The base set-up comes first, since the inserts below go through the fixture's database.
    DbTest::SetUp();
    // Departments: 1 head office > 2 sales > 3 north team. People 10 (head), 20 (sales manager), 30 and 31 (north
    // team), 40 (no department). Accounts 100 (head), 200 (sales manager), 300 (person 30), 900 (staff, no person).
    exec("INSERT INTO users(user_no,name) VALUES(10,'a'),(20,'b'),(30,'c'),(31,'d'),(40,'e')");
    exec("INSERT INTO hr_departments(id,name,manager_user_no) VALUES(1,'head',10)");
    exec("INSERT INTO hr_departments(id,name,parent_id,manager_user_no) VALUES(2,'sales',1,20)");
    exec("INSERT INTO hr_departments(id,name,parent_id) VALUES(3,'north',2)");
    // Assignments are keyed by person id, not by user number, so this table links the two: user 31
    // is person 4. User 40 gets no row here and therefore no department.
    exec("INSERT INTO person_identity(id,user_no) VALUES(1,10),(2,20),(3,30),(4,31)");
    exec(
        "INSERT INTO hr_person_assignments(person_id,department_id,effective_from) VALUES(1,1,'2025-01-01'),"
        "(2,2,'2025-01-01'),(3,3,'2025-01-01'),(4,3,'2025-01-01')");
    exec(
        "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(100,'head','-','viewer'),"
        "(200,'sales','-','viewer'),(300,'c','-','viewer'),(900,'staff','-','viewer')");
    // These links turn a manager's user number into an account: department 2 names user 20, and
    // the approver that comes back is account 200.
    exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(100,10),(200,20),(300,30)");
  }
  // The map is loaded anew on each call, so rows a test changes between two calls count in the
  // second. A failed load is reported by the EXPECT and gives an empty list, so a test that
  // expects nobody fails all the same.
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
  // North now yields account 300 through person 30, so the walk stops there and sales' account 200
  // is not added.
  EXPECT_EQ(approvers(31), Ids{300});
  // For person 30 the co-approver's account is his own. Dropping it leaves north empty, and the
  // walk goes on to sales.
  EXPECT_EQ(approvers(30), Ids{200});
}

TEST_F(ApprovalRouting, ExcludedDisabledAndSelfAccountsAreSkipped) {
  exec("INSERT INTO approval_people(account_id,user_no,mode) VALUES(200,30,'exclude')");
  // Excluding 200 leaves sales with nobody for this person, and an empty level passes the decision
  // up to the head office instead of ending the walk.
  EXPECT_EQ(approvers(30), Ids{100});
  exec("UPDATE auth_accounts SET enabled=0 WHERE id=100");
  EXPECT_EQ(approvers(30), Ids{});
}

TEST_F(ApprovalRouting, IncludedAccountsJoinAndAFixedApproverReplacesEverything) {
  // Account 900 is linked to no person and manages nothing, so only the include row can bring it
  // in. It joins the 200 found by the walk and does not replace it.
  exec("INSERT INTO approval_people(account_id,user_no,mode) VALUES(900,30,'include'),(300,30,'include')");
  EXPECT_EQ(approvers(30), (Ids{200, 900}));  // 300 is the person's own account
  exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(30,100)");
  EXPECT_EQ(approvers(30), Ids{100});
  // A fixed approver that cannot serve is ignored.
  exec("UPDATE approval_overrides SET account_id=300 WHERE user_no=30");
  // Account 300 belongs to person 30, so the fixed choice falls away and the full result returns,
  // the included 900 with it.
  EXPECT_EQ(approvers(30), (Ids{200, 900}));
}

TEST_F(ApprovalRouting, ALoopInTheTreeEndsTheWalk) {
  // With both managers gone no level yields anyone, so the walk has to go all the way up and into
  // the loop made next.
  exec("UPDATE hr_departments SET manager_user_no=NULL WHERE id IN (1,2)");
  // The parents now run 3, 2, 1 and back to 3; a walk without a bound would not return.
  exec("UPDATE hr_departments SET parent_id=3 WHERE id=1");
  EXPECT_EQ(approvers(30), Ids{});
  auto all = build_approvers_by_person(*db_);
  ASSERT_TRUE(all);
  // One entry for each of the five users, although nobody has an approver now and user 40 has no
  // department.
  EXPECT_EQ(all->size(), 5u);
}

TEST_F(ApprovalRouting, ScopeListsAndTheFixedApproverRemoval) {
  exec(
      "INSERT INTO approval_people(account_id,user_no,mode) VALUES(200,31,'include'),(200,30,'include'),"
      "(200,40,'exclude')");
  // The rows went in as 31, then 30; the list comes back in ascending order and leaves out 40,
  // which has the other mode.
  EXPECT_EQ(approval_scope_people(*db_, 200, "include").value(), (std::vector<std::uint32_t>{30, 31}));
  EXPECT_EQ(approval_scope_people(*db_, 200, "exclude").value(), (std::vector<std::uint32_t>{40}));
  exec("INSERT INTO approval_overrides(user_no,account_id) VALUES(30,100)");
  // Called without an account, the save removes the person's fixed approver.
  ASSERT_TRUE(save_approval_override(*db_, 30));
  EXPECT_EQ(db_->query_int("SELECT COUNT(*) FROM approval_overrides").value(), 0);
}

TEST_F(ApprovalRouting, TheWalkExaminesTenDepartmentsAndFillsTheTeamTable) {
  // Departments 11..22 in a chain, 11 at the bottom; only 22, the twelfth, has a manager (person 10).
  for (int d = 22; d >= 11; --d) {
    // Counting down inserts each parent before the child that names it. For d = 11 the row is
    // (11,'d11',12,NULL), for d = 22 it is (22,'d22',NULL,10).
    exec("INSERT INTO hr_departments(id,name,parent_id,manager_user_no) VALUES(" + std::to_string(d) + ",'d" +
         std::to_string(d) + "'," + (d < 22 ? std::to_string(d + 1) : "NULL") + "," + (d == 22 ? "10" : "NULL") + ")");
  }
  // Person id 4 is user 31.
  exec("UPDATE hr_person_assignments SET department_id=11 WHERE person_id=4");
  EXPECT_EQ(approvers(31), Ids{});
  // With the manager on the tenth department it is found.
  exec("UPDATE hr_departments SET manager_user_no=10 WHERE id=20");
  // The person's own department counts as the first, so department 20 is the tenth (11 + 9) and
  // its manager, user 10, answers with account 100.
  EXPECT_EQ(approvers(31), Ids{100});

  exec("INSERT INTO approval_people(account_id,user_no,mode) VALUES(900,30,'include'),(900,40,'include')");
  ASSERT_TRUE(fill_approval_team(*db_, true));
  // User 20 gets the head, 30 gets sales' manager and the included 900, 31 gets the manager of
  // department 20, and 40 has only the included account. User 10 has nobody and so no row. The
  // inner SELECT sets the order in which the pairs are joined.
  EXPECT_EQ(one("SELECT group_concat(account_id||':'||user_no,',') FROM (SELECT * FROM temp.approval_team ORDER BY "
                "user_no,account_id)"),
            "100:20,200:30,900:30,100:31,900:40");
  // A second fill starts from an empty table; without fill it stays empty.
  ASSERT_TRUE(fill_approval_team(*db_, true));
  EXPECT_EQ(one("SELECT count(*) FROM temp.approval_team"), "5");
  ASSERT_TRUE(fill_approval_team(*db_, false));
  EXPECT_EQ(one("SELECT count(*) FROM temp.approval_team"), "0");
}

TEST_F(ApprovalRouting, SettingsKindsStagesAndDecisionRows) {
  // The same text is stored under both keys, and each case gives what the two readers make of it.
  // Text that is not a plain number in range falls back to 1 level and 2 days: "02" and "2 " are
  // refused although they look like 2, and "30" is good for the days but not for the levels.
  struct Stored {
    const char* text;  // nullptr: no row
    int levels;
    std::uint32_t overdue;
  } stored[] = {{nullptr, 1, 2}, {"2", 2, 2}, {"2 ", 1, 2}, {"02", 1, 2}, {"0", 1, 2}, {"31", 1, 2},
                {"abc", 1, 2},   {"30", 1, 30}, {"1", 1, 1}};
  for (const auto& s : stored) {
    // Clearing both keys gives the nullptr case its missing rows and keeps one case's values out
    // of the next.
    exec("DELETE FROM app_settings WHERE key IN ('approval_levels','approval_overdue_days')");
    if (s.text)
      exec(std::string("INSERT INTO app_settings(key,value) VALUES('approval_levels','") + s.text +
           "'),('approval_overdue_days','" + s.text + "')");
    EXPECT_EQ(read_approval_levels(*db_).value(), s.levels) << (s.text ? s.text : "none");
    EXPECT_EQ(read_approval_overdue_days(*db_).value(), s.overdue) << (s.text ? s.text : "none");
  }
  EXPECT_EQ(save_approval_settings(*db_, 3, 5).error().message, "審核層級只能是一層或兩層");
  EXPECT_EQ(save_approval_settings(*db_, 2, 0).error().message, "逾期提醒天數需介於 1～30 天");
  EXPECT_EQ(save_approval_settings(*db_, 2, 31).error().message, "逾期提醒天數需介於 1～30 天");
  // The loop's last case left "1" under both keys; had either refusal with 2 levels been stored,
  // this would read 2.
  EXPECT_EQ(read_approval_levels(*db_).value(), 1);  // the refusals stored nothing
  ASSERT_TRUE(save_approval_settings(*db_, 2, 30));
  EXPECT_EQ(read_approval_levels(*db_).value(), 2);
  EXPECT_EQ(read_approval_overdue_days(*db_).value(), 30u);

  EXPECT_EQ(request_table_for_kind("overtime").value(), "attendance_overtime_requests");
  EXPECT_EQ(request_table_for_kind("holiday").error().message, "申請類型無效");
  // No status is given, so the "pending" read below comes from the table's own default.
  exec("INSERT INTO attendance_overtime_requests(id,user_no,work_date,start_time,end_time,reason,requested_by,stage) "
       "VALUES(5,30,'2025-03-03','18:00','20:00','abc',900,2)");
  auto stage = pending_request_stage(*db_, "overtime", 5);
  ASSERT_TRUE(stage);
  EXPECT_EQ(stage->status, "pending");
  EXPECT_EQ(stage->stage, 2);
  EXPECT_EQ(pending_request_stage(*db_, "overtime", 6).error().message, "申請已處理或不存在，請重新整理");
  EXPECT_EQ(pending_request_stage(*db_, "shift", 5).error().message, "申請類型無效");

  // The note is blanks only, one of them the ideographic space U+3000, and is stored as an empty
  // text.
  ASSERT_TRUE(insert_request_approval(*db_, "overtime", 5, 2, "approved", 900, true, " \u3000 "));
  EXPECT_EQ(one("SELECT kind||' '||request_id||' '||stage||' '||decision||' '||actor_id||' '||by_staff||' ['||note||']' "
                "FROM attendance_request_approvals"),
            "overtime 5 2 approved 900 1 []");

  // Names follow the order of the ids asked for, and 555, which has no account, is left out.
  // Account 100 shows its person's name 'a' and not its username 'head'; 900 has no person and
  // shows its username.
  EXPECT_EQ(approver_names(*db_, {300, 555, 900, 100}).value(), (std::vector<std::string>{"c", "staff", "a"}));
}

}  // namespace
}  // namespace vorn::attendance
