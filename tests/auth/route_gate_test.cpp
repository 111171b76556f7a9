// The route gate: the fixed tables and one table of (caller, method, target) decisions.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "auth/route_gate.h"
#include "web/permissions.h"

namespace vorn::auth {
namespace {

// The sizes are pinned on purpose: adding or removing a route in one of these tables must be
// matched by a new number here, so access can't widen unnoticed.
TEST(RouteGate, TablesHaveTheirFixedSizesAndNoDuplicates) {
  std::map<std::string, std::size_t> sizes{{"system", 77}, {"people", 50},  {"attendance", 53}, {"access", 95},
                                           {"devices", 36}, {"remote", 4}, {"payroll", 16}};
  for (const auto& [word, size] : sizes) {
    auto routes = word_routes(word);
    EXPECT_EQ(routes.size(), size) << word;
    std::set<std::pair<std::string_view, std::string_view>> unique;
    // The key is method and path together, so GET and POST on one path are two routes. A set as
    // large as the table proves there are no repeats within one word; nothing here forbids two
    // words from sharing a route.
    for (const RouteKey& r : routes) unique.insert({r.method, r.path});
    EXPECT_EQ(unique.size(), size) << word;
  }
  // "log" has a deniable key, log.all, but is not a module word, so it opens no table. The end of
  // this test finds that key with an empty module.
  EXPECT_TRUE(word_routes("log").empty());
  EXPECT_EQ(people_with_attendance_routes().size(), 4u);

  auto items = item_routes();
  ASSERT_EQ(items.size(), 26u);
  EXPECT_EQ(items.front().item, "people.list");
  EXPECT_EQ(items.front().routes.size(), 13u);
  EXPECT_EQ(items.back().item, "system.migration");
  EXPECT_EQ(items.back().routes.size(), 10u);
  // Every closing item is one of the deniable keys, with the same module word, in the same order.
  auto keys = web::denied_item_table();
  ASSERT_EQ(keys.size(), 29u);
  std::size_t at = 0;
  // Both lists are walked once, and the position in keys moves forward but not back. Keys without
  // routes, such as log.all at the front, are skipped. An item that is missing from the keys or
  // out of order runs the position to the end and stops at the ASSERT, which names it.
  for (const ItemRoutes& item : items) {
    while (at < keys.size() && keys[at].key != item.item) ++at;
    ASSERT_LT(at, keys.size()) << item.item;
    EXPECT_EQ(keys[at].module, item.module);
  }
  EXPECT_EQ(keys.front().key, "log.all");
  EXPECT_EQ(keys.front().module, "");
}

// Builds a session in memory, so the gate is tested without a database. The positive id stands for
// an ordinary account. With no words and the default role the result is a plain viewer, which the
// shapes below turn into an employee or a manager by setting one more field.
web::WebSession caller(std::vector<std::string> words, std::string role = "viewer") {
  web::WebSession s;
  s.username = std::string("u");
  s.role = std::move(role);
  s.permissions = std::move(words);
  s.id = 7;
  return s;
}

TEST(RouteGate, DecidesByCallerMethodAndPath) {
  std::map<std::string, web::WebSession> shapes;
  shapes["admin"] = caller({"system", "people", "attendance", "access", "payroll", "devices", "remote"}, "admin");
  // Copied after admin is filled in, so this caller holds all the words. Its refusals can then
  // come from the flag alone and not from a missing permission.
  shapes["must_change"] = shapes["admin"];
  shapes["must_change"].must_change_password = true;
  shapes["employee"] = caller({});
  shapes["employee"].person_user_no = 12;
  shapes["manager"] = caller({});
  shapes["manager"].is_manager = true;
  shapes["viewer"] = caller({});
  shapes["restricted"] = caller({}, "restricted");
  shapes["access_no_sync"] = caller({"access"});
  shapes["access_no_sync"].denied = {"access.sync"};
  shapes["people_attendance"] = caller({"attendance", "people"});
  shapes["people"] = caller({"people"});
  shapes["people_access_no_list"] = caller({"access", "people"});
  shapes["people_access_no_list"].denied = {"people.list"};
  shapes["system_no_audit"] = caller({"system"}, "admin");
  // The word stays and one item is taken away. That makes it visible that a denied item closes
  // routes which the word would otherwise open.
  shapes["system_no_audit"].denied = {"system.audit"};
  shapes["linked_access"] = caller({"access"});
  shapes["linked_access"].person_user_no = 3;
  shapes["support"] = shapes["admin"];
  // Support sessions carry a negative id, unlike accounts. The shape shows that the gate decides
  // by the words and does not trip over the id or the kind.
  shapes["support"].id = -4;
  shapes["support"].kind = web::SessionKind::support;

  // The target is what a request would carry, so it may have a query. "/api/auth/audit?limit=5"
  // must be decided like "/api/auth/audit".
  struct Case {
    const char* shape;
    const char* method;
    const char* target;
    bool allowed;
  };
  // A route that no table lists is refused even to admin, and the method counts: logout passes as
  // POST but not as GET. Viewer and restricted both have no words, yet the viewer may read
  // /api/access/log and restricted may not. Being linked to a person adds to the words and does
  // not replace them: linked_access may punch in and also read the devices. With people.list
  // denied, /api/user/disable closes while /api/user/copy-range stays open.
  for (const Case& c : std::initializer_list<Case>{
           {"admin", "GET", "/api/overview", true},
           {"admin", "GET", "/api/auth/audit?limit=5", true},
           {"admin", "POST", "/api/auth/logout", true},
           {"admin", "GET", "/api/auth/logout", false},
           {"admin", "POST", "/api/devices/sync", true},
           {"admin", "GET", "/api/no/such/route", false},
           {"admin", "PUT", "/api/overview", false},
           // Held to the password routes until the password is changed.
           {"must_change", "GET", "/api/overview", false},
           {"must_change", "GET", "/", true},
           {"must_change", "GET", "/api/auth/me?x=1", true},
           {"must_change", "POST", "/api/auth/logout", true},
           {"must_change", "POST", "/api/auth/password/change", true},
           {"must_change", "POST", "/api/auth/my-email", false},
           {"must_change", "GET", "/api/prefs", false},
           // Everybody signed in.
           {"restricted", "GET", "/api/auth/me", true},
           {"restricted", "GET", "/api/share", true},
           {"restricted", "POST", "/api/auth/my-email", true},
           {"restricted", "GET", "/api/prefs?key=people_columns", true},
           {"restricted", "POST", "/api/prefs/save", true},
           {"restricted", "POST", "/api/auth/logout", true},
           {"restricted", "GET", "/api/users", false},
           {"restricted", "GET", "/api/access/log", false},
           // Employees and managers.
           {"employee", "POST", "/api/self/punch", true},
           {"employee", "GET", "/api/attendance/self/month", true},
           {"employee", "GET", "/api/overview", true},
           {"employee", "GET", "/api/access/log", true},
           {"employee", "GET", "/api/users", false},
           {"employee", "GET", "/api/attendance/manager/month", false},
           {"employee", "POST", "/api/auth/logout", true},
           {"manager", "GET", "/api/attendance/manager/month", true},
           {"manager", "POST", "/api/attendance/manager/review", true},
           {"manager", "GET", "/api/attendance/month", false},
           {"manager", "POST", "/api/self/punch", false},
           {"linked_access", "POST", "/api/self/punch", true},
           {"linked_access", "GET", "/api/devices", true},
           // The viewer's read-only list.
           {"viewer", "GET", "/api/devices", true},
           {"viewer", "GET", "/api/access/log", true},
           {"viewer", "GET", "/api/overview", true},
           {"viewer", "POST", "/api/devices/sync", false},
           {"viewer", "GET", "/api/devices/overview", false},
           {"viewer", "POST", "/api/auth/logout", true},
           // Denied items close the routes they list, and only those.
           {"access_no_sync", "POST", "/api/jobs/create", false},
           {"access_no_sync", "POST", "/api/devices/sync", false},
           {"access_no_sync", "GET", "/api/jobs", true},
           {"access_no_sync", "GET", "/api/devices", true},
           {"access_no_sync", "POST", "/api/auth/logout", true},
           {"people_access_no_list", "POST", "/api/user/disable", false},
           {"people_access_no_list", "POST", "/api/user/copy-range", true},
           {"system_no_audit", "GET", "/api/auth/audit", false},
           {"system_no_audit", "GET", "/api/auth/accounts", true},
           // Words open their tables; people with attendance opens the legacy folder routes.
           {"people", "GET", "/api/users", true},
           {"people", "POST", "/api/legacy/folder/preview", false},
           {"people", "GET", "/api/devices", false},
           {"people_attendance", "POST", "/api/legacy/folder/preview", true},
           {"people_attendance", "GET", "/api/attendance/month", true},
           // A support session passes by its words like an account.
           {"support", "POST", "/api/devices/sync", true},
           {"support", "GET", "/api/auth/audit", true},
       }) {
    // at() throws on a misspelled shape, whereas operator[] would quietly add a default session
    // and test the wrong caller.
    EXPECT_EQ(route_allowed(shapes.at(c.shape), c.method, c.target), c.allowed)
        << c.shape << " " << c.method << " " << c.target;
  }
}

TEST(Permissions, DerivedNotions) {
  web::WebSession viewer = caller({});
  EXPECT_TRUE(web::is_viewer(viewer));
  web::WebSession linked = viewer;
  // Being linked to a person is enough to stop being a plain viewer, even with no words and the
  // same role.
  linked.person_user_no = 5;
  EXPECT_FALSE(web::is_viewer(linked));
  web::WebSession restricted = caller({}, "restricted");
  EXPECT_FALSE(web::is_viewer(restricted));
  // Attendance and payroll are not administrative, even together, while one administrative word in
  // the list, here remote, is enough. The remote sessions depend on the same distinction: a
  // session by password alone is accepted for an account with attendance and refused once people
  // is added.
  EXPECT_FALSE(web::has_admin_domain({"attendance", "payroll"}));
  EXPECT_TRUE(web::has_admin_domain({"payroll", "remote"}));
  // Turns the list of words into one flag for each domain, whatever their order, and leaves the
  // flag of a word not held false.
  web::SessionDomains d = web::session_domains(caller({"access", "attendance"}));
  EXPECT_TRUE(d.access);
  EXPECT_TRUE(d.attendance);
  EXPECT_FALSE(d.system);
}

}  // namespace
}  // namespace vorn::auth
