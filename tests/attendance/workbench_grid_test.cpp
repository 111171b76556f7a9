// The month grid and the workbench configuration on a fixture with published, plan, weekly-roster and closed
// days, paging and the search and department filters, and the departments list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "attendance/workbench_grid.h"
#include "attendance/workbench_resolve.h"
#include "core/json_value.h"
#include "workbench_fixture.h"

namespace vorn::attendance {
namespace {

using nlohmann::json;
using test::make_shift;
using test::work_day;

// The people are chosen so that filters overlap: 12, 120 and 312 share digits, two of them share a
// department, and 312 has neither employee id nor department. Person 12 is on a plan, person 7 on
// the weekly roster alone, and the other two have no schedule.
class WorkbenchGridTest : public test::WorkbenchTest {
 protected:
  void SetUp() override {
    WorkbenchTest::SetUp();
    const Shift day = make_shift("日班", {{480, 1020}});
    plan_ = add_plan(test::weekday_plan("標準", work_day({day})));
    planned_ = add_person(12, "王小明", "E12", "製造部");
    add_person(120, "李大華", "A-12", "製造部");
    add_person(312, "陳一", "", "");
    legacy_ = add_person(7, "林舊", "E7", "業務部");
    assign(planned_, plan_, "2024-01-01");
    // 2024-03-04 is published and has a newer draft; 2024-03-05 has a draft back to the plan.
    publish(planned_, "2024-03-04", write_arrangement_json(Arrangement{"rest", {}, "補休"}));
    // Drafts live in their own table and are written directly. The first differs from the
    // published day of the same date, so a test can tell which of the two a cell shows as in
    // force.
    exec("INSERT INTO attendance_wb_days(person_id,work_date,payload,created_by) VALUES(" + std::to_string(planned_) +
         ",'2024-03-04','" + write_arrangement_json(Arrangement{"holiday", {}, ""}) + "',1),(" +
         std::to_string(planned_) + ",'2024-03-05','{\"inherit\":true}',1)");
    // Person 7 is on a weekly roster working legacy shift 3 on Mondays.
    exec("INSERT INTO attendance_shifts(id,name,start_minute,end_minute,late_grace,early_grace) VALUES"
         "(3,'舊日班',480,1020,0,0),(4,'" + std::string(41, 'x') + "',480,1020,0,0);"
         "INSERT INTO attendance_rosters(id,name) VALUES(1,'週表');"
         "INSERT INTO attendance_roster_days VALUES(1,1,3,'same',NULL);"
         "INSERT INTO attendance_assignments(person_id,roster_id,starts_on,ends_on) VALUES(" +
         std::to_string(legacy_) + ",1,'2024-01-01',NULL)");
    // Closing February alone lets one range starting on 2024-02-29 cross from a closed month into
    // an open one.
    close_month("2024-02");
  }

  // A failed read is recorded as a test failure and gives an empty value. A test that expects an
  // error therefore has to call workbench_grid itself.
  json grid(std::string_view from, std::int64_t days, std::string_view q = "", std::string_view dept = "",
            std::int64_t page = 1) {
    auto r = workbench_grid(db(), from, days, q, dept, page);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : json();
  }
  // Keeps the order of the page, so comparing the result checks sorting as well as filtering.
  static std::vector<std::uint32_t> users(const json& g) {
    std::vector<std::uint32_t> out;
    for (const json& p : g["people"]) out.push_back(p["user_no"].get<std::uint32_t>());
    return out;
  }

