// The notification routes over real HTTP: the settings rules as one table, the overview of an unregistered and
// a registered site, the test notification, and a controller going offline reaching the fake cloud once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../auth/auth_server.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "core/settings.h"
#include "core/text.h"
#include "dashboard/notify_pass.h"
#include "fake_cloud/fake_cloud.h"
#include "support/db_fixture.h"
#include "platform/environment.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;
using fake_cloud::FakeCloud;

// VORN_ACCESS_CLOUD_URL at the fake and, when asked, the site registered there.
struct NotifySite {
  // Sets process-wide state, so each test keeps one as a local for its whole body. With registered
  // false, the URL still points at the fake but no cloud state is saved, which lets a test prove
  // that an unregistered site sends nothing.
  NotifySite(FakeCloud& fake, const std::string& db_path, bool registered) {
    platform::set_environment_variable("VORN_ACCESS_CLOUD_URL", fake.base());
    cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(3000));
    if (!registered) return;
    const auto site = fake.add_site("owner@example.com");
    cloud::CloudState state;
    state.site_id = site.site_id;
    state.secret = site.secret;
    state.email = site.email;
    // The guard is declared after the state is filled in, so the lock covers just the save, and it
    // is held until the constructor returns.
    std::lock_guard lock(cloud::cloud_state_lock());
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(cloud::save_cloud_state(db_path, state));
  }
  // Runs at the end of the test body, before the fixture's FakeCloud is destroyed, so the
  // environment does not keep the address of a server that is gone.
  ~NotifySite() {
    platform::unset_environment_variable("VORN_ACCESS_CLOUD_URL");
    cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(0));
  }
};

std::string setting(core::Db& db, std::string_view key) {
  auto v = core::get_setting(db, key);
  return v && *v ? **v : "<none>";
}

// The server with its database and a signed-in administrator.
class NotifyRoutesOverHttp : public ::testing::Test {
 protected:
  // Declaration order matters: db is opened from server and admin is created in db, so each member
  // needs the ones above it, and destruction runs the other way round.
  FakeCloud fake;
  AuthServer server;
  core::Db db = server.db();
  auth::test::Caller admin = make_caller(db, "admin", "system");
};

