// Payroll runs over real HTTP on loopback, with the program's route table on a temp database and three accounts:
// the clerk who calculates, a second payroll account who reviews, and an administrator. The fixture month is
// calculated into v1, refused to its author, approved by the reviewer (which locks its items), reopened by the
// administrator, and calculated again into v2; a preview whose month changed and a tampered snapshot are refused.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "calculation_fixture.h"
#include "support/db_fixture.h"
#include "support/stepped_clock.h"
#include "web/reply.h"

namespace vorn::payroll {
namespace {

using auth::test::AuthServer;
using auth::test::Caller;
using auth::test::json_of;
using auth::test::make_caller;

// The tests run in one process against the server's own database: requests go through HTTP, while
// one() and exec() look at the rows behind the replies or alter them. Run ids start at 1 and match
// the version numbers, because the fixture calculates a single month.
class PayrollRuns : public ::testing::Test {
 protected:
  // The clock is set before the accounts and the month are created, so that whatever they read
  // from the platform clock comes from clock_. The three accounts are separate because approval
  // compares the caller with the run's author, and only admin_ holds the system permission that a
  // reopen needs.
  void SetUp() override {
    platform::set_clock(&clock_);
    clerk_ = make_caller(db_, "clerk", "payroll");
    reviewer_ = make_caller(db_, "reviewer", "payroll");
    admin_ = make_caller(db_, "admin", "payroll,system");
    test::seed_fixture_month(db_);
  }
  // The platform keeps a pointer to clock_, a member that dies with the fixture, so the pointer is
  // cleared first.
  void TearDown() override { platform::set_clock(nullptr); }

  vorn::test::HttpResponse post(const std::string& path, const std::string& body, const Caller& as) {
    return server_.post(path, body, as.headers(true));
  }
  // Folds a reply into one comparable string, the three digits of the status and the message: "400
  // Bad Request" with msg "x" gives "400 x". A JSON object without msg yields "<no msg>", so a
  // missing message shows up as a mismatch.
  std::string outcome(const vorn::test::HttpResponse& r) {
    return r.status.substr(0, 3) + " " + json_of(r).value("msg", std::string("<no msg>"));
  }
  std::string one(const std::string& query) { return vorn::test::db_one(db_, query); }
  // ASSERT_TRUE in a helper returns from the helper alone; the calling test records the failure
  // but runs on. Callers whose next steps depend on the change check its effect themselves.
  void exec(const std::string& sql) { ASSERT_TRUE(db_.exec(sql)) << sql; }
  std::string item_form() {
    return "month=2025-05&user_no=1&kind=earning&label=" + web::percent_encode("加班費") + "&amount=1200&note=" +
           web::percent_encode("五月份加班費用") + "&payment_date=2025-05-31&withholding_method=monthly_table";
  }

  vorn::test::SteppedClock clock_;
  AuthServer server_;
  // Members are initialised in the order of declaration, so server_ has to stay above db_, which
  // is taken from it.
  core::Db db_ = server_.db();
  Caller clerk_, reviewer_, admin_;
};

// The steps build on each other and cannot be reordered. Run 2 is calculated while run 1 is
// approved, is refused for that reason, survives the reopen as a preview, and is then refused
// again because an item was added.
TEST_F(PayrollRuns, AClosedMonthIsCalculatedApprovedBySomeoneElseReopenedAndCalculatedAgain) {
  auto first = post("/api/payroll/calculate", "month=2025-05", clerk_);
  ASSERT_EQ(first.status, "200 OK") << first.body;
  // Kept for the end of the test, where the listing must still give this digest for v1 after the
  // reopen and two later calculations.
  const std::string digest1 = one("SELECT snapshot_sha256 FROM payroll_runs WHERE version=1");
  EXPECT_EQ(first.body, R"({"ok":true,"id":1,"version":1,"sha256":")" + digest1 +
                            R"(","msg":"試算已保存為 v1；尚未定稿。"})");
  EXPECT_EQ(digest1, core::sha256_hex(one("SELECT snapshot_json FROM payroll_runs WHERE version=1")));
  EXPECT_EQ(outcome(post("/api/payroll/calculate", "month=2025-5", clerk_)), "400 月份格式必須為 YYYY-MM");