  std::int64_t plan_ = 0, planned_ = 0, legacy_ = 0;
};

TEST_F(WorkbenchGridTest, CellsShowWhatIsInForceItsSourceTheDraftAndClosedMonths) {
  // Six days from a leap day: index 0 is 2024-02-29, index 1 is 2024-03-01, index 4 the published
  // 2024-03-04 and index 5 the 2024-03-05 that has only a draft.
  const json g = grid("2024-02-29", 6, "#12");
  // This has to stop the test on failure, because the lines below index the first person.
  ASSERT_EQ(users(g), std::vector<std::uint32_t>{12});
  EXPECT_EQ(g["total"], 1);
  EXPECT_EQ(g["days"], 6);
  EXPECT_EQ(g["from"], "2024-02-29");
  EXPECT_EQ(g["page_size"], 50);
  // The fixture writes its rows directly, and such inserts leave the revision at 0.
  EXPECT_EQ(g["revision"], 0);
  const json& p = g["people"][0];
  EXPECT_EQ(p["emp_id"], "E12");
  EXPECT_EQ(p["department"], "製造部");
  EXPECT_EQ(p["employment_status"], "active");
  EXPECT_EQ(p["person_id"], planned_);
  const json& cells = p["days"];
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0]["date"], "2024-02-29");
  EXPECT_EQ(cells[0]["closed"], true);
  EXPECT_EQ(cells[1]["closed"], false);
  // The source joins the label of the plan's mode and the plan's name.
  EXPECT_EQ(cells[0]["source"], "一般班表 · 標準");
  EXPECT_EQ(cells[0]["arrangement"]["day_type"], "work");
  EXPECT_EQ(cells[0]["legacy"], false);
  // Published with a newer draft: the published day is in force, the draft beside it.
  EXPECT_EQ(cells[4]["arrangement"]["note"], "補休");
  EXPECT_EQ(cells[4]["source"], "個人日期安排");
  EXPECT_EQ(cells[4]["draft"]["day_type"], "holiday");
  // The marker for going back to the plan is passed on as stored, not turned into an arrangement.
  EXPECT_EQ(cells[5]["draft"], json::parse(R"({"inherit":true})"));
  EXPECT_EQ(cells[3]["draft"], nullptr);
  // Members in byte order when written.
  EXPECT_EQ(core::write_value_json(cells[2]),
            R"({"arrangement":{"day_type":"rest","note":"","shifts":[]},"closed":false,"date":"2024-03-02",)"
            R"("draft":null,"legacy":false,"plan_id":)" + std::to_string(plan_) +
                R"(,"source":"一般班表 · 標準"})");

  // 2024-03-04 is a Monday, the one weekday for which the roster has a row.
  const json legacy = grid("2024-03-04", 2, "林舊")["people"][0]["days"];
  EXPECT_EQ(legacy[0]["legacy"], true);
  EXPECT_EQ(legacy[0]["source"], "尚未指派新班表");
  EXPECT_EQ(legacy[0]["arrangement"]["note"], "沿用既有班表");
  EXPECT_EQ(legacy[0]["arrangement"]["shifts"][0]["name"], "舊日班");
  // With neither plan nor roster the arrangement is null, while the source text is the same as for
  // a roster day. The legacy flag is what tells the two apart.
  const json nothing = grid("2024-03-04", 1, "陳一")["people"][0]["days"][0];
  EXPECT_EQ(nothing["arrangement"], nullptr);
  EXPECT_EQ(nothing["legacy"], false);
  EXPECT_EQ(nothing["source"], "尚未指派新班表");
  // The plan of the assignment in force, none without one (also where the weekly roster fills the cell).
  EXPECT_EQ(cells[0]["plan_id"], plan_);
  // The published day replaces the arrangement and the source, but the assignment still holds, so
  // its plan id stays.
  EXPECT_EQ(cells[4]["plan_id"], plan_);
  EXPECT_EQ(legacy[0]["plan_id"], nullptr);
  EXPECT_EQ(nothing["plan_id"], nullptr);

  // One unreadable draft fails the whole read.
  exec("UPDATE attendance_wb_days SET payload='{bad' WHERE work_date='2024-03-05'");
  // The range holds just the broken day. The parser accepts the brace and stops at the letter
  // after it, hence column 2.
  auto broken = workbench_grid(db(), "2024-03-05", 1, "", "", 1);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find(" at line 1 column 2"), std::string::npos);
}

