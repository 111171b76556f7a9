// The access group, diagnosis, explanation and device sync routes over real HTTP with the program's route table:
// a group saved and read back in the catalogue with the router's result audit, the route gate and the item
// access.groups, and a device sync request of 5,000 people with their tokens that the body cap admits.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;

TEST(AccessGroupRoutesOverHttp, SavesAGroupAndReadsItBackInTheCatalogue) {
  AuthServer server;
  auto db = server.db();
  ASSERT_TRUE(db.exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('a:1@1','a:1',1,'大門')"));
  auto admin = make_caller(db, "admin", "access");
  auto saved = server.post("/api/access/group/save", "name=%E5%A4%9C%E7%8F%AD&devices=a:1@1&doors:a:1@1=5",
                           admin.headers(true));
  ASSERT_EQ(saved.status, "200 OK");
  const auto j = json_of(saved);
  ASSERT_EQ(j.value("ok", false), true) << saved.body;
  auto catalogue = json_of(server.get("/api/access", admin.headers(false)));
  ASSERT_EQ(catalogue["groups"].size(), 2u);
  EXPECT_EQ(catalogue["groups"][1]["name"], "夜班");
  EXPECT_EQ(catalogue["groups"][1]["door_bits"]["a:1@1"], 5);
  EXPECT_EQ(catalogue["devices"][0]["key"], "a:1@1");
  auto result = db.query_text("SELECT outcome FROM auth_audit WHERE action='result' ORDER BY id DESC LIMIT 1");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value_or(""), "ok");

  EXPECT_EQ(json_of(server.get("/api/access/why?id=1", admin.headers(false)))["msg"], "找不到這筆通行紀錄");
  EXPECT_EQ(json_of(server.get("/api/access/diagnose?user_no=1&door=1&at=2026-06-15T08:30", admin.headers(false)))
                ["items"].size(), 3u);

  auto clerk = make_caller(db, "clerk", "people");
  EXPECT_EQ(server.get("/api/access", clerk.headers(false)).status, "200 OK");
  EXPECT_EQ(server.post("/api/access/group/save", "name=x", clerk.headers(true)).status, "403 Forbidden");
}

TEST(AccessGroupRoutesOverHttp, ADeviceSyncRequestOfFiveThousandPeopleIsRead) {
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "access");
  std::string users, tokens;
  for (int u = 60000; u < 65000; ++u) {
    users += (users.empty() ? "" : "%2C") + std::to_string(u);
    tokens += (tokens.empty() ? "" : "%2C") + std::to_string(u) + ":0123456789abcdef";
  }
  auto reply = server.post("/api/devices/sync", "device=a:1@1&users=" + users + "&preview_tokens=" + tokens,
                           admin.headers(true));
  ASSERT_EQ(reply.status, "200 OK") << reply.body.substr(0, 200);
  EXPECT_EQ(json_of(reply)["msg"], "卡機不在目前使用中的設備清單，未建立工作");
}

}  // namespace
}  // namespace vorn::app
