// The request path as serve runs it, over real HTTP: parked rooms long-polls hold no database connection and wake
// together, and request paths that are not UTF-8 are audited as text every JSON parser reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../auth/auth_server.h"
#include "controller/change_seq.h"
#include "core/connection_pool.h"
#include "core/db.h"
#include "web/server.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::make_caller;

constexpr const char* kAllWords = "system,people,attendance,access,payroll,devices,remote";

// Polls until the condition holds or five seconds have passed.
template <typename F>
bool eventually(F condition) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The connections open now that are not kept idle for the next request: those some request holds. Kept ones of
// every path count as idle: an earlier test in the same process leaves its server's connections kept.
int held_connections() { return core::Db::open_count() - static_cast<int>(core::kept_connections()); }

TEST(RoomsWait, ParkedRequestsHoldNoDatabaseConnectionAndWakeTogether) {
  AuthServer server;
  std::string cookie;
  {
    auto db = server.db();
    cookie = make_caller(db, "admin", kAllWords).cookie;
  }
  // A server that has been serving keeps a connection for each request it answered at once: the woken requests
  // take those. Without them, the wake would time 31 new opens of one file at the same moment instead of the wake
  // (Wine's file locks serve such opens in turn: 5.5-8.3 s beside a full parallel run, 1.5-2.3 s alone).
  {
    std::vector<core::Db> taken;
    for (int i = 0; i < 32; ++i) taken.push_back(core::take_database(server.db_path()).value());
    for (core::Db& db : taken) core::give_back_database(server.db_path(), std::move(db));
  }
  ASSERT_GE(core::kept_connections(server.db_path()), 32u);
  const std::uint64_t seq = controller::change_seq();
  const std::string request = vorn::test::build_request(server.port(), "GET", "/api/rooms?wait_seq=" +
                                                        std::to_string(seq), {{"Cookie", cookie}});
  // One after the other, so that each finds the slots it counts: 31 park, and the 32nd, which would fill half of
  // the 64 slots with waiting readers, is answered at once.
  std::vector<std::unique_ptr<vorn::test::RawClient>> parked;
  for (int i = 0; i < 31; ++i) {
    auto& c = parked.emplace_back(std::make_unique<vorn::test::RawClient>(server.port()));
    ASSERT_TRUE(c->send(request));
    ASSERT_TRUE(eventually([&] { return controller::change_waiters() == static_cast<std::size_t>(i + 1); }))
        << "waiter " << i;
    EXPECT_EQ(held_connections(), 0) << "waiter " << i;
  }
  auto at_once = vorn::test::send_raw(server.port(), request);
  EXPECT_EQ(at_once.body, "{\"ok\":true,\"seq\":" + std::to_string(seq) + ",\"unchanged\":true}");
  EXPECT_EQ(held_connections(), 0);

  auto start = std::chrono::steady_clock::now();
  controller::bump_change_seq();
  for (auto& c : parked) {
    auto reply = c->read_response();
    EXPECT_EQ(reply.status, "200 OK");
    EXPECT_TRUE(reply.body.starts_with("{\"counts\":")) << reply.body;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(RequestAudit, PathsThatAreNotUtf8AreStoredAsText) {
  AuthServer server;
  auth::test::Caller admin, clerk;
  {
    auto db = server.db();
    admin = make_caller(db, "admin", kAllWords);
    clerk = make_caller(db, "clerk", "people");
  }
  const std::string bytes = "\x80\xfe\xff\xc3\x28";
  // A POST of the administrator to a route it may use (request and result rows, the target with its query) and a
  // refused GET of a clerk (permission_denied, the path).
  auto post_headers = admin.headers(true);
  post_headers.emplace_back("Origin", server.origin());
  vorn::test::send_raw(server.port(), vorn::test::build_request(server.port(), "POST", "/api/prefs/save?x" + bytes,
                                                                post_headers, "a=1"));
  vorn::test::send_raw(server.port(), vorn::test::build_request(server.port(), "GET", "/api/settings/x" + bytes,
                                                                clerk.headers(false)));
  auto list = server.get("/api/auth/audit", admin.headers(false));
  ASSERT_EQ(list.status, "200 OK");
  nlohmann::json doc;
  ASSERT_NO_THROW(doc = nlohmann::json::parse(list.body)) << "not strict JSON";
  std::vector<std::string> seen;
  for (const auto& row : doc["rows"]) seen.push_back(row["action"].get<std::string>() + " " +
                                                     row["target"].get<std::string>());
  const std::string text = "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd(";  // four U+FFFD, then "("
  std::string all;
  for (const auto& line : seen) all += line + "\n";
  EXPECT_NE(std::find(seen.begin(), seen.end(), "request /api/prefs/save?x" + text), seen.end()) << all;
  EXPECT_NE(std::find(seen.begin(), seen.end(), "result /api/prefs/save?x" + text), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "permission_denied /api/settings/x" + text), seen.end());
}

}  // namespace
}  // namespace vorn::app
