// The people list options read from a request, and the list export: its columns per usage scenario, the text of
// every cell and the directory CSV route with its audit row (the workbook opened by LibreOffice is
// people_export_libreoffice_test.cpp).
#include "people/people_export.h"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "people/hr.h"
#include "people/people_routes.h"
#include "people_export_fixture.h"
#include "web/reply.h"

namespace vorn::people {
namespace {

using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

TEST_F(PeopleExport, TheListOptionsReadFromTheRequest) {
  struct Case {
    web::FormFields f;
    std::string departments;
    bool desc;
  };
  const std::vector<Case> cases = {
      {{{"dept", "abc"}}, "", false},
      {{{"dept", "0"}, {"desc", "true"}}, "", false},
      {{{"dept", " 5 "}, {"depts", ""}, {"desc", "1"}}, "5", true},
      {{{"dept", "5"}, {"depts", "0"}}, "0", false},
      {{{"depts", "3,4"}}, "3,4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_people_filter(c.f).department_list(), c.departments);
    EXPECT_EQ(parse_people_sort(c.f, true).descending, c.desc);
  }
  const auto f = parse_people_filter({{"from", "x"}, {"to", "9"}});
  EXPECT_EQ(f.from, 0u);
  EXPECT_EQ(f.to, 9u);
  EXPECT_EQ(f.employment, "all");

  // Over the page route: depts empty with dept=5 lists department 5; depts=0 the people without one.
  grant({"people", "access"});
  auto page = [&](const std::string& q) {
    std::vector<int> out;
    const json doc = json::parse(call(handle_users_page, "GET", "/api/users/page?" + q).body);
    for (const auto& u : doc["users"]) out.push_back(u["user_no"]);
    return out;
  };
  EXPECT_EQ(page("dept=5&depts="), std::vector<int>{1});
  EXPECT_EQ(page("depts=0"), (std::vector<int>{2, 3}));
  EXPECT_EQ(page("dept=abc&sort=name&desc=1"), (std::vector<int>{3, 2, 1}));
}

TEST_F(PeopleExport, ColumnsHeadersAndCells) {
  // Without employment only active people; the seven default columns.
  EXPECT_EQ(columns({}), (Rows{{"用戶位置", "姓名", "工號", "部門", "卡號", "通行", "提醒"},
                               {"1", "王", "E1", "A棟", "1:00001", "可通行", ""}}));
  EXPECT_EQ(columns({{"employment", "all"}, {"cols", "name,name,position,bogus"}}),
            (Rows{{"姓名", "用戶位置"}, {"王", "1"}, {"李", "2"}, {"陳", "3"}}));
  EXPECT_EQ(columns({{"employment", "all"}, {"cols", "position,department,card,access,reminder,title,lift,start,alias"}},
                    "lodging"),
            (Rows{{"用戶位置", "房號", "卡號", "通行", "提醒", "身分", "樓層", "到職日", "別名"},
                  {"1", "A棟", "1:00001", "可通行", "", "經理", "1F 2F", "2024-01-02", "小王"},
                  {"2", "", "", "不可通行", "已退房", "", "", "", ""},
                  {"3", "", "", "尚未設定", "待退房", "", "", "", ""}}));
  EXPECT_EQ(columns({{"employment", "inactive"}, {"cols", "emp_id,department,reminder,title"}}, "community"),
            (Rows{{"編號", "戶別", "提醒", "身分"}, {"E2", "", "已遷出", ""}}));
  EXPECT_EQ(columns({{"employment", "nobody"}}).size(), 1u);
}

TEST_F(PeopleExport, RemindersOfSyncShowOnlyWithTheAccessRight) {
  // Person 1 is allowed at a controller and was never written there: pending, reminder 2.
  exec("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES('a:1@1','a:1',1,'門','E')");
  EXPECT_EQ(columns({{"cols", "reminder"}}, "company", true), (Rows{{"提醒"}, {"待同步"}}));
  EXPECT_EQ(columns({{"cols", "reminder"}}, "company", false), (Rows{{"提醒"}, {""}}));
}

TEST_F(PeopleExport, TheDirectoryCsvRouteAndItsAudit) {
  auto reply = call(handle_people_export, "GET", "/api/people/export?type=directory&format=csv&employment=all&from=2");
  ASSERT_EQ(reply.status, "200 OK");
  json doc = json::parse(reply.body);
  EXPECT_TRUE(reply.body.starts_with(R"({"count":2,"name":"人員名單-)")) << reply.body;
  EXPECT_TRUE(doc["name"].get<std::string>().ends_with(".csv"));
  EXPECT_EQ(doc["name"].get<std::string>().size(), std::string("人員名單-20260101.csv").size());
  EXPECT_EQ(doc["rows"].size(), 3u);  // from=2 bounds the list
  ASSERT_EQ(audit_.size(), 1u);
  EXPECT_EQ(audit_[0].action + "|" + audit_[0].target + "|" + audit_[0].outcome, "people_export|1-65535|directory_csv 2");

  grant({"access"});
  auto refused = call(handle_people_export, "GET", "/api/people/export?type=directory");
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"需要人員權限"})");
}

}  // namespace
}  // namespace vorn::people