  EXPECT_EQ(outcome(post("/api/payroll/approve", "", reviewer_)), "400 找不到待覆核薪資試算");
  EXPECT_EQ(outcome(post("/api/payroll/approve", "id=1", clerk_)),
            "400 試算人員不可核准自己的薪資結果；請由另一位薪資管理者覆核");
  EXPECT_EQ(outcome(post("/api/payroll/approve", "id=1", reviewer_)), "200 覆核完成；薪資版本已鎖定並保留快照。");
  EXPECT_EQ(one("SELECT status||'|'||approved_by FROM payroll_runs WHERE id=1"),
            "approved|" + std::to_string(reviewer_.id));
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='payroll_approve' AND outcome='approved'"),
            "month=2025-05;run=1");
  EXPECT_EQ(outcome(post("/api/payroll/approve", "id=1", reviewer_)), "400 找不到待覆核薪資試算");

  // The approved month is locked.
  EXPECT_EQ(outcome(post("/api/payroll/item/save", item_form(), clerk_)),
            "400 此月份已有正式薪資版本；請先由系統管理者重開");
  EXPECT_EQ(outcome(post("/api/payroll/item/delete", "id=3", clerk_)), "400 此月份已正式定稿；請先由系統管理者重開");

  // A second preview while v1 is approved cannot be approved.
  ASSERT_EQ(post("/api/payroll/calculate", "month=2025-05", clerk_).status, "200 OK");
  EXPECT_EQ(outcome(post("/api/payroll/approve", "id=2", reviewer_)),
            "400 此月份已有正式薪資版本；請由系統管理者重開後再定稿");

  // Reopening is for administrators, with a reason of five characters after trimming.
  EXPECT_EQ(outcome(post("/api/payroll/reopen", "id=1&reason=" + web::percent_encode("年終獎金補發"), reviewer_)),
            "403 重開正式薪資需系統管理權限");
  // U+3000, the ideographic space, counts as white space here: six characters are sent, four
  // remain after trimming, and four is below the minimum of five.
  EXPECT_EQ(outcome(post("/api/payroll/reopen", "id=1&reason=" + web::percent_encode("\u3000獎金補發\u3000"), admin_)),
            "400 重開原因至少 5 個字");
  EXPECT_EQ(outcome(post("/api/payroll/reopen", "reason=" + web::percent_encode("年終獎金補發"), admin_)),
            "400 找不到已定稿薪資版本");
  EXPECT_EQ(outcome(post("/api/payroll/reopen", "id=1&reason=" + web::percent_encode(" 年終獎金補發\n"), admin_)),
            "200 薪資月份已重開；舊版本保留，重新試算會建立新版本。");
  EXPECT_EQ(one("SELECT status||'|'||reopen_reason FROM payroll_runs WHERE id=1"), "reopened|年終獎金補發");
  EXPECT_EQ(one("SELECT target FROM auth_audit WHERE action='payroll_reopen'"), "month=2025-05;run=1;reason=年終獎金補發");
  EXPECT_EQ(outcome(post("/api/payroll/reopen", "id=1&reason=" + web::percent_encode("年終獎金補發"), admin_)),
            "400 找不到已定稿薪資版本");

  // An item added after a preview: that preview no longer matches its month.
  EXPECT_EQ(outcome(post("/api/payroll/item/save", item_form(), clerk_)), "200 本月薪資項目已新增");
  EXPECT_EQ(outcome(post("/api/payroll/approve", "id=2", reviewer_)),
            "400 薪資設定、變動項目、考勤或官方資料版本已變更；請重新試算後再覆核");
  auto third = post("/api/payroll/calculate", "month=2025-05", clerk_);
  EXPECT_EQ(json_of(third)["version"], 3);
  // The administrator may approve this run because the clerk calculated it; the rule bars the
  // author, not a role.
  EXPECT_EQ(outcome(post("/api/payroll/approve", "id=3", admin_)), "200 覆核完成；薪資版本已鎖定並保留快照。");

  auto runs = json_of(server_.get("/api/payroll/runs?month=2025-05", clerk_.headers(false)));
  ASSERT_EQ(runs["runs"].size(), 3u);
  std::vector<std::string> listed;
  // Each run becomes version, status, reopen reason and the length of approved_at. A stored time
  // such as "2025-05-31 08:00:00" has 19 characters and an unapproved run has 0, so
  // "1reopened|…|19" also shows that a reopened run keeps its approval time.
  for (const auto& run : runs["runs"])
    listed.push_back(std::to_string(run["version"].get<int>()) + run["status"].get<std::string>() + "|" +
                     run["reopen_reason"].get<std::string>() + "|" + std::to_string(run["approved_at"].get<std::string>().size()));
  EXPECT_EQ(listed, (std::vector<std::string>{"3approved||19", "2preview||0", "1reopened|年終獎金補發|19"}));
  // Index 0 is v3, the newest, whose gross includes the 1200 from item_form().
  EXPECT_EQ(runs["runs"][0]["snapshot"]["totals"]["gross"], 438000 + 1200);
  EXPECT_EQ(runs["runs"][2]["snapshot"]["people"][1]["net"], 125555);
  EXPECT_EQ(runs["runs"][2]["sha256"], digest1);
}

