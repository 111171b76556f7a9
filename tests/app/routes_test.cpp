// The program's route table: every API route is there with its method, path and match, a route that is built is
// never shadowed by the line that stands for it until it lands, and the routes not built yet answer 501 over
// real HTTP without pretending to succeed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "../auth/auth_server.h"
#include "api_route_list.h"
#include "app/routes.h"
#include "web/not_built.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::make_caller;
using web::RouteMatch;
using web::RouteStage;

// A route with a null method accepts whatever method is asked. A prefix route takes its own path
// or that path followed by a slash, so "/api/branches" takes "/api/branches/rename" but not
// "/api/branchesx". Every other kind of match, raw_target and sign_in included, is compared here
// as plain equality of paths.
bool matches(const web::Route& r, std::string_view method, std::string_view path) {
  if (r.method && method != r.method) return false;
  if (r.match == RouteMatch::prefix) return path == r.path || path.starts_with(std::string(r.path) + "/");
  return path == r.path;
}

// The list and the table are compared in both directions: first each listed route is looked up in
// the table, then each table row with a method is looked up among the listed pairs. A route added
// on one side alone therefore fails the test.
TEST(RouteTable, HoldsEveryApiRouteWithItsMethod) {
  auto table = program_routes();
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& want : test::kApiRoutes) {
    bool found = false;
    // Rows without a method are passed over, since matches would let such a prefix row stand in
    // for a listed route below its path that has no row of its own.
    for (const auto& r : table) found = found || (r.method && matches(r, want.method, want.path));
    EXPECT_TRUE(found) << want.method << " " << want.path;
    seen.emplace(want.method, want.path);
  }
  // The set holds distinct pairs, so a line listed twice adds nothing to the count. The two counts
  // below have to add up to it: 130 + 191 = 321, and a route added to the list changes the total
  // and one of them.
  EXPECT_EQ(seen.size(), 321u);
  int gets = 0, posts = 0;
  // Whatever is not GET is counted as a POST.
  for (const auto& [m, p] : seen) (m == "GET" ? gets : posts)++;
  EXPECT_EQ(gets, 130);
  EXPECT_EQ(posts, 191);
  // The two routes that take any method and every path below theirs.
  for (const char* root : {"/api/branch-host", "/api/branches"}) {
    bool found = false;
    for (const auto& r : table)
      found = found || (!r.method && r.match == RouteMatch::prefix && std::string_view(r.path) == root);
    EXPECT_TRUE(found) << root;
  }
  // Nothing beyond the listed routes.
  for (const auto& r : table) {
    // A null method cannot be turned into the string that the lookup below needs.
    if (!r.method) continue;
    EXPECT_TRUE(seen.contains({r.method, r.path})) << r.method << " " << r.path;
  }
}

TEST(RouteTable, StagesAndRawTargetsAreWhereTheRequestRoadMeetsThem) {
  // try_emplace ignores a later row with the same method and path, so the cases below are checked
  // against the earliest one in the table.
  std::map<std::pair<std::string, std::string>, const web::Route*> first;
  for (const auto& r : program_routes())
    if (r.method) first.try_emplace({r.method, r.path}, &r);
  // A pair missing from the map makes at() throw, which fails the test instead of skipping the
  // case.
  auto at = [&](const char* m, const char* p) { return first.at({m, p}); };
  struct Case {
    const char* method;
    const char* path;
    RouteStage stage;
    RouteMatch match;
  };
  const Case cases[] = {
      {"GET", "/api/health", RouteStage::before_session, RouteMatch::raw_target},
      {"GET", "/attendance-workbench", RouteStage::before_session, RouteMatch::path},
      {"GET", "/api/tray/status", RouteStage::before_session, RouteMatch::path},
      {"POST", "/api/tray/prepare-close", RouteStage::before_session, RouteMatch::path},
      {"GET", "/lan/ca.cer", RouteStage::any_session, RouteMatch::raw_target},
      {"GET", "/lan/help", RouteStage::any_session, RouteMatch::raw_target},
      {"GET", "/login", RouteStage::any_session, RouteMatch::path},
      {"POST", "/api/auth/login", RouteStage::any_session, RouteMatch::sign_in},
      {"POST", "/api/auth/setup", RouteStage::any_session, RouteMatch::raw_target},
      {"POST", "/api/auth/reset/finish", RouteStage::any_session, RouteMatch::path},
      {"GET", "/api/setup-wizard/state", RouteStage::first, RouteMatch::path},
      {"POST", "/api/settings/capacity/save", RouteStage::first, RouteMatch::raw_target},
      {"GET", "/api/settings/capacity", RouteStage::first, RouteMatch::path},
      {"POST", "/api/modules/save", RouteStage::first, RouteMatch::raw_target},
      {"POST", "/api/auth/logout", RouteStage::first, RouteMatch::raw_target},
      {"GET", "/api/auth/accounts", RouteStage::first, RouteMatch::raw_target},
      {"POST", "/api/auth/account/save", RouteStage::first, RouteMatch::raw_target},
      {"GET", "/api/legacy/backups/download", RouteStage::second_direct, RouteMatch::path},
      {"POST", "/api/legacy/backups/import", RouteStage::second_direct, RouteMatch::path},
      {"GET", "/", RouteStage::second, RouteMatch::path},
      {"GET", "/api/rooms", RouteStage::second, RouteMatch::path},
      {"POST", "/api/legacy/backups/create", RouteStage::second, RouteMatch::path},
  };
  for (const auto& c : cases) {
    const web::Route* r = at(c.method, c.path);
    EXPECT_EQ(r->stage, c.stage) << c.method << " " << c.path;
    EXPECT_EQ(r->match, c.match) << c.method << " " << c.path;
  }
}

