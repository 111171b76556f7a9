// The batch changes of the people list over loopback HTTP: access and employment, each all or nothing, and the
// employment history list.
#include "people/batch_changes.h"

#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/stepped_clock.h"

namespace vorn::people {
namespace {

using vorn::test::db_one;
using vorn::test::db_rows;

// Members are built in declaration order, and db_ is taken from server_, so server_ must stay
// above it. clock_ stands first and so outlives the server and both handles.
class BatchChanges : public ::testing::Test {
 protected:
  // The clock goes in before the first row is written. People 1 and 2 are active with mode 1,
  // person 3 is inactive with mode 0, all in group 7; positions 4 and 9 stay empty for the tests
  // that need a missing person.
  void SetUp() override {
    platform::set_clock(&clock_);
    clerk_ = auth::test::make_caller(db_, "clerk", "people,access");
    exec("INSERT INTO access_groups(id,name) VALUES(7,'大門')");
    for (auto [n, status] : std::vector<std::pair<int, const char*>>{{1, "active"}, {2, "active"}, {3, "inactive"}}) {
      exec("INSERT INTO users(user_no,name,employment_status) VALUES(" + std::to_string(n) + ",'p','" + status + "')");
      exec("INSERT INTO person_identity(user_no) VALUES(" + std::to_string(n) + ")");
      // A person who has left holds mode 0, as the server keeps it.
      exec("INSERT INTO user_access(user_no,mode,zone,group_id) VALUES(" + std::to_string(n) + "," +
           (std::string(status) == "inactive" ? "0" : "1") + ",0,7)");
    }
  }
  // The platform holds a bare pointer to clock_, which dies with the fixture, so the pointer is
  // dropped here first.
  void TearDown() override { platform::set_clock(nullptr); }
  // A failed ASSERT returns from this helper alone; the test that called it runs on.
  void exec(const std::string& sql) { ASSERT_TRUE(db_.exec(sql)) << sql; }
  // Folds a reply into one comparable line such as "200 ok message". The refusals in these tests
  // also come with status 200, so the ok flag tells them apart; a reply without that flag reads as
  // "no".
  std::string post(const std::string& path, const std::string& body) {
    auto r = server_.post(path, body, clerk_.headers(true));
    auto doc = auth::test::json_of(r);
    return r.status.substr(0, 3) + (doc.value("ok", false) ? " ok " : " no ") + doc.value("msg", std::string());
  }
  std::vector<std::string> rows(const std::string& q) { return db_rows(db_, q); }

  vorn::test::SteppedClock clock_;
  auth::test::AuthServer server_;
  core::Db db_ = server_.db();
  auth::test::Caller clerk_;
};

TEST_F(BatchChanges, AccessChangesEveryoneOrNobody) {
  // The encoded "1, 2" has a space and fails on format, while a lone comma is well formed but
  // names nobody, so it fails on the count. 2031 is no leap year, hence the refused 29 February.
  // The last two rows are sound in form and fail against the database.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"mode=1", "沒有選取人員"},
      {"user_nos=1%2C%202&mode=1", "人員位置格式錯誤"},
      {"user_nos=,&mode=1", "請選取 1 到 65,535 位人員"},
      {"user_nos=1&mode=4", "通行狀態無效"},
      {"user_nos=1&zone=64", "通行時段須為 0 到 63"},
      {"user_nos=1&group=0", "門組無效"},
      {"user_nos=1&expire=2031-02-29", "期限日期格式須為 YYYY-MM-DD"},
      {"user_nos=1", "請選擇要變更的通行設定"},
      {"user_nos=1&group=99", "門組不存在，尚未修改任何人員"},
      {"user_nos=1,2,9&mode=2", "位置 #9 已不存在；整批未修改"},
  };
  // The whole table is kept and compared after the loop. In the last refusal people 1 and 2 exist
  // and 9 does not, so a batch that saved as it went would show here.
  const auto before = rows("SELECT * FROM user_access ORDER BY user_no");
  for (const auto& [body, msg] : refusals) EXPECT_EQ(post("/api/users/batch-access", body), "200 no " + msg) << body;
  EXPECT_EQ(rows("SELECT * FROM user_access ORDER BY user_no"), before);

  // The person who has left gets mode 0 whatever was asked; the expiry is stored as year mod 100.
  EXPECT_EQ(post("/api/users/batch-access", "user_nos=1,,2,3&mode=3&expire=2030-12-31"),
            "200 ok 已一次儲存 3 位人員的通行設定；卡機尚未變更。需要寫入設備時，請再按「套用至卡機」。");
  // The empty entry in "1,,2,3" is skipped, so three people are counted. Person 3 keeps mode 0 but
  // still takes the expiry.
  EXPECT_EQ(rows("SELECT user_no,mode,expire_enable,expire_y,expire_m,expire_d FROM user_access ORDER BY user_no"),
            (std::vector<std::string>{"1|3|1|30|12|31", "2|3|1|30|12|31", "3|0|1|30|12|31"}));
  // The audit target is the number of people changed, not their positions.
  EXPECT_EQ(db_one(db_, "SELECT target,outcome FROM auth_audit WHERE action='users_batch_access_save'"), "3|ok");

