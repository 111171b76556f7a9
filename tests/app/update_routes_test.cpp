// The update page's routes over real HTTP against the fake cloud: the settings and their refusals, the check
// with its outcomes and what it records, and the status object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../auth/auth_server.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/update_check.h"
#include "core/settings.h"
#include "fake_cloud/fake_cloud.h"
#include "vorn_sign/sign.h"
#include "platform/environment.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;
using fake_cloud::FakeCloud;

struct UpdateSite {
  FakeCloud fake;
  AuthServer server;
  UpdateSite() {
    platform::set_environment_variable("VORN_ACCESS_CLOUD_URL", fake.base());
    cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(3000));
  }
  ~UpdateSite() {
    platform::unset_environment_variable("VORN_ACCESS_CLOUD_URL");
    cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(0));
  }
  void register_site() {
    const fake_cloud::Site s = fake.add_site("owner@example.com");
    cloud::CloudState state;
    state.site_id = s.site_id;
    state.secret = s.secret;
    state.status = "active";
    ASSERT_TRUE(cloud::save_cloud_state(server.db_path(), state));
  }
};

std::string dev_signature(const std::string& text) {
  std::ifstream in(VORN_DEV_SEED_FILE);
  std::stringstream seed;
  seed << in.rdbuf();
  return sign::sign_update_manifest(sign::seed_from_hex(seed.str()).value(), text);
}

const std::string kManifest = "format=1\nproduct=vorn-access\nversion=0.2.158\nurl=http://127.0.0.1:1/v.exe\nsha256=" +
                              std::string(64, 'a') + "\nsize=10\nnotes=修正\n";

TEST(UpdateRoutesOverHttp, SettingsAreSavedOnlyInTheirExactForm) {
  UpdateSite site;
  auto db = site.server.db();
  auto admin = make_caller(db, "admin", "system");
  struct Case {
    const char* form;
    const char* msg;
  };
  for (const Case& c : {Case{"mode=weekly&window=03:00", "更新方式不正確"},
                        Case{"mode=&window=03:00", "更新方式不正確"},
                        Case{"mode=auto&window=7:30", "更新時段格式須為 HH:MM"},
                        Case{"mode=auto&window=24:00", "更新時段格式須為 HH:MM"},
                        Case{"mode=auto&window=12:60", "更新時段格式須為 HH:MM"},
                        Case{"mode=auto&window=%EF%BC%91%EF%BC%92:00", "更新時段格式須為 HH:MM"}}) {
    auto r = site.server.post("/api/update/settings", c.form, admin.headers(true));
    EXPECT_EQ(r.status, "200 OK") << c.form;  // every refusal is told by ok false
    EXPECT_EQ(json_of(r), nlohmann::json({{"ok", false}, {"msg", c.msg}})) << c.form;
  }
  EXPECT_FALSE(core::get_setting(db, "update_mode").value());
  auto status = json_of(site.server.get("/api/update/status", admin.headers(false)));
  EXPECT_EQ(status["mode"], "auto");
  EXPECT_EQ(status["window"], "03:00");

  auto saved = site.server.post("/api/update/settings", "mode=manual&window=23:59", admin.headers(true));
  ASSERT_EQ(saved.status, "200 OK");
  EXPECT_EQ(json_of(saved)["msg"], "更新設定已儲存");
  status = json_of(site.server.get("/api/update/status", admin.headers(false)));
  EXPECT_EQ(status["mode"], "manual");
  EXPECT_EQ(status["window"], "23:59");

  // Without the system word the gate refuses before the handler.
  auto clerk = make_caller(db, "clerk", "people");
  EXPECT_EQ(site.server.get("/api/update/status", clerk.headers(false)).status, "403 Forbidden");
  EXPECT_EQ(site.server.post("/api/update/settings", "mode=off&window=03:00", clerk.headers(true)).status,
            "403 Forbidden");
}