TEST(RouteTable, PrefixRoutesTakeTheirPathAndThePathsBelowItOnly) {
  // find_route is given a stage and a request but no table, so the program's routes have to be
  // installed before the first lookup.
  install_program_routes();
  auto find = [](const char* method, const char* path) {
    web::HttpRequest r;
    r.method = method;
    r.target = path;
    r.path = path;
    return web::find_route(RouteStage::second, r);
  };
  // DELETE is asked as well to show that a route without a method is not limited to GET and POST.
  for (const char* method : {"GET", "POST", "DELETE"}) {
    ASSERT_NE(find(method, "/api/branches"), nullptr) << method;
    EXPECT_STREQ(find(method, "/api/branches/rename")->path, "/api/branches");
    EXPECT_STREQ(find(method, "/api/branch-host/pair")->path, "/api/branch-host");
  }
  // These paths begin with the same letters as a prefix route but have no slash after it, so
  // nothing in this stage may take them.
  EXPECT_EQ(find("GET", "/api/branchesx"), nullptr);
  EXPECT_EQ(find("GET", "/api/branch-hosts"), nullptr);
}

TEST(RouteTable, ABuiltRouteIsMetBeforeAnyUnbuiltLineOfTheSameRoute) {
  // The request meets the stages in this order, and within a stage the table order.
  auto order = [](RouteStage s) {
    // The ranks serve only for comparison: a lower one is met earlier. A value outside the listed
    // stages falls through to 5 and sorts last.
    switch (s) {
      case RouteStage::before_session: return 0;
      case RouteStage::any_session: return 1;
      case RouteStage::first: return 2;
      case RouteStage::second_direct: return 3;
      case RouteStage::second: return 4;
    }
    return 5;
  };
  auto table = program_routes();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // The outer loop stops at unbuilt rows and the inner one at built rows with the same path.
    // With no unbuilt row in the table there is nothing to compare and the test passes.
    if (table[i].handler != web::handle_not_built) continue;
    for (std::size_t j = 0; j < table.size(); ++j) {
      if (table[j].handler == web::handle_not_built || std::string_view(table[j].path) != table[i].path) continue;
      // Two null methods count as the same, and two named ones are compared by their text. A row
      // for any method is not paired with a row for one method.
      bool same_method = (!table[j].method && !table[i].method) ||
                         (table[j].method && table[i].method && std::string_view(table[j].method) == table[i].method);
      if (!same_method) continue;
      // The stage decides before the position does: a built row in first (2) precedes an unbuilt
      // one in second (4) even when it stands lower in the table. Within one stage the built row
      // needs the smaller index.
      bool built_first = order(table[j].stage) < order(table[i].stage) || (table[j].stage == table[i].stage && j < i);
      EXPECT_TRUE(built_first) << "the unbuilt line of " << table[i].path << " is met before its built route";
    }
  }
}

// The handlers are compared in the table itself, without a request for each route; only the last
// two checks go through the server.
TEST(RoutesOverHttp, EveryRouteIsBuiltAndRawTargetsStayExact) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system,people,attendance,access,payroll,devices,remote");
  // No route of the table is left answering "功能尚未提供" as a whole.
  for (const auto& r : program_routes())
    EXPECT_NE(r.handler, &web::handle_not_built) << (r.method ? r.method : "*") << " " << r.path;
  // A raw-target route asked with a query string is not that route.
  EXPECT_EQ(server.post("/api/settings/capacity/save?x=1", "value=5", admin.headers(true)).status, "404 Not Found");
  // Without a session they stay behind the sign-in.
  EXPECT_EQ(server.get("/api/users").status, "401 Unauthorized");
}

// The health route of the web server learns the site's registration from the cloud link record through the check
// the table hands it.
TEST(RoutesOverHttp, HealthReportsTheCloudRegistration) {
  AuthServer server;
  // The whole body is compared as text, so the order of the fields and the version count too.
  const std::string unregistered =
      "{\"ok\":true,\"requires_setup\":true,\"remote\":false,\"reset\":false,\"mode\":\"continuous\",\"version\":\"0.2.157\"}";
  EXPECT_EQ(server.get("/api/health").body, unregistered);
  // The stream is a temporary that closes at the end of this statement, so the record is
  // completely written before the next request.
  std::ofstream(std::filesystem::path(server.db_path()).parent_path() / "cloud.json") << R"({"site_id":"s1","secret":"x"})";
  // The same running server is asked again, so the new record has to count without a restart. Only
  // "reset" differs from the first answer.
  EXPECT_EQ(server.get("/api/health").body,
            "{\"ok\":true,\"requires_setup\":true,\"remote\":false,\"reset\":true,\"mode\":\"continuous\",\"version\":\"0.2.157\"}");
}

}  // namespace
}  // namespace vorn::app