TEST_F(NotifyRoutesOverHttp, SettingsRulesAsOneTable) {
  NotifySite site(fake, server.db_path(), false);
  ASSERT_TRUE(db.run("INSERT INTO access_events(node,event_time,func_code,user_no,card_tag) VALUES(1,'2026-12-27 "
                     "10:00:00',1,1,0)"));
  // Works without a WHERE because the table holds one event. Id 120 differs from the 7 written
  // before each case, so a cursor that moved can be told from one that stayed.
  ASSERT_TRUE(db.run("UPDATE access_events SET id=120"));

  // Cases share one database and run in order, so a later one starts from what earlier ones
  // stored: "enabled=0" alone must overwrite the previous lists with empty strings, not leave
  // them.
  struct Case {
    // URL-encoded, as a browser form sends it. In the first case off decodes to "alarm, ,backup"
    // and is stored as "alarm,backup" with the blank entry dropped, and extra decodes to "+20,22"
    // and is stored as "20,22". Code 21 is refused as an extra; the overview test lists it as
    // fixed.
    std::string form;
    std::string status, msg;
    // Expected keys after the call (off, extra, recipients), or none when nothing may change.
    std::optional<std::array<std::string, 3>> stored;
  } cases[] = {
      {"enabled=1&off=alarm%2C%20%2Cbackup&extra=%2B20%2C22&recipients=A%40X.example%2Ca%40x.example&admins=1",
       "200 OK", "已儲存", std::array<std::string, 3>{"alarm,backup", "20,22", "a@x.example"}},
      {"enabled=0&off=alarm%2C%2Cbackup%2C&recipients=a%40x.example%2Cb%40x.example%2Ca%40x.example", "200 OK",
       "已儲存", std::array<std::string, 3>{"alarm,backup", "", "a@x.example,b@x.example,a@x.example"}},
      {"enabled=0", "200 OK", "已儲存", std::array<std::string, 3>{"", "", ""}},
      {"enabled=1&off=Alarm", "400 Bad Request", "有不認得的通知項目", std::nullopt},
      {"enabled=1&extra=20%2C21", "400 Bad Request", "有不能加選的事件代碼", std::nullopt},
      {"enabled=1&extra=2x", "400 Bad Request", "有不能加選的事件代碼", std::nullopt},
      {"enabled=1&recipients=a%40x.ex%2Cb%40x.ex%2Cc%40x.ex%2Cd%40x.ex%2Ce%40x.ex%2Cf%40x.ex%2Cg%40x.ex",
       "400 Bad Request", "收件人最多 6 個", std::nullopt},
      {"recipients=a%40nodot", "400 Bad Request", "Email 格式不正確：a@nodot", std::nullopt},
      {"recipients=%40x.example", "400 Bad Request", "Email 格式不正確：@x.example", std::nullopt},
      {"recipients=a%40.x.example", "400 Bad Request", "Email 格式不正確：a@.x.example", std::nullopt},
      {"recipients=a%40x.example.", "400 Bad Request", "Email 格式不正確：a@x.example.", std::nullopt},
      {"recipients=a%20b%40x.example", "400 Bad Request", "Email 格式不正確：a b@x.example", std::nullopt},
      {"recipients=a%40b%40x.example", "400 Bad Request", "Email 格式不正確：a@b@x.example", std::nullopt},
  };
  for (const auto& c : cases) {
    // Reset for each case, otherwise the 120 left by the first one would hide whether a later save
    // touched the cursor.
    ASSERT_TRUE(core::set_setting(db, "notify_event_cursor", "7"));
    // Snapshot of four keys, compared after a refusal to show that nothing was partly saved, even
    // when just one field of the form was bad.
    const std::string before = setting(db, "notify_off") + "|" + setting(db, "notify_alarm_extra") + "|" +
                               setting(db, "notify_recipients") + "|" + setting(db, "notify_enabled");
    auto r = server.post("/api/notify/settings", c.form, admin.headers(true));
    EXPECT_EQ(r.status, c.status) << c.form;
    EXPECT_EQ(json_of(r)["msg"], c.msg) << c.form;
    if (c.stored) {
      EXPECT_EQ(setting(db, "notify_off"), (*c.stored)[0]) << c.form;
      EXPECT_EQ(setting(db, "notify_alarm_extra"), (*c.stored)[1]) << c.form;
      EXPECT_EQ(setting(db, "notify_recipients"), (*c.stored)[2]) << c.form;
      // Enabling moves the cursor to the newest event; saving switched off leaves it.
      EXPECT_EQ(setting(db, "notify_event_cursor"), c.form.starts_with("enabled=1") ? "120" : "7") << c.form;
    } else {
      EXPECT_EQ(setting(db, "notify_off") + "|" + setting(db, "notify_alarm_extra") + "|" +
                    setting(db, "notify_recipients") + "|" + setting(db, "notify_enabled"),
                before)
          << c.form;
      // Several refused forms begin with enabled=1, so this also shows that the cursor does not
      // move before the whole form has been accepted.
      EXPECT_EQ(setting(db, "notify_event_cursor"), "7");
    }
  }
  // The first case sent admins=1, but the last accepted one left the field out, and an absent
  // field is stored as "0".
  EXPECT_EQ(setting(db, "notify_admins"), "0");
  // The oldest audit row belongs to the first case. Its target keeps the decoded text as
  // submitted, with the blank entry and the plus sign, not the tidied lists that were stored.
  auto audit = db.query_text("SELECT target||'|'||outcome FROM auth_audit WHERE action='notify_settings' ORDER BY id "
                             "LIMIT 1");
  ASSERT_TRUE(audit);
  EXPECT_EQ(audit->value_or(""), "enabled=1;off=alarm, ,backup;extra=+20,22|ok");

  // Without the system word the router refuses all three routes.
  auto clerk = make_caller(db, "clerk", "people");
  // The three requests are all made while the list is built, before the first check. An
  // administrator posting the test on this unregistered site would get a 400, so the 403 shows
  // that permission is decided first.
  for (auto r : {server.get("/api/notify", clerk.headers(false)),
                 server.post("/api/notify/settings", "enabled=1", clerk.headers(true)),
                 server.post("/api/notify/test", "", clerk.headers(true))}) {
    EXPECT_EQ(r.status, "403 Forbidden");
    EXPECT_EQ(json_of(r)["msg"], "需要管理者權限");
  }
}

