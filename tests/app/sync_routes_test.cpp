// GET /api/sync over real HTTP with the program's route table: its exact reply on an empty file and on a person
// with a controller, and the route gate in front of it.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::make_caller;

TEST(SyncRouteOverHttp, AnswersTheSummaryToTheAccessWord) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  auto empty = server.get("/api/sync", admin.headers(false));
  EXPECT_EQ(empty.status, "200 OK");
  EXPECT_EQ(empty.header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(empty.body, R"({"ok":true,"people":[],"devices":[]})");

  ASSERT_TRUE(db.exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('a:1@1','a:1',1,'大門');"
                      "INSERT INTO users(user_no,card_tag,name) VALUES(3,77,'王小明');"
                      "INSERT INTO person_identity(user_no) VALUES(3);"
                      "INSERT INTO user_access(user_no,mode,zone,group_id) "
                      "SELECT 3,1,0,id FROM access_groups WHERE builtin='all'"));
  EXPECT_EQ(server.get("/api/sync", admin.headers(false)).body,
            R"({"ok":true,"people":[{"user_no":3,"name":"王小明","state":"pending","employment_status":"active",)"
            R"("synced":0,"total":1,"targets":[{"device":"a:1@1","state":"pending","allowed":true}],)"
            R"("open":[{"device":"a:1@1","state":"pending"}],"reason":""}],)"
            R"("devices":[{"device":"a:1@1","pending":1,"failed":0}]})");

  auto other = make_caller(db, "clerk", "attendance");
  EXPECT_EQ(server.get("/api/sync", other.headers(false)).status, "403 Forbidden");
  EXPECT_EQ(server.get("/api/sync").status, "401 Unauthorized");
}

}  // namespace
}  // namespace vorn::app
