// The organisation: the parent check, change_hr_assignment with its dated history, and the seven routes over
// loopback HTTP, each refusal answering its text and changing nothing.
#include "people/hr.h"

#include "people/hr_directory.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "../auth/auth_server.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/stepped_clock.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::people {
namespace {

using vorn::test::db_one;
using vorn::test::db_rows;

// Works on the database functions without a server. The helpers insert rows directly and hand back
// their ids, so departments and people can be put in states such as closed or inactive without
// going through a save.
class Hr : public vorn::test::DbTest {
 protected:
  // Adds the identity along with the user, because assignments are stored against the identity's
  // id and not against the position number.
  void person(std::uint32_t user_no, const std::string& status = "active") {
    exec("INSERT INTO users(user_no,name,employment_status) VALUES(" + std::to_string(user_no) + ",'p" +
         std::to_string(user_no) + "','" + status + "')");
    exec("INSERT INTO person_identity(user_no) VALUES(" + std::to_string(user_no) + ")");
  }
  // No parent is stored as NULL, which makes a top-level department. The row id has to be read
  // straight after the insert, before another insert replaces it.
  std::int64_t department(const std::string& name, std::optional<std::int64_t> parent = std::nullopt, int active = 1) {
    exec("INSERT INTO hr_departments(name,active,parent_id) VALUES('" + name + "'," + std::to_string(active) + "," +
         (parent ? std::to_string(*parent) : "NULL") + ")");
    return db().last_insert_rowid();
  }
  std::int64_t position(const std::string& name) {
    exec("INSERT INTO hr_positions(name) VALUES('" + name + "')");
    return db().last_insert_rowid();
  }
  // Turns success into "ok", so accepted and refused calls can be compared with the same kind of
  // string.
  std::string refusal(const Result<void>& r) { return r ? "ok" : r.error().message; }
};

TEST_F(Hr, TheParentCheckRefusesCyclesUnknownParentsAndChainsAboveAHundred) {
  const auto top = department("top");
  const auto mid = department("mid", top);
  const auto low = department("low", mid);
  EXPECT_EQ(refusal(check_department_parent(db(), mid, std::nullopt)), "ok");
  EXPECT_EQ(refusal(check_department_parent(db(), mid, mid)), "上層部門不能是自己或自己的下層部門");
  // top already stands above mid, and mid above low, so placing top under low would close a ring.
  // The opposite move in the next line, low directly under top, only skips a level and is fine.
  EXPECT_EQ(refusal(check_department_parent(db(), top, low)), "上層部門不能是自己或自己的下層部門");
  EXPECT_EQ(refusal(check_department_parent(db(), low, top)), "ok");
  // An empty department id stands for one that is not created yet. It cannot form a cycle, but its
  // parent must still exist.
  EXPECT_EQ(refusal(check_department_parent(db(), std::nullopt, 999)), "上層部門不存在，請重新整理");

  // A chain: c[0] at the top, c[i] below c[i-1]; c[100] has 100 departments above it.
  std::vector<std::int64_t> chain{department("c0")};
  for (int i = 1; i <= 101; ++i) chain.push_back(department(fmt::format("c{}", i), chain.back()));
  // chain[100] has a hundred departments above it and is the deepest parent accepted. chain[101]
  // has 101 above it, so it may exist itself but nothing can be placed below it.
  EXPECT_EQ(refusal(check_department_parent(db(), std::nullopt, chain[100])), "ok");
  EXPECT_EQ(refusal(check_department_parent(db(), std::nullopt, chain[101])), "部門層級過深");
}

TEST_F(Hr, AssignmentChangesAreCheckedInOrderAndEachAcceptedOneLeavesAHistoryRow) {
  person(5);
  person(6);
  const auto sales = department("業務");
  const auto closed = department("舊部", std::nullopt, 0);
  const auto clerk = position("專員");
  struct Case {
    std::uint32_t user_no;
    std::optional<std::int64_t> department, position;
    std::string date, want;
  };
  // The rows run in order against the same person, and each accepted one is the starting point of
  // the next, so their order matters. Clearing both values is refused while person 5 has no
  // assignment and accepted in the last row, when there is one to clear. Dates need two-digit
  // months and days that exist: 2024-02-29 passes because 2024 is a leap year, and 2023-02-29 does
  // not.
  const std::vector<Case> cases = {
      {5, sales, clerk, "2024-02-30", "生效日期格式無效"},
      {5, sales, clerk, "2024-2-01", "生效日期格式無效"},
      {5, sales, clerk, " 2024-02-01", "生效日期格式無效"},
      {5, sales, clerk, "2023-02-29", "生效日期格式無效"},
      {5, closed, clerk, "2024-02-01", "請選擇有效部門"},
      {5, sales, 999, "2024-02-01", "請選擇有效職務"},
      {9, sales, clerk, "2024-02-01", "找不到這位人員，請重新整理"},
      {5, std::nullopt, std::nullopt, "2024-02-01", "請至少設定部門或職務"},
      {5, sales, clerk, "2024-02-29", "ok"},
      {5, sales, clerk, "2024-02-29", "部門與職務沒有變更"},
      {5, sales, clerk, "2024-03-01", "ok"},  // the same values from another date are a change
      {5, std::nullopt, std::nullopt, "2024-04-01", "ok"},  // clearing a person who has one
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal(change_hr_assignment(db(), c.user_no, c.department, c.position, c.date, "admin")), c.want)
        << c.user_no << " " << c.date << " " << c.want;
  // Three accepted changes give three rows, each with the old names beside the new ones; the
  // second has equal names because only its date moved. This helper prints NULL as the word NULL,
  // so the blanks here are empty strings.
  EXPECT_EQ(rows("SELECT old_department,old_position,department,position,effective_from,changed_by FROM "
                 "hr_assignment_history ORDER BY id"),
            (std::vector<std::string>{"||業務|專員|2024-02-29|admin", "業務|專員|業務|專員|2024-03-01|admin",
                                      "業務|專員|||2024-04-01|admin"}));
  // The current assignment is a single row that is overwritten. Clearing it keeps the row and its
  // date and sets both ids to NULL.
  EXPECT_EQ(one("SELECT department_id,position_id,effective_from FROM hr_person_assignments"),
            "NULL|NULL|2024-04-01");
  // Refused and accepted calls alike must leave no transaction open, or later work on this
  // connection would land inside it.
  EXPECT_FALSE(db().in_transaction());
}

// When the caller has already opened a transaction, the change has to join it and leave the commit
// to the caller.
TEST_F(Hr, InsideACallersTransactionTheChangeRollsBackWithIt) {
  person(5);
  const auto sales = department("業務");
  {
    auto tx = core::Transaction::begin(db());
    ASSERT_TRUE(tx);
    ASSERT_EQ(refusal(change_hr_assignment(db(), 5, sales, std::nullopt, "2026-01-01", "admin")), "ok");
    // Still being inside the transaction shows that the accepted change did not commit it.
    // Otherwise the rollback below would come too late to remove the assignment and its history
    // row.
    EXPECT_TRUE(db().in_transaction());
    tx->rollback();
  }
  EXPECT_EQ(count("hr_assignment_history"), 0);
  EXPECT_EQ(count("hr_person_assignments"), 0);
}

TEST_F(Hr, TheDirectoryPagesByAHundredAndLeavesScheduledPeopleOutOfTheMembers) {
  // An empty directory still reports page 1 of 1, not 0, and each list is present as an empty
  // array.
  EXPECT_EQ(*hr_organization_json(db(), "", 1),
            "{\"ok\":true,\"departments\":[],\"positions\":[],\"members\":[],\"people\":[],\"people_total\":0,"
            "\"people_page\":1,\"people_pages\":1,\"history\":[]}");
  // Creates users 1 to 250 named p001 to p250. The three-digit padding is what makes the search
  // for p24 below match p240 to p249 and not p024.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250) "
       "INSERT INTO users(user_no,name) SELECT i,printf('p%03d',i) FROM n");
  exec("INSERT INTO person_identity(user_no) SELECT user_no FROM users WHERE user_no<>250");
  // Schedules user 3 for deletion, which takes that person out of the members but not out of the
  // paged list.
  exec("INSERT INTO pending_user_deletes(user_no,token,due_at) VALUES(3,'t',0)");
  const auto a = department("業務");
  exec("INSERT INTO hr_department_approvers(department_id,user_no) VALUES(" + std::to_string(a) + ",12),(" +
       std::to_string(a) + ",7)");
  // The requested page is pulled into range: 0 becomes 1, and 9 becomes 3, since 250 users at a
  // hundred a page need three pages. The last page covers 50 users and shows 49, because user 250
  // has no identity. A query of spaces filters nothing.
  struct Case {
    std::string q;
    std::uint32_t page;
    int total, shown, pages;
    std::size_t rows;
  };
  // people_total counts users rows; the page lists those with an identity (250 has none).
  for (const Case& c : std::vector<Case>{{"", 0, 250, 1, 3, 100}, {"  ", 9, 250, 3, 3, 49}, {"p24", 1, 10, 1, 1, 10}}) {
    auto doc = nlohmann::json::parse(*hr_organization_json(db(), c.q, c.page));
    EXPECT_EQ(doc["people_total"], c.total) << c.q;
    EXPECT_EQ(doc["people_page"], c.shown) << c.q;
    EXPECT_EQ(doc["people_pages"], c.pages) << c.q;
    EXPECT_EQ(doc["people"].size(), c.rows) << c.q;
  }
  auto doc = nlohmann::json::parse(*hr_organization_json(db(), "", 1));
  // 248 is 250 less the user without an identity and the one scheduled for deletion. With user 3
  // gone, the third member is user 4, while the third entry of the paged list is still user 3.
  EXPECT_EQ(doc["members"].size(), 248u);
  EXPECT_EQ(doc["members"][2]["user_no"], 4);
  EXPECT_EQ(doc["people"][2]["user_no"], 3);
  EXPECT_EQ(doc["departments"][0]["approvers"].size(), 2u);
  // Comparing the text fixes how a person without an assignment looks: names and date are empty
  // strings, ids are null. nlohmann sorts the keys of an object, so the text is stable.
  EXPECT_EQ(doc["people"][0].dump(),
            "{\"department\":\"\",\"department_id\":null,\"effective_from\":\"\",\"emp_id\":\"\","
            "\"employment_status\":\"active\",\"name\":\"p001\",\"person_id\":1,\"position\":\"\","
            "\"position_id\":null,\"user_no\":1}");
  auto profile = nlohmann::json::parse(*people_profile_json(db(), 1));
  EXPECT_EQ(profile["profile"], nlohmann::json::object());
  EXPECT_TRUE(profile["assignment"].is_null());
}