TEST_F(PayrollRuns, TheDoneWhenFlowGivesVersionTwoAfterTheReopen) {
  ASSERT_EQ(json_of(post("/api/payroll/calculate", "month=2025-05", clerk_))["version"], 1);
  ASSERT_EQ(outcome(post("/api/payroll/approve", "id=1", reviewer_)), "200 覆核完成；薪資版本已鎖定並保留快照。");
  ASSERT_EQ(outcome(post("/api/payroll/reopen", "id=1&reason=" + web::percent_encode("補登加班費用"), admin_)),
            "200 薪資月份已重開；舊版本保留，重新試算會建立新版本。");
  auto second = post("/api/payroll/calculate", "month=2025-05", clerk_);
  EXPECT_EQ(json_of(second)["version"], 2);
  EXPECT_EQ(json_of(second)["msg"], "試算已保存為 v2；尚未定稿。");
  EXPECT_EQ(one("SELECT group_concat(version||status,',') FROM payroll_runs"), "1reopened,2preview");
}

TEST_F(PayrollRuns, ATamperedSnapshotIsNeitherListedNorApproved) {
  ASSERT_EQ(post("/api/payroll/calculate", "month=2025-05", clerk_).status, "200 OK");
  // The second, untouched run shows that one damaged version stops the listing of the whole month.
  ASSERT_EQ(post("/api/payroll/calculate", "month=2025-05", clerk_).status, "200 OK");
  auto listed = server_.get("/api/payroll/runs?month=2025-05", clerk_.headers(false));
  EXPECT_EQ(listed.status, "200 OK");
  // One character of v1's stored text changed (45435 becomes 45436).
  exec("UPDATE payroll_runs SET snapshot_json=replace(snapshot_json,'\"net\":45435','\"net\":45436') WHERE version=1");
  // replace() leaves the text alone when the pattern is absent and the UPDATE still succeeds, so
  // this proves that the change took place; instr() gives 0 for no match.
  ASSERT_NE(one("SELECT instr(snapshot_json,'45436') FROM payroll_runs WHERE version=1"), "0");
  auto refused = server_.get("/api/payroll/runs?month=2025-05", clerk_.headers(false));
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(json_of(refused)["msg"], "薪資版本 v1 快照完整性驗證失敗；已停止顯示");
  EXPECT_EQ(outcome(post("/api/payroll/approve", "id=1", reviewer_)), "400 薪資試算快照完整性驗證失敗；禁止定稿");
  // A text whose digest was recomputed to match but that is no JSON.
  exec("UPDATE payroll_runs SET snapshot_json='{\"a\":',snapshot_sha256='" + core::sha256_hex("{\"a\":") +
       "' WHERE version=1");
  EXPECT_EQ(json_of(server_.get("/api/payroll/runs?month=2025-05", clerk_.headers(false)))["msg"],
            "薪資版本 v1 快照格式無效");
  EXPECT_EQ(outcome(post("/api/payroll/approve", "id=1", reviewer_)), "400 薪資試算快照格式無效");
  EXPECT_EQ(one("SELECT group_concat(status,',') FROM payroll_runs"), "preview,preview");
  EXPECT_EQ(json_of(server_.get("/api/payroll/runs?month=2025-13", clerk_.headers(false)))["msg"],
            "月份格式必須為 YYYY-MM");
  // The damaged run belongs to May, so June still lists normally, with an empty array.
  EXPECT_EQ(server_.get("/api/payroll/runs?month=2025-06", clerk_.headers(false)).body,
            R"({"month":"2025-06","ok":true,"runs":[]})");
}

}  // namespace
}  // namespace vorn::payroll