TEST(UpdateRoutesOverHttp, TheCheckRecordsEveryOutcomeAndClearsTheOfferOnlyWhenTold) {
  UpdateSite site;
  auto db = site.server.db();
  auto admin = make_caller(db, "admin", "system");

  auto unregistered = site.server.post("/api/update/check", "", admin.headers(true));
  EXPECT_EQ(unregistered.status, "200 OK");
  EXPECT_EQ(json_of(unregistered)["msg"], "尚未註冊雲端服務；註冊後才能線上更新");
  EXPECT_EQ(core::get_setting(db, "update_last_error").value(), "尚未註冊雲端服務；註冊後才能線上更新");
  EXPECT_FALSE(core::get_setting(db, "update_last_check").value());

  site.register_site();
  // An offer stored earlier stays through every failure of a check.
  ASSERT_TRUE(core::set_setting(db, "update_manifest", kManifest));
  ASSERT_TRUE(core::set_setting(db, "update_signature", "00"));

  // A customer build refuses what the development key signed.
  site.fake.set_update_offer(std::make_pair(kManifest, dev_signature(kManifest)));
  auto refused = site.server.post("/api/update/check", "", admin.headers(true));
  EXPECT_EQ(refused.status, "200 OK");
  EXPECT_EQ(json_of(refused)["ok"], false);
  EXPECT_EQ(json_of(refused)["msg"], "版本資訊簽章無效，已拒絕");
  EXPECT_EQ(core::get_setting(db, "update_signature").value(), "00");
  EXPECT_GT(std::stoll(core::get_setting(db, "update_last_check").value().value()), 0);
  auto asked = site.fake.requests_to("/api/v1/update");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].body, R"({"version":"0.2.157"})");
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer site1.secret-direct-1");

  // A manifest that does not parse is refused by its own text.
  site.fake.set_update_offer(std::make_pair(std::string("format=1\nproduct=vorn-access\n"), std::string("00")));
  EXPECT_EQ(json_of(site.server.post("/api/update/check", "", admin.headers(true)))["msg"], "版本資訊缺少 version");
  EXPECT_EQ(core::get_setting(db, "update_manifest").value(), kManifest);

  // The status shows a stored offer that does not verify as none, with the last error.
  auto status = json_of(site.server.get("/api/update/status", admin.headers(false)));
  EXPECT_EQ(status["ok"], true);
  EXPECT_EQ(status["current"], "0.2.157");
  EXPECT_EQ(status["source"], "central");
  EXPECT_EQ(status["registered"], true);
  EXPECT_EQ(status["latest"], "");
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["last_error"], "版本資訊缺少 version");
  EXPECT_EQ(status["busy"], false);
  EXPECT_EQ(status["can_install"], false);
  EXPECT_TRUE(status["runs"].empty());

  // "No update" clears the stored offer and the last error.
  site.fake.set_update_offer(std::nullopt);
  auto none = site.server.post("/api/update/check", "", admin.headers(true));
  EXPECT_EQ(json_of(none)["ok"], true);
  EXPECT_EQ(json_of(none)["msg"], "目前沒有新版");
  EXPECT_FALSE(core::get_setting(db, "update_manifest").value());
  EXPECT_FALSE(core::get_setting(db, "update_signature").value());
  EXPECT_EQ(core::get_setting(db, "update_last_error").value(), "");
}

TEST(UpdateStatus, MembersInOrderAndTheLastFiveRunsNewestFirst) {
  UpdateSite site;
  auto db = site.server.db();
  for (int i = 1; i <= 6; ++i)
    ASSERT_TRUE(db.exec("INSERT INTO update_runs(from_version,to_version,trigger,state,detail,started_at,finished_at) "
                        "VALUES('0.2.157','0.2." + std::to_string(150 + i) + "','manual','failed','d\"" +
                        std::to_string(i) + "',86400," + (i == 6 ? "NULL" : "86500") + ")"));
  auto text = cloud::update_status_json(db, site.server.db_path());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(text->starts_with(R"({"ok":true,"current":"0.2.157","source":"central","registered":false,)"
                                R"("mode":"auto","window":"03:00","latest":"","notes":"","available":false,)"
                                R"("blocked":"","last_check":0,"last_error":"","busy":false,"phase":"",)"
                                R"("progress":)"))
      << *text;
  auto doc = nlohmann::json::parse(*text);
  ASSERT_EQ(doc["runs"].size(), 5u);
  EXPECT_EQ(doc["runs"][0]["to"], "0.2.156");
  EXPECT_EQ(doc["runs"][0]["ended"], 0);
  EXPECT_EQ(doc["runs"][0]["detail"], "d\"6");
  EXPECT_EQ(doc["runs"][0]["at"], "1970-01-02 08:00:00");
  EXPECT_EQ(doc["runs"][1]["ended"], 86500);
  EXPECT_EQ(doc["runs"][4]["to"], "0.2.152");
}

}  // namespace
}  // namespace vorn::app