// The routes with a signed-in account holding the word people.
class HrRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before the account is made and before requests run, so dates filled in by
    // the server do not depend on the real day.
    platform::set_clock(&clock_);
    clerk_ = auth::test::make_caller(db_, "clerk", "people");
    // User 8 is the inactive one, there to be refused as manager or co-approver.
    for (auto [n, status] : std::vector<std::pair<int, const char*>>{{5, "active"}, {6, "active"}, {7, "active"},
                                                                     {8, "inactive"}}) {
      exec("INSERT INTO users(user_no,name,employment_status) VALUES(" + std::to_string(n) + ",'p" +
           std::to_string(n) + "','" + status + "')");
      exec("INSERT INTO person_identity(user_no) VALUES(" + std::to_string(n) + ")");
    }
  }
  // clock_ is a member of the fixture, so the global pointer must be dropped before the fixture is
  // destroyed.
  void TearDown() override { platform::set_clock(nullptr); }
  void exec(const std::string& sql) { ASSERT_TRUE(db_.exec(sql)) << sql; }
  // "ok msg" of the reply.
  std::string post(const std::string& path, const std::string& body) {
    // A refusal by a route's own checks also comes with status 200 and differs only in the ok
    // field. A permission refusal is a 403, so it cannot go through this helper.
    auto r = server_.post(path, body, clerk_.headers(true));
    EXPECT_EQ(r.status.substr(0, 3), "200") << r.body;
    auto doc = auth::test::json_of(r);
    return std::string(doc.value("ok", false) ? "ok " : "no ") + doc.value("msg", std::string());
  }
  std::string one(const std::string& q) { return db_one(db_, q); }
  std::vector<std::string> rows(const std::string& q) { return db_rows(db_, q); }

  vorn::test::SteppedClock clock_;
  auth::test::AuthServer server_;
  // Initialised from server_, so it has to stay declared after it: members are built in the order
  // of declaration.
  core::Db db_ = server_.db();
  auth::test::Caller clerk_;
};

