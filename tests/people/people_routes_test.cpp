/*
 * Calls the people list, page and selection routes with 150 seeded people and checks how the query
 * string is read and which right opens what.
 */
#include "people/people_routes.h"

#include <nlohmann/json.hpp>

#include "devices/route_fixture.h"
#include "people/people_rows.h"

namespace vorn::people {
namespace {

using nlohmann::json;

class PeopleRoutes : public test::RouteFixture {
 protected:
  void SetUp() override {
    RouteFixture::SetUp();
    // The PIN equals the position, so nobody has PIN 0, and 150 people make one full page of 100
    // and one of 50.
    for (std::uint32_t n = 1; n <= 150; ++n)
      ASSERT_TRUE(insert_person(db(), {n, n, "", "", "人" + std::to_string(n), "", static_cast<std::uint16_t>(n), 0, 0}));
  }
};

TEST_F(PeopleRoutes, ThePageShowsPinsOnlyWithThePeopleRight) {
  grant({"access"});
  // The q value is 人 percent-encoded; it occurs in each seeded name, so the total stays 150.
  json page = json::parse(call(handle_users_page, "GET", "/api/users/page?page=2&q=%E4%BA%BA&sort=name&desc=1").body);
  EXPECT_EQ(page["total"], 150);
  EXPECT_EQ(page["page"], 2);
  EXPECT_EQ(page["pages"], 2);
  EXPECT_EQ(page["users"].size(), 50u);
  // Without the people right the PIN itself is null, but has_pin still tells that one is set.
  EXPECT_TRUE(page["users"][0]["pin"].is_null());
  EXPECT_TRUE(page["users"][0]["has_pin"].get<bool>());

  grant({"people"});
  // A page that is no number, like the 0 below, reads as page 1.
  page = json::parse(call(handle_users_page, "GET", "/api/users/page?page=abc").body);
  EXPECT_EQ(page["page"], 1);
  EXPECT_EQ(page["users"].size(), 100u);
  EXPECT_EQ(page["users"][0]["pin"], 1);
  EXPECT_EQ(json::parse(call(handle_users_page, "GET", "/api/users/page?page=0").body)["page"], 1);

  json all = json::parse(call(handle_users, "GET", "/api/users").body);
  EXPECT_EQ(all.size(), 150u);
  EXPECT_EQ(all[149]["pin"], 150);
}

TEST_F(PeopleRoutes, SelectionNeedsThePeopleOrTheAccessRight) {
  grant({"devices"});
  auto refused = call(handle_users_selection_route, "GET", "/api/users/selection");
  EXPECT_EQ(refused.status, "403 Forbidden");
  EXPECT_EQ(refused.body, "{\"ok\":false,\"msg\":\"需要管理者權限\"}");
  grant({"access"});
  // The encoded space before 10 is ignored, and the empty depts filters nothing.
  auto chosen = call(handle_users_selection_route, "GET", "/api/users/selection?from=%2010&to=12&depts=");
  EXPECT_EQ(chosen.status, "200 OK");
  EXPECT_EQ(chosen.body, "{\"ok\":true,\"total\":3,\"user_nos\":[10,11,12]}");
}

}  // namespace
}  // namespace vorn::people
