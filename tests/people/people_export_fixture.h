/*
 * Seeds three people on RouteFixture's database and turns a set of form fields into the exported
 * table of strings, header row first, so a test can compare a whole sheet in one assertion.
 */
#pragma once
// The people list export on a fresh database with three people, a department and a position.
#include <string>
#include <string_view>
#include <vector>

#include "devices/route_fixture.h"
#include "people/hr.h"
#include "people/people_export.h"
#include "web/router.h"

namespace vorn::people {

class PeopleExport : public test::RouteFixture {
 protected:
  using Rows = std::vector<std::vector<std::string>>;

  void SetUp() override {
    RouteFixture::SetUp();
    grant({"people"});
    // Person 2 has card tag 0 beside the text '0:0' and exports with an empty card; person 3 has
    // no user_access row and so shows as 尚未設定.
    exec("INSERT INTO hr_departments(id,name) VALUES(5,'A棟');"
         "INSERT INTO hr_positions(id,name) VALUES(2,'經理');"
         "INSERT INTO users(user_no,card_tag,card_display,emp_id,name,alias,lift_floors,employment_status,"
         "employment_start,employment_end) VALUES"
         "(1,65537,'1:00001','E1','王','小王','1F,,2F','active','2024-01-02',NULL),"
         "(2,0,'0:0','E2','李','','','inactive','',  '2025-01-01'),"
         "(3,0,'','E3','陳','','','leave_pending','','2027-01-01');"
         "INSERT INTO person_identity(user_no) VALUES(1),(2),(3);"
         "INSERT INTO user_access(user_no,mode,zone,group_id) VALUES"
         "(1,1,0,(SELECT id FROM access_groups WHERE builtin='all')),(2,0,0,(SELECT id FROM access_groups WHERE "
         "builtin='all'))");
    // Refers to department 5 and position 2, so it must follow the inserts above.
    ASSERT_TRUE(change_hr_assignment(db(), 1, 5, 2, "2024-01-02", "t"));
  }
  // A failed export is reported and becomes an empty table, which differs from a list without
  // people: that one still has its header row.
  Rows columns(const web::FormFields& f, std::string_view scenario = "company", bool access = false) {
    auto rows = people_export_columns(db(), f, access, scenario);
    EXPECT_TRUE(rows) << rows.error().message;
    return rows ? *rows : Rows{};
  }
};

}  // namespace vorn::people