TEST_F(HrRoutes, DepartmentsFormATreeWithUniqueCodesAndARefusedSaveChangesNothing) {
  EXPECT_EQ(post("/api/hr/department/save", "name=總公司&code=HQ"), "ok 部門已儲存");
  // hq clashes with the stored HQ, so codes are compared without regard to case.
  EXPECT_EQ(post("/api/hr/department/save", "name=業務部&code=hq"), "no 部門代碼已存在，請使用不同代碼");
  // The co-approvers 6,5,6 are stored as 6 alone: the repeat is dropped, and 5 is left out because
  // that person is already the manager.
  EXPECT_EQ(post("/api/hr/department/save", "name=業務部&code=S&parent_id=1&manager_user_no=5&approvers=6,5,6"),
            "ok 部門已儲存");
  // The encoded space is trimmed away, which leaves an empty name.
  EXPECT_EQ(post("/api/hr/department/save", "name=%20&code=X"), "no 部門名稱必填");
  EXPECT_EQ(post("/api/hr/department/save", "name=" + std::string(81, 'a')),
            "no 部門名稱最多 80 字，代碼最多 30 字");
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "部";
  // Eighty of these characters are 240 bytes, so the limit counts characters. The 81 letters above
  // were one too many.
  EXPECT_EQ(post("/api/hr/department/save", "name=" + web::percent_encode(eighty)), "ok 部門已儲存");
  // The ids run 1, 2, 3 because the refused saves in between left no row. A department saved
  // without a code gets an empty string, not NULL.
  EXPECT_EQ(rows("SELECT id,code,parent_id,manager_user_no,sort_order FROM hr_departments ORDER BY id"),
            (std::vector<std::string>{"1|HQ|NULL|NULL|0", "2|S|1|5|0", "3||NULL|NULL|0"}));
  EXPECT_EQ(rows("SELECT user_no FROM hr_department_approvers WHERE department_id=2"), (std::vector<std::string>{"6"}));

  // Refused at the co-approver step: name, parent, manager and co-approvers stay as they were.
  EXPECT_EQ(post("/api/hr/department/save", "id=2&name=改名&parent_id=&manager_user_no=7&approvers=8"),
            "no 共同審核人必須是在職人員");
  EXPECT_EQ(one("SELECT name,code,parent_id,manager_user_no FROM hr_departments WHERE id=2"), "業務部|S|1|5");
  EXPECT_EQ(rows("SELECT user_no FROM hr_department_approvers WHERE department_id=2"), (std::vector<std::string>{"6"}));
  EXPECT_EQ(post("/api/hr/department/save", "id=2&name=業務部&manager_user_no=8"), "no 部門主管必須是在職人員");
  // Department 2 already lies under 1, so this would close a ring.
  EXPECT_EQ(post("/api/hr/department/save", "id=1&name=總公司&parent_id=2"), "no 上層部門不能是自己或自己的下層部門");
  EXPECT_EQ(post("/api/hr/department/save", "id=9&name=x"), "no 找不到這個部門，請重新整理");
  // Without the fields the parent, manager and code stay; sent empty they clear.
  EXPECT_EQ(post("/api/hr/department/save", "id=2&name=業務二部"), "ok 部門已儲存");
  EXPECT_EQ(one("SELECT name,code,parent_id,manager_user_no FROM hr_departments WHERE id=2"), "業務二部|S|1|5");
  EXPECT_EQ(post("/api/hr/department/save", "id=2&name=業務二部&parent_id=&manager_user_no=&approvers=&code="),
            "ok 部門已儲存");
  EXPECT_EQ(one("SELECT code,parent_id,manager_user_no FROM hr_departments WHERE id=2"), "|NULL|NULL");
  EXPECT_EQ(one("SELECT COUNT(*) FROM hr_department_approvers"), "0");

  // A move numbers the new siblings from 1; a department created after that goes last.
  EXPECT_EQ(post("/api/hr/department/move", "id=1&parent_id=1&order=1"), "no 上層部門不能是自己或自己的下層部門");
  // The ids in order are numbered as listed, so 3 gets 1 and 2 gets 2, and x is passed over.
  // Department 3 takes its number although it is not under the new parent, and its own parent
  // stays as it was.
  EXPECT_EQ(post("/api/hr/department/move", "id=2&parent_id=1&order=3,2,x"), "ok 已移動");
  EXPECT_EQ(post("/api/hr/department/move", "id=9&parent_id=0&order="), "no 找不到這個部門，請重新整理");
  // The first three departments were saved while no number above 0 existed and got 0. Now the
  // highest is 2, held under another parent, and the new one gets 3. It also has no code, like 2
  // and 3, so an empty code may repeat.
  EXPECT_EQ(post("/api/hr/department/save", "name=新部門"), "ok 部門已儲存");
  EXPECT_EQ(rows("SELECT id,parent_id,sort_order FROM hr_departments ORDER BY id"),
            (std::vector<std::string>{"1|NULL|0", "2|1|2", "3|NULL|1", "4|NULL|3"}));
}