// A search of "#" and digits matches the user number alone. Plain digits match an equal user
// number or part of an employee id: "12" finds 120 through "A-12", while 312 has no employee id to
// match. Search and department must both hold, so "12" within 業務部 finds nobody.
TEST_F(WorkbenchGridTest, SearchDepartmentAndPagingPickThePeople) {
  struct Case {
    const char* q;
    const char* dept;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {"", "", {120, 7, 12, 312}},  // by name in the database's order
      {"#12", "", {12}},
      {"12", "", {120, 12}},  // not 312: the user number must equal it
      {"e1", "", {12}},  // ASCII letters in any case
      {"", "製造部", {120, 12}},
      {"", "未分部門", {312}},
      {"12", "業務部", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(users(grid("2024-03-04", 1, c.q, c.dept)), c.expected) << c.q << c.dept;
  // An empty result still counts as page 1, not page 0.
  EXPECT_EQ(grid("2024-03-04", 1, "nobody")["page"], 1);
  EXPECT_EQ(grid("2024-03-04", 1, "nobody")["total"], 0);
  // People without a department are gathered under 未分部門, which is listed like a real one and can
  // be used as a filter.
  EXPECT_EQ(list_grid_departments(db()).value(), (std::vector<std::string>{"未分部門", "業務部", "製造部"}));

  // Sixty more people make 64 with the four of the fixture. At 50 a page that is two pages, the
  // second holding 14.
  for (std::uint32_t u = 1000; u < 1060; ++u) add_person(u, "員工" + std::to_string(u));
  // A page outside the range is moved to the nearest one that exists: 0 becomes 1 here, and 9
  // becomes 2 below.
  EXPECT_EQ(grid("2024-03-04", 1, "", "", 0)["page"], 1);
  const json last = grid("2024-03-04", 1, "", "", 9);
  EXPECT_EQ(last["page"], 2);
  EXPECT_EQ(last["total"], 64);
  EXPECT_EQ(last["people"].size(), 14u);

  // Zero, a negative count and one day past the limit are all refused with the same text. The 31
  // days at the end are the largest range accepted.
  for (std::int64_t days : {0, 32, -1})
    EXPECT_EQ(workbench_grid(db(), "2024-03-04", days, "", "", 1).error().message, "日期範圍需為 1～31 天") << days;
  // A month of one digit can be read as a date but is not in the canonical form, and such a date
  // gets the range text.
  EXPECT_EQ(workbench_grid(db(), "2024-3-04", 7, "", "", 1).error().message, "日期需介於 2000～2100 年");
  EXPECT_EQ(grid("2024-01-01", 31, "#12")["people"][0]["days"].size(), 31u);
}

TEST_F(WorkbenchGridTest, TheConfigurationListsLatestVersionsThenWeeklyRosterShiftsAndDevices) {
  const std::int64_t newer = add_version("plan", "標準二", write_plan_json(test::weekday_plan("標準二", work_day({make_shift("日班", {{480, 1020}})}))));
  // add_version gave the new plan a family of its own. Moving it into the first plan's family
  // makes it that plan's latest version, so the list shows one plan instead of two.
  exec("UPDATE attendance_wb_versions SET family=" + std::to_string(plan_) + " WHERE id=" + std::to_string(newer));
  const std::int64_t shift = add_version("shift", "夜班", write_shift_json(make_shift("夜班", {{1320, 1800}})));
  // Device b goes in before a, so the expected list shows that the order does not come from
  // insertion. Device c is retired below and has to disappear.
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('b','10.0.0.2:1621',1,'後門'),"
       "('a','10.0.0.1:1621',1,'大門'),('c','10.0.0.3:1621',1,'停用')");
  exec("UPDATE configured_devices SET retired_at='2024-01-01' WHERE device_key='c'");
  const json c = workbench_config(db()).value();
  EXPECT_EQ(c["ok"], true);
  EXPECT_EQ(c["revision"], 0);
  ASSERT_EQ(c["plans"].size(), 1u);
  EXPECT_EQ(c["plans"][0]["id"], newer);
  EXPECT_EQ(c["plans"][0]["family"], plan_);
  EXPECT_EQ(c["plans"][0]["data"]["name"], "標準二");
  ASSERT_EQ(c["shifts"].size(), 2u);  // the version, then weekly-roster shift 3; shift 4's name is too long
  EXPECT_EQ(c["shifts"][0]["id"], shift);
  // Weekly-roster shifts carry their id negated, so 3 becomes -3 and cannot be confused with a
  // version id in the same list. They have no versions and therefore no family.
  EXPECT_EQ(c["shifts"][1]["id"], -3);
  EXPECT_EQ(c["shifts"][1]["family"], nullptr);
  EXPECT_EQ(c["shifts"][1]["legacy"], true);
  // The start and end columns of the old row become a single segment in the form that versions
  // use.
  EXPECT_EQ(c["shifts"][1]["data"]["segments"], json::parse(R"([{"end":1020,"start":480}])"));
  EXPECT_EQ(c["devices"], json::parse(R"([{"key":"a","name":"大門"},{"key":"b","name":"後門"}])"));
  EXPECT_EQ(c["departments"], json::parse(R"(["未分部門","業務部","製造部"])"));
}

}  // namespace
}  // namespace vorn::attendance
