// The collection routes' own checks, called as the pipeline calls them: the permission words each tests itself
// and the status route's single failure text.
#include "events/collection_routes.h"

#include "devices/route_fixture.h"

namespace vorn::events {
namespace {

using CollectionRoutes = test::RouteFixture;

TEST_F(CollectionRoutes, EachRouteTestsItsOwnWord) {
  // This word matches none of the three routes, so each 403 below comes from the handler's own
  // permission check.
  grant({"people"});
  struct Case {
    web::RouteHandler handler;
    const char* method;
    const char* target;
    const char* body;
    const char* msg;
  };
  const Case cases[] = {
      {handle_collection_settings_save, "POST", "/api/collection/settings", "idle_poll_ms=2000", "需要門禁管理權限"},
      {handle_queue_isolate, "POST", "/api/queue/isolate", "receipt_id=1", "需要管理者權限"},
      {handle_isolation_candidates, "GET", "/api/ingestion/isolation-candidates", "", "需要管理者權限"},
  };
  for (const Case& c : cases) {
    auto r = call(c.handler, c.method, c.target, c.body);
    EXPECT_EQ(r.status, "403 Forbidden") << c.target;
    EXPECT_EQ(r.body, std::string(R"({"ok":false,"msg":")") + c.msg + "\"}") << c.target;
  }
  // A refusal must come before any side effect: nothing is audited, and the idle_poll_ms=2000 of
  // the first case never becomes an event_idle_poll_ms row.
  EXPECT_TRUE(audit_.empty());
  EXPECT_EQ(db().query_int("SELECT COUNT(*) FROM app_settings WHERE key='event_idle_poll_ms'").value().value_or(0), 0);
}

TEST_F(CollectionRoutes, TheStatusAnswersOneTextForAnyFailure) {
  // Losing one table that the status reads is enough to fail the whole answer. The reply still has
  // status 200, so a client has to look at ok to notice the failure, and the body carries no
  // database error text.
  exec("DROP TABLE queue_holds");
  auto r = call(handle_ingestion, "GET", "/api/ingestion");
  EXPECT_EQ(r.status, "200 OK");
  EXPECT_EQ(r.body, R"({"ok":false,"msg":"事件接收狀態無法讀取"})");
}

}  // namespace
}  // namespace vorn::events