TEST_F(HrRoutes, PositionsAndDeletesRefuseWhatIsStillInUse) {
  EXPECT_EQ(post("/api/hr/position/save", "name=Engineer"), "ok 職務已儲存");
  // Position names, like department codes, are unique regardless of case.
  EXPECT_EQ(post("/api/hr/position/save", "name=engineer"), "no 職務名稱已存在，請使用不同名稱");
  EXPECT_EQ(post("/api/hr/position/save", "name="), "no 職務名稱必填");
  EXPECT_EQ(post("/api/hr/position/save", "id=4&name=x"), "no 找不到這個職務，請重新整理");
  EXPECT_EQ(post("/api/hr/department/save", "name=A"), "ok 部門已儲存");
  EXPECT_EQ(post("/api/hr/department/save", "name=B&parent_id=1"), "ok 部門已儲存");
  EXPECT_EQ(post("/api/hr/assignment/save", "user_no=5&department_id=1&position_id=1&effective_from=2026-01-01"),
            "ok 任職資料已儲存，異動已記錄");
  EXPECT_EQ(post("/api/hr/assignment/save", "user_no=x&department_id=1"), "no 請選擇人員");
  // A department that is not a number is refused, not treated as no department.
  EXPECT_EQ(post("/api/hr/assignment/save", "user_no=5&department_id=z&effective_from=2026-01-01"), "no 編號無效");

  // Department 1 has both a department below it and a member. The lower department is reported
  // first; once that is deleted, the same request is refused because of the member.
  EXPECT_EQ(post("/api/hr/department/delete", "id=1"), "no 底下還有下層，請先移走或刪除下層");
  EXPECT_EQ(post("/api/hr/department/delete", "id=2"), "ok 已刪除");
  EXPECT_EQ(post("/api/hr/department/delete", "id=1"), "no 還有 1 位成員，請先移出成員（或改用停用）");
  EXPECT_EQ(post("/api/hr/position/delete", "id=1"), "no 還有 1 位使用這個職務，請先改掉（或改用停用）");
  EXPECT_EQ(post("/api/hr/department/delete", "id=x"), "no 編號無效");
  EXPECT_EQ(post("/api/hr/position/delete", "id=7"), "no 找不到這個職務，請重新整理");
  // Only department 2 was deleted; the refused requests left department 1 in place.
  EXPECT_EQ(one("SELECT COUNT(*) FROM hr_departments"), "1");
}

