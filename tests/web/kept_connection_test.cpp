// Requests share kept database connections: a handler that answers or fails with its transaction still open leaves
// nothing to the next request — no change committed, no lock held — and its connection is not kept; a setting a
// handler changed is set again for the next one.
#include <gtest/gtest.h>

#include "core/connection_pool.h"
#include "test_server.h"
#include "web/router.h"

namespace vorn::web::test {
namespace {

using Reply = Result<std::optional<HttpReply>>;

Reply leave_open_and_answer(RouteCall& call) {
  TRY(call.db.exec("BEGIN IMMEDIATE; INSERT INTO app_settings(key,value) VALUES('left_open','answered')"));
  return std::optional<HttpReply>(HttpReply{"200 OK", "text/plain", "left open"});
}

Reply leave_open_and_fail(RouteCall& call) {
  TRY(call.db.exec("BEGIN IMMEDIATE; INSERT INTO app_settings(key,value) VALUES('left_open','failed')"));
  return fail("the handler failed");
}

// What the next request finds: its busy time-out, the rows left behind, and whether it may write at once (with a
// busy time-out of 0, which the connection keeps when it is given back).
Reply look(RouteCall& call) {
  auto timeout = TRY(call.db.query_int("SELECT * FROM pragma_busy_timeout"));
  sqlite3_busy_timeout(call.db.raw(), 0);
  auto left = TRY(call.db.query_int("SELECT COUNT(*) FROM app_settings WHERE key='left_open'"));
  const bool writable = call.db.exec("BEGIN IMMEDIATE; ROLLBACK").has_value();
  return std::optional<HttpReply>(HttpReply{"200 OK", "text/plain",
                                            std::to_string(left.value_or(-1)) + (writable ? " writable" : " locked") +
                                                " " + std::to_string(timeout.value_or(-1))});
}

constexpr Route kRoutes[] = {
    {RouteStage::before_session, "GET", RouteMatch::path, "/t/answer", leave_open_and_answer},
    {RouteStage::before_session, "GET", RouteMatch::path, "/t/fail", leave_open_and_fail},
    {RouteStage::before_session, "GET", RouteMatch::path, "/t/look", look},
};

// The route table is the process's: the table this test installs gives way to the one it found, so the tests
// after it in the same program meet the routes they expect.
class RouteTableScope {
 public:
  explicit RouteTableScope(std::span<const Route> table) { install_route_table(table); }
  ~RouteTableScope() { install_route_table(before_); }
  RouteTableScope(const RouteTableScope&) = delete;

 private:
  std::span<const Route> before_ = route_table();
};

TEST(KeptConnection, ATransactionAHandlerLeftOpenNeverReachesTheNextRequest) {
  TestServer server;
  RouteTableScope routes(kRoutes);
  auto first = server.send(server.request("GET", "/t/look"));
  EXPECT_EQ(first.body, "0 writable 10000");
  ASSERT_EQ(core::kept_connections(server.db_path()), 1u);
  for (const char* path : {"/t/answer", "/t/fail"}) {
    SCOPED_TRACE(path);
    auto left = server.send(server.request("GET", path));
    EXPECT_EQ(core::kept_connections(server.db_path()), 0u) << left.raw;
    // The kept connection a handler set a busy time-out of 0 on gets the usual one again.
    EXPECT_EQ(server.send(server.request("GET", "/t/look")).body, "0 writable 10000");
    EXPECT_EQ(core::kept_connections(server.db_path()), 1u);
  }
}

}  // namespace
}  // namespace vorn::web::test
