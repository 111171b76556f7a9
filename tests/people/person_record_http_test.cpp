// The person record end to end over loopback HTTP with the program's route table and a signed-in session: a save
// creates person #1, the card change works once and is refused the second time, the preview's token lets the
// upload write the person to the simulated controller with read-back proof, the delete answers with its removal
// job, and the people count and the directory workbook answer.
#include <gtest/gtest.h>

#include "../auth/auth_server.h"
#include "support/sim_harness.h"

namespace vorn::people {
namespace {

using auth::test::json_of;

TEST(PersonRecordOverHttp, SaveCardPreviewUploadDeleteAndExport) {
  auth::test::AuthServer server;
  auto db = server.db();
  auto admin = auth::test::make_caller(db, "admin", "people,access");
  test::SimHarness h({1});
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name,model) VALUES(?1,?2,1,'大門','E')",
                     h.address() + "@1", h.address()));
  const std::string group = *db.query_text("SELECT id FROM access_groups WHERE builtin='all'").value();
  auto post = [&](const std::string& path, const std::string& form) {
    return json_of(server.post(path, form, admin.headers(true)));
  };

  auto saved = server.post("/api/user/save", "name=%E7%8E%8B&access_mode=1&zone=0&group_id=" + group,
                           admin.headers(true));
  EXPECT_EQ(saved.status, "200 OK");
  EXPECT_TRUE(saved.body.starts_with(R"({"ok":true,"msg":"已儲存使用者 #1","user_no":1,"person":{)")) << saved.body;

  EXPECT_EQ(post("/api/user/set-card", "user_no=1&card=1:00000&expect=")["msg"], "卡號已儲存");
  EXPECT_EQ(post("/api/user/set-card", "user_no=1&card=1:00000&expect=")["msg"],
            "#1 的卡號已經變成 1:00000，沒有修改；請重新整理");

  auto preview = post("/api/user/preview", "user_no=1");
  ASSERT_EQ(preview["targets"].size(), 1u) << preview.dump();
  auto uploaded = post("/api/user/upload", "user_no=1&preview_token=" + preview["preview_token"].get<std::string>());
  EXPECT_EQ(uploaded["ok"], true) << uploaded.dump();
  EXPECT_EQ(uploaded["targets"][0]["result"]["status"], "verified");
  h.sim().with_station(1, [](sim::Station& s) { EXPECT_TRUE(s.users.contains(1)); });

  EXPECT_EQ(server.get("/api/users/summary", admin.headers(false)).body, R"({"ok":true,"total":1})");
  auto book = json_of(server.get("/api/people/export?type=directory", admin.headers(false)));
  EXPECT_EQ(book["count"], 1);
  EXPECT_FALSE(book["b64"].get<std::string>().empty());

  auto deleted = post("/api/user/delete", "user_no=1&name=%E7%8E%8B");
  EXPECT_EQ(deleted["ok"], true);
  EXPECT_EQ(deleted["queued"], 1);
  EXPECT_EQ(deleted["job"], *db.query_int("SELECT id FROM apply_jobs WHERE label='從卡機移除：#1 王'").value());
  EXPECT_EQ(deleted["msg"], "已刪除 #1，正在從 1 台卡機移除。所有卡機移除前，這個用戶位置不會給新人使用。");
}

}  // namespace
}  // namespace vorn::people