TEST_F(HrRoutes, TheOrganizationShowsTheTreeAndTheProfileChecksItsNumber) {
  EXPECT_EQ(post("/api/hr/department/save", "name=A&code=a1&manager_user_no=5"), "ok 部門已儲存");
  EXPECT_EQ(post("/api/hr/position/save", "name=P"), "ok 職務已儲存");
  EXPECT_EQ(post("/api/hr/assignment/save", "user_no=6&department_id=1&position_id=1&effective_from=2026-01-05"),
            "ok 任職資料已儲存，異動已記錄");
  auto org = auth::test::json_of(server_.get("/api/hr/organization?page=1", clerk_.headers(false)));
  EXPECT_EQ(org["departments"][0]["manager_user_no"], 5);
  EXPECT_EQ(org["history"][0]["department"], "A");
  EXPECT_EQ(org["history"][0]["changed_by"], "clerk");
  // Members follow their position numbers, so index 1 is person 6, after person 5.
  EXPECT_EQ(org["members"][1]["department_id"], 1);
  auto profile = auth::test::json_of(server_.get("/api/people/profile?user_no=6", clerk_.headers(false)));
  EXPECT_EQ(profile["assignment"]["effective_from"], "2026-01-05");
  EXPECT_EQ(profile["profile"], nlohmann::json::object());
  auto bad = auth::test::json_of(server_.get("/api/people/profile?user_no=abc", clerk_.headers(false)));
  EXPECT_EQ(bad["msg"], "人員編號無效");
}