  // A person without an access row needs mode, group and zone together.
  exec("INSERT INTO users(user_no,name) VALUES(4,'new')");
  // Person 4 has no access row to fall back on. The missing group is reported here; with mode and
  // group sent, the next call still fails for lack of a zone.
  EXPECT_EQ(post("/api/users/batch-access", "user_nos=1,4&expire=none"),
            "200 no 位置 #4 尚未設定有效門組；請選擇門組後再套用，整批未修改");
  EXPECT_EQ(post("/api/users/batch-access", "user_nos=1,4&mode=1&group=7"),
            "200 no 位置 #4 尚無通行設定；首次設定請同時選擇通行狀態、門組與時段，整批未修改");
  EXPECT_EQ(post("/api/users/batch-access", "user_nos=1,4&mode=1&group=7&zone=0&expire=none"),
            "200 ok 已一次儲存 2 位人員的通行設定；卡機尚未變更。需要寫入設備時，請再按「套用至卡機」。");
  // Person 1 was in both refused batches too, yet the values seen here come from the third: mode 3
  // became 1, and expire=none switched off the expiry set earlier.
  EXPECT_EQ(rows("SELECT user_no,mode,group_id,expire_enable FROM user_access WHERE user_no IN (1,4) ORDER BY 1"),
            (std::vector<std::string>{"1|1|7|0", "4|1|7|0"}));
}

TEST_F(BatchChanges, EmploymentChangesEveryoneOrNobodyAndRecordsRealChangesOnly) {
  exec("INSERT INTO hr_departments(id,name) VALUES(1,'業務')");
  exec("INSERT INTO hr_positions(id,name) VALUES(1,'專員')");
  // "keep" leaves a field alone, so a form with nothing else asks for no change, while an empty
  // department_id means clear it. 2025-1-31 fails for its one-digit month; 2025-02-30 has the
  // right shape but is no real day.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"user_nos=1&department_id=x", "部門或職稱無效"},
      {"user_nos=1&employment_status=gone", "任職狀態無效"},
      {"user_nos=1&employment_status=inactive&employment_end=2025-1-31", "待離職或已離職需要離職生效日（YYYY-MM-DD）"},
      {"user_nos=1&department_id=keep", "請選擇要變更的項目"},
      {"department_id=1", "請選取 1 到 65,535 位人員"},
      {"user_nos=1,9&department_id=1", "位置 #9 已不存在；整批未修改"},
      {"user_nos=1&department_id=", "位置 #1：部門與職稱不能同時清空；整批未修改"},
      {"user_nos=2&department_id=1&assign_from=2025-02-30", "位置 #2：生效日期格式無效；整批未修改"},
  };
  // Person 1 starts with a department and no position, so clearing the department in the loop
  // would leave neither, which is the refusal expected there.
  exec("INSERT INTO hr_person_assignments(person_id,department_id,effective_from) "
       "SELECT id,1,'2024-01-01' FROM person_identity WHERE user_no=1");
  for (const auto& [body, msg] : refusals) EXPECT_EQ(post("/api/users/batch-hr", body), "200 no " + msg) << body;
  EXPECT_EQ(db_one(db_, "SELECT COUNT(*) FROM hr_assignment_history"), "0");

  // Person 1 is already in department 1, so for them the status is what changes; person 2 gets a
  // first assignment.
  EXPECT_EQ(post("/api/users/batch-hr", "user_nos=1,2&department_id=1&employment_status=inactive&"
                                        "employment_end=2025-01-31&assign_from=2025-01-01"),
            "200 ok 已一次儲存 2 位人員；卡機尚未變更。");
  // The form named no access field, yet both modes went from 1 to 0: leaving takes the passage
  // away in the same save.
  EXPECT_EQ(rows("SELECT u.user_no,u.employment_status,u.employment_end,a.mode FROM users u JOIN user_access a "
                 "USING(user_no) WHERE user_no<3 ORDER BY 1"),
            (std::vector<std::string>{"1|inactive|2025-01-31|0", "2|inactive|2025-01-31|0"}));
  // Back to active: the end date clears; person 3 was inactive without an end date, so both differ.
  EXPECT_EQ(post("/api/users/batch-hr", "user_nos=1,3&employment_status=active&position_id=1"),
            "200 ok 已一次儲存 2 位人員；卡機尚未變更。");
  EXPECT_EQ(rows("SELECT user_no,old_status,new_status,COALESCE(new_end,'-'),changed_by FROM employment_history "
                 "ORDER BY id"),
            (std::vector<std::string>{"1|active|inactive|2025-01-31|clerk", "2|active|inactive|2025-01-31|clerk",
                                      "1|inactive|active|-|clerk", "3|inactive|active|-|clerk"}));
  // A field that is not sent stays as it was: person 1 keeps department 1 when the position is
  // added. Person 3 had no assignment and gets one without a department, and person 2 was not in
  // the second batch.
  EXPECT_EQ(rows("SELECT p.user_no,a.department_id,a.position_id FROM hr_person_assignments a JOIN person_identity p "
                 "ON p.id=a.person_id ORDER BY 1"),
            (std::vector<std::string>{"1|1|1", "2|1|NULL", "3|NULL|1"}));

  // The list is newest first, so the return to active is at index 0 although it was saved last.
  auto history = auth::test::json_of(server_.get("/api/user/employment-history?user_no=1", clerk_.headers(false)));
  ASSERT_EQ(history["history"].size(), 2u) << history.dump();
  EXPECT_EQ(history["history"][0]["new_status"], "active");
  EXPECT_EQ(history["history"][0]["actor"], "clerk");
  EXPECT_EQ(server_.get("/api/user/employment-history?user_no=x", clerk_.headers(false)).body,
            "{\"ok\":false,\"history\":[]}");
  // A well-formed position that nobody holds is an empty list with ok true; text that is no number
  // gives ok false.
  EXPECT_EQ(server_.get("/api/user/employment-history?user_no=2000", clerk_.headers(false)).body,
            "{\"ok\":true,\"history\":[]}");
}

}  // namespace
}  // namespace vorn::people