TEST_F(NotifyRoutesOverHttp, OverviewOfAnUnregisteredSiteAndTheTestRefused) {
  NotifySite site(fake, server.db_path(), false);
  auto r = server.get("/api/notify", admin.headers(false));
  ASSERT_EQ(r.status, "200 OK");
  // Copied from the reply itself, so the addresses are not checked here; the rest of the body is
  // compared as exact text, including key order and the order of the codes.
  const std::string admins = json_of(r)["admin_emails"].dump();
  EXPECT_EQ(r.body,
            R"({"admin_emails":)" + admins +
                R"(,"admins":false,"alarm_count":1,"alarm_window_minutes":5,"backup_fails":1,"cloud_backup_fails":3,)"
                R"("codes":[{"code":9,"fixed":true,"name":"警報｜脅迫按鈕觸發","on":true},)"
                R"({"code":17,"fixed":true,"name":"警報｜控制器警報觸發","on":true},)"
                R"({"code":21,"fixed":true,"name":"警報｜脅迫警報","on":true},)"
                R"({"code":20,"fixed":false,"name":"設備｜電源中斷","on":false},)"
                R"({"code":22,"fixed":false,"name":"求助｜警衛求助","on":false},)"
                R"({"code":25,"fixed":false,"name":"故障｜門鎖操作失敗","on":false},)"
                R"({"code":27,"fixed":false,"name":"求助｜求助按鈕觸發","on":false}],)"
                R"("default_email":"","enabled":false,"events":["offline","online","alarm","backup","cloud_backup"],)"
                R"("line_events":["offline","online","alarm"],"off":[],"offline_minutes":10,"ok":true,"recent":[],)"
                R"("recipient_max":6,"recipients":[],"registered":false})");
  auto test = server.post("/api/notify/test", "", admin.headers(true));
  EXPECT_EQ(test.status, "400 Bad Request");
  EXPECT_EQ(json_of(test)["msg"], "尚未註冊雲端服務");
  // The environment still points at the fake, so a call made despite the refusal would have been
  // recorded here.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(NotifyRoutesOverHttp, EnablingAndAControllerOfflineReachesTheCloudOnce) {
  NotifySite site(fake, server.db_path(), true);

  // The test notification, with notifications still off: to the registered address, then to two recipients.
  auto test = server.post("/api/notify/test", "", admin.headers(true));
  EXPECT_EQ(test.status, "200 OK") << test.body;
  EXPECT_EQ(json_of(test)["msg"], "測試通知已寄到 owner@example.com");
  // Needed twice below: it supplies the two recipients, and it switches notifications on for the
  // offline passes.
  ASSERT_EQ(server.post("/api/notify/settings", "enabled=1&recipients=a%40x.example%2Cb%40x.example",
                        admin.headers(true)).status,
            "200 OK");
  test = server.post("/api/notify/test", "", admin.headers(true));
  EXPECT_EQ(json_of(test)["msg"], "測試通知已寄到 a@x.example、b@x.example");
  auto sent = fake.requests_to("/api/v1/notify");
  ASSERT_EQ(sent.size(), 2u);
  auto first = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(first["kind"], "test");
  // No recipients were stored at the first send, so the request carries no "to" and the reply
  // names the registered address.
  EXPECT_FALSE(first.contains("to"));
  // Two plain strings in braces make a JSON array, not an object. The outer parentheses keep the
  // comma from splitting the macro's arguments.
  EXPECT_EQ(nlohmann::json::parse(sent[1].body)["to"], (nlohmann::json{"a@x.example", "b@x.example"}));
  // The fake's refusal text must reach the caller unchanged. This call is also the third request
  // counted further down.
  fake.set_notify_replies({nlohmann::json{{"ok", false}, {"msg", "這個案場不能寄信"}}});
  test = server.post("/api/notify/test", "", admin.headers(true));
  EXPECT_EQ(json_of(test)["msg"], "這個案場不能寄信");
  // Test sends leave no outbox row. The fallback of -1 makes a null result fail instead of passing
  // as 0.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM notify_outbox")->value_or(-1), 0);

  // A controller offline for 10 minutes: told once across passes.
  const long long now = 1'798'336'800;
  ASSERT_TRUE(db.run("INSERT INTO configured_devices(device_key,address,node,name) VALUES('d1','10.0.0.1',1,'大門')"));
  // Written as local time text, while the request below expects the number now - 600, so the
  // conversion must come back to the same second.
  ASSERT_TRUE(db.run("INSERT INTO device_link_log(source_device,state,at) VALUES('d1','offline',?1)",
                     core::format_local_datetime(now - 600)));
  // The passes run at now, now + 60 and now + 120, when the controller has been offline for 10, 11
  // and 12 minutes; the first one already meets the 10 minute limit.
  for (int pass = 0; pass < 3; ++pass) dashboard::notify_tick(server.db_path(), fake.base(), now + pass * 60);
  sent = fake.requests_to("/api/v1/notify");
  // Three test sends plus one offline notice. Stops here on a mismatch, since sent[3] is read
  // next.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3].body, R"({"at":)" + std::to_string(now - 600) +
                              R"(,"device":"大門","key":"offline:d1:1","kind":"offline","minutes":10,)"
                              R"("to":["a@x.example","b@x.example"]})");

  auto overview = json_of(server.get("/api/notify", admin.headers(false)));
  EXPECT_EQ(overview["registered"], true);
  EXPECT_EQ(overview["default_email"], "owner@example.com");
  // Here "at" is the time of the sending pass, now, whereas the request carried the time the
  // controller went offline, now - 600. The single entry also shows that test sends are not
  // listed.
  EXPECT_EQ(overview["recent"], nlohmann::json::parse(R"([{"at":)" + std::to_string(now) +
                                                      R"(,"device":"大門","error":"","event":null,"kind":"offline","status":"sent"}])"));
}

}  // namespace
}  // namespace vorn::app