// The gate refuses before a route's own check runs: an account without the people word hears the route's own text.
TEST_F(HrRoutes, AnAccountWithoutThePeopleWordHearsEachRoutesOwnText) {
  const auth::test::Caller guard = auth::test::make_caller(db_, "guard", "access,attendance");
  struct Case {
    const char* method;
    const char* target;
    const char* msg;
  };
  // Two different texts, but the same word opens the routes: the clerk of the tests above holds
  // only people and still gets through the organization and assignment routes, whose text speaks
  // of administrators.
  const Case cases[] = {
      {"GET", "/api/people/profile?user_no=6", "需要人員權限"},
      {"GET", "/api/people/format", "需要人員權限"},
      {"GET", "/api/people/export?type=csv", "需要人員權限"},
      {"GET", "/api/people/import/template", "需要人員權限"},
      {"POST", "/api/people/import/convert?name=a.csv", "需要人員權限"},
      {"POST", "/api/people/format/save", "需要人員權限"},
      {"POST", "/api/users/batch-hr", "需要人員權限"},
      {"GET", "/api/hr/organization", "需要管理者權限"},
      {"GET", "/api/people/import/default-usr", "需要管理者權限"},
      {"POST", "/api/hr/assignment/save", "需要管理者權限"},
  };
  for (const Case& c : cases) {
    // Wrapped in a string_view because comparing two char pointers with == would compare
    // addresses, not text. The POST body can stay empty, since the refusal comes before it is
    // looked at.
    const bool post = std::string_view(c.method) == "POST";
    auto r = post ? server_.post(c.target, "", guard.headers(true)) : server_.get(c.target, guard.headers(false));
    EXPECT_EQ(r.status, "403 Forbidden") << c.target;
    EXPECT_EQ(r.body, web::json_ok_msg(false, c.msg)) << c.target;
  }
  // Each refused request leaves one audit row, so the count has to equal the size of the table.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit WHERE action='permission_denied'"), std::to_string(std::size(cases)));
}

TEST_F(HrRoutes, TheAssignmentBatchIsAllOrNothing) {
  EXPECT_EQ(post("/api/hr/department/save", "name=A"), "ok 部門已儲存");
  EXPECT_EQ(post("/api/hr/position/save", "name=P"), "ok 職務已儲存");
  EXPECT_EQ(post("/api/hr/assignment/batch", "user_nos=&department_id=1"), "no 請先選擇人員");
  // The third position holds nobody: the first two stay unchanged.
  EXPECT_EQ(post("/api/hr/assignment/batch", "user_nos=5,6,99&department_id=1"), "no 找不到這位人員，請重新整理");
  // People 5 and 6 exist and could have been changed, but the failure at 99 takes their
  // assignments back as well.
  EXPECT_EQ(one("SELECT COUNT(*) FROM hr_person_assignments"), "0");
  // Position 5 is listed twice and counted once. In the next line nobody changes, which the batch
  // reports as 0 updated, whereas a single assignment with unchanged values is refused.
  EXPECT_EQ(post("/api/hr/assignment/batch", "user_nos=5,6,5&department_id=1"), "ok 已更新 2 位");
  EXPECT_EQ(post("/api/hr/assignment/batch", "user_nos=5,6&department_id=1"), "ok 已更新 0 位");
  // Only the position: each keeps the department.
  EXPECT_EQ(post("/api/hr/assignment/batch", "user_nos=5&position_id=1"), "ok 已更新 1 位");
  // None of the batches sent a date, so the route fills one in, and the expected day relies on the
  // stepped clock from SetUp. Person 6 was given no position and keeps NULL there.
  EXPECT_EQ(rows("SELECT p.user_no,a.department_id,a.position_id,a.effective_from FROM "
                 "hr_person_assignments a JOIN person_identity p ON p.id=a.person_id ORDER BY p.user_no"),
            (std::vector<std::string>{"5|1|1|2026-01-01", "6|1|NULL|2026-01-01"}));
  EXPECT_EQ(one("SELECT changed_by FROM hr_assignment_history ORDER BY id DESC LIMIT 1"), "clerk");
}

}  // namespace
}  // namespace vorn::people
