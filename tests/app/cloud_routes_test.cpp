// The cloud account routes over real HTTP against the fake cloud service: sign-up with its steps, the status
// object, verification, contact, custom host, the remote port, the manual heartbeat and its failures, and a
// route waiting on the cloud-state lock behind a stalled call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "../auth/auth_server.h"
#include "cloud/cloud_account.h"
#include "cloud/cloud_client.h"
#include "cloud/cloud_state.h"
#include "cloud/remote_state.h"
#include "core/settings.h"
#include "fake_cloud/fake_cloud.h"
#include "platform/registry.h"
#include "support/file_bytes.h"
#include "support/run_program.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

namespace vorn::app {
namespace {

using auth::test::AuthServer;
using auth::test::json_of;
using auth::test::make_caller;
using fake_cloud::Fault;
using fake_cloud::FakeCloud;

// Sign-up sends only a digest of this value; the tests run cloud::machine_hash_digest over the
// same constant to know what must arrive.
constexpr const char* kGuid = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";

// The machine's registry with a MachineGuid, and VORN_ACCESS_CLOUD_URL pointing at the fake.
struct CloudSite {
  // The registry folder has to be set before the value is written, so that the write lands in the
  // temporary folder. The address gets a "/" at its end, and the requests must still arrive under
  // paths such as /api/v1/register. The limit of 3000 ms keeps a call that gets no answer from
  // holding up the test.
  explicit CloudSite(const std::string& base) {
    platform::set_environment_variable("VORN_REGISTRY_DIR", platform::path_utf8(registry.path()));
    EXPECT_TRUE(platform::write_registry_value(platform::kMachineGuidKey, "MachineGuid", std::string(kGuid)));
    platform::set_environment_variable("VORN_ACCESS_CLOUD_URL", base + "/");
    cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(3000));
  }
  // The variables and the call limit belong to the process and outlast this object, so they are
  // cleared here or the next test would inherit them. The registry folder is destroyed after this
  // body, so the variable does not point at a folder already gone.
  ~CloudSite() {
    platform::unset_environment_variable("VORN_ACCESS_CLOUD_URL");
    platform::unset_environment_variable("VORN_REGISTRY_DIR");
    cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(0));
  }
  vorn::test::TempDir registry;
};

// Gives one line "action|target|outcome" per row, oldest first, and an empty string if none match.
// The argument is a LIKE pattern: "cloud_sync%" takes every action that begins so, while
// "cloud_register" without "%" leaves out longer names.
std::string audit_rows(core::Db& db, const std::string& like) {
  std::string out;
  // COALESCE keeps a row with a NULL target readable; otherwise the whole joined text would be
  // NULL.
  auto stmt = db.prepare("SELECT action||'|'||COALESCE(target,'')||'|'||outcome FROM auth_audit WHERE action LIKE ?1 "
                         "ORDER BY id");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_all(like));
  while (stmt->step().value_or(false)) out += stmt->text(0) + "\n";
  return out;
}

// The form is percent-encoded as a browser sends it. The slug decodes to " Main-Office" and the
// installer code to " D01 ", so the tests can see where blanks and capitals are dropped and where
// they are kept. Tests append further fields such as "&code=" to it.
constexpr const char* kForm = "name=%E7%B8%BD%E5%85%AC%E5%8F%B8&slug=%20Main-Office&contact=Wang&email=a%40b.example"
                              "&phone=02-1234&installer_code=%20D01%20&terms=2026-11-13";

// The order matters: the local refusals come first while the fake has seen no request, then the
// step that mails a code, then the same form with that code, and last what a registered site shows
// and refuses.
TEST(CloudRoutesOverHttp, SignUpThroughTheCodeStepThenSuccess) {
  FakeCloud fake;
  CloudSite site(fake.base());
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");

  auto status = server.get("/api/cloud", admin.headers(false));
  ASSERT_EQ(status.status, "200 OK");
  // Before sign-up the object has only these three members; a page may not count on the others.
  EXPECT_EQ(status.body, R"({"ok":true,"registered":false,"test_server":true})");

  // The terms are compared as sent; nothing reaches the cloud service.
  auto refused = server.post("/api/cloud/register", "terms=%202026-11-13", admin.headers(true));
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"請先閱讀並勾選同意使用條款","field":"","step":"","old_email":""})");
  // Five digits, seven digits, and six full-width digits. The last look like a code but are not
  // ASCII digits, and they are refused as well.
  for (const char* code : {"12345", "1234567", "%EF%BC%91%EF%BC%92%EF%BC%93%EF%BC%94%EF%BC%95%EF%BC%96"}) {
    auto bad = server.post("/api/cloud/register", std::string(kForm) + "&code=" + code, admin.headers(true));
    EXPECT_EQ(json_of(bad)["step"], "code_required") << code;
    EXPECT_EQ(json_of(bad)["msg"], "請輸入 6 碼驗證碼");
  }
  EXPECT_TRUE(fake.requests().empty());

  // First the cloud e-mails a code.
  auto step = server.post("/api/cloud/register", kForm, admin.headers(true));
  // Being asked for the code is answered as a 400 like a real refusal; only step tells the page to
  // go on.
  EXPECT_EQ(step.status, "400 Bad Request");
  auto j = json_of(step);
  EXPECT_EQ(j["step"], "code_required");
  EXPECT_EQ(j["msg"], "驗證碼已寄到 a@b.example");
  auto sent = fake.requests_to("/api/v1/register");
  ASSERT_EQ(sent.size(), 1u);
  auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["slug"], "main-office");
  EXPECT_EQ(body["installer_code"], "D01");
  EXPECT_EQ(body["name"], "總公司");
  EXPECT_EQ(body["hw_hash"], cloud::machine_hash_digest(kGuid));
  EXPECT_EQ(body["version"], "0.2.157");
  EXPECT_EQ(body["terms_version"], "2026-11-13");
  // A member without a value is left out of the request, not sent empty or as false.
  EXPECT_FALSE(body.contains("code"));
  EXPECT_FALSE(body.contains("origin_site_id"));
  EXPECT_FALSE(body.contains("confirm_email_change"));
  // The site has no secret before sign-up has succeeded, so this request goes out without
  // credentials.
  EXPECT_EQ(sent[0].header("Authorization"), "");
  // The half-done sign-up leaves no state file, so the computer still counts as unregistered.
  EXPECT_FALSE(std::filesystem::exists(cloud::cloud_state_path(server.db_path())));

  // Then the code, with blanks around it.
  const std::string code = fake.last_code("a@b.example").value_or("");
  // The form is sent again in full, now with the code. The blanks are dropped before the six
  // digits are checked, and the cloud gets the bare code.
  auto done = server.post("/api/cloud/register", std::string(kForm) + "&code=%20" + code + "%20", admin.headers(true));
  ASSERT_EQ(done.status, "200 OK") << done.body;
  EXPECT_EQ(done.body, R"({"ok":true,"msg":"註冊完成，歡迎使用"})");
  EXPECT_EQ(nlohmann::json::parse(fake.requests_to("/api/v1/register").back().body)["code"], code);
  auto state = cloud::load_cloud_state(server.db_path());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->site_id, "site1");
  EXPECT_EQ(state->slug, "main-office");
  EXPECT_EQ(state->heartbeat_hours, 6u);
  EXPECT_GT(state->last_try, 0u);
  // The id is kept in the database too, apart from the state file; a later sign-up sends it as
  // origin_site_id, as the next test shows.
  EXPECT_EQ(core::get_setting(db, "cloud_origin_site_id").value(), "site1");
  // Six requests, six rows: the refused terms with no slug, the three bad codes, the step that
  // mailed the code, and the success. The slug is written as the user sent it, with its blank and
  // capitals, not as the "main-office" that went to the cloud.
  EXPECT_EQ(audit_rows(db, "cloud_register"),
            "cloud_register|slug=|failed\ncloud_register|slug= Main-Office|failed\n"
            "cloud_register|slug= Main-Office|failed\ncloud_register|slug= Main-Office|failed\n"
            "cloud_register|slug= Main-Office|failed\ncloud_register|slug= Main-Office|ok\n");

  // The full status object, without the secret or the tunnel token.
  auto full = server.get("/api/cloud", admin.headers(false));
  ASSERT_EQ(full.status, "200 OK");
  auto s = json_of(full);
  EXPECT_EQ(s["registered"], true);
  EXPECT_EQ(s["test_server"], true);
  EXPECT_EQ(s["site_id"], "site1");
  EXPECT_EQ(s["email_verified"], true);
  EXPECT_EQ(s["status"], "active");
  // Null means that no custom host was ever set, so a page must test for it before reading a
  // member such as host.
  EXPECT_EQ(s["custom"], nullptr);
  EXPECT_EQ(s["custom_reason"], "");
  EXPECT_EQ(s["remote"], (nlohmann::json{{"enabled", false}, {"branch_enabled", false}, {"blocked", false},
                                         {"host", ""}, {"port_setting", 0}, {"port", 0}, {"phase", "off"},
                                         {"detail", ""}, {"connector_version", ""}}));
  EXPECT_EQ(s["support_enabled"], true);
  EXPECT_EQ(s["support_group"], nullptr);
  EXPECT_EQ(s["support_lan"], false);
  ASSERT_TRUE(s["support_groups"].is_array());
  ASSERT_FALSE(s["support_groups"].empty());
  EXPECT_EQ(s["support_groups"][0]["system"], true);
  EXPECT_EQ(full.body.find(state->secret), std::string::npos);
  {
    // The state is changed under the same lock the routes use. The block ends before the next
    // request, because a route that needs the lock would wait for this thread for good.
    std::lock_guard lock(cloud::cloud_state_lock());
    auto with_token = *state;
    with_token.tunnel_token = "tunnel-token-7f3e";
    ASSERT_TRUE(cloud::save_cloud_state(server.db_path(), with_token));
  }
  EXPECT_EQ(server.get("/api/cloud", admin.headers(false)).body.find("tunnel-token-7f3e"), std::string::npos);
  EXPECT_TRUE(full.body.starts_with(R"({"ok":true,"registered":true,"test_server":true,"site_id":"site1",)"));

  // A second sign-up is refused whatever the form holds, and sends nothing.
  const std::size_t before = fake.requests().size();
  // An empty form would also fail on the terms, but the answer is about the registration: that
  // check comes first.
  EXPECT_EQ(json_of(server.post("/api/cloud/register", "", admin.headers(true)))["msg"], "這台電腦已經註冊過了");
  EXPECT_EQ(fake.requests().size(), before);
}

TEST(CloudRoutesOverHttp, EmailChangeStepAndRefusals) {
  FakeCloud fake;
  CloudSite site(fake.base());
  AuthServer server;
  auto db = server.db();
  auto admin = make_caller(db, "admin", "system");
  // The fake already knows this machine under another address, which makes it answer a new sign-up
  // with the email_change step.
  fake.known_machine(cloud::machine_hash_digest(kGuid), "old@b.example");
  // The blanks are there on purpose: the request below must carry "first1" without them.
  ASSERT_TRUE(core::set_setting(db, "cloud_origin_site_id", " first1 "));

  auto change = json_of(server.post("/api/cloud/register", kForm, admin.headers(true)));
  EXPECT_EQ(change["step"], "email_change");
  EXPECT_EQ(change["old_email"], "old@b.example");
  EXPECT_EQ(nlohmann::json::parse(fake.requests().back().body)["origin_site_id"], "first1");
  auto confirmed = json_of(server.post("/api/cloud/register", std::string(kForm) + "&confirm_email_change=1",
                                       admin.headers(true)));
  EXPECT_EQ(confirmed["step"], "code_required");
  // The form's "1" becomes a JSON true in the request, not a text or a number.
  EXPECT_EQ(nlohmann::json::parse(fake.requests().back().body)["confirm_email_change"], true);

  // A wrong code: the cloud's refusal with its field.
  auto wrong = json_of(server.post("/api/cloud/register", std::string(kForm) + "&confirm_email_change=1&code=000000",
                                   admin.headers(true)));
  // 000000 has six digits and passes the local check, so this refusal comes from the cloud and its
  // field is handed on to the page.
  EXPECT_EQ(wrong["field"], "code");
  EXPECT_EQ(wrong["msg"], "驗證碼不正確");
  // The fake's faults reach the user as the uniform texts.
  fake.set_fault("/api/v1/register", Fault::ok_as_text);
  // An ok that is a text does not count as true: the reply is treated as a refusal and, as checked
  // below, no state is saved.
  EXPECT_EQ(json_of(server.post("/api/cloud/register", kForm, admin.headers(true)))["msg"], "字串的 ok");
  fake.set_fault("/api/v1/register", Fault::not_json);
  EXPECT_EQ(json_of(server.post("/api/cloud/register", kForm, admin.headers(true)))["msg"], "雲端服務的回應無法辨識");
  EXPECT_FALSE(cloud::load_cloud_state(server.db_path()));

  // Without a machine identity sign-up stops before the cloud.
  platform::unset_environment_variable("VORN_REGISTRY_DIR");
  // The folder named here holds no MachineGuid. The not_json fault is still set, so getting the
  // identity message instead shows that the check runs before any call. CloudSite's destructor
  // clears the variable afterwards.
  platform::set_environment_variable("VORN_REGISTRY_DIR", platform::path_utf8(site.registry.path() / "empty"));
  EXPECT_EQ(json_of(server.post("/api/cloud/register", kForm, admin.headers(true)))["msg"], "無法取得這台電腦的識別資料");
}

// A site signed up in one step (the fake asks no code), for the routes that need a registered site.
struct Registered {
  // Members are built in the order they are declared, not in the order of this list: the fake
  // before the site that needs its address, the site before the server so the variables are
  // already set, the server before its database. They are destroyed in reverse, so the server goes
  // while the variables still hold.
  Registered() : site(fake.base()), db(server.db()), admin(make_caller(db, "admin", "system")) {
    // This must come before the sign-up, or the reply would be the code step and not a 200.
    fake.set_code_required(false);
    auto r = server.post("/api/cloud/register", kForm, admin.headers(true));
    EXPECT_EQ(r.status, "200 OK") << r.body;
  }
  // Gives the raw bytes of the state file, so a comparison catches any change, also one that a
  // parsed state would not show.
  std::string file() const { return vorn::test::read_bytes(cloud::cloud_state_path(server.db_path())); }
  FakeCloud fake;
  CloudSite site;
  AuthServer server;
  core::Db db;
  auth::test::Caller admin;
};

TEST(CloudRoutesOverHttp, SyncBringsThePushedSettingsAndReportsFailures) {
  Registered r;
  // The settings are handed over in the reply to the next heartbeat, which the sync below sends at
  // once. The host has capitals to show that it is stored in lower case.
  r.fake.set_push({{"params", {{"heartbeat_hours", 2}, {"remote_login", {{"login_fail_limit", 9}}}}},
                   {"remote", {{"host", "Site1.Tunnel.Example"}}}});
  auto ok = r.server.post("/api/cloud/sync", "", r.admin.headers(true));
  EXPECT_EQ(ok.status, "200 OK");
  EXPECT_EQ(ok.body, R"({"ok":true,"msg":"已和雲端服務同步"})");
  auto state = cloud::load_cloud_state(r.server.db_path());
  EXPECT_EQ(state->heartbeat_hours, 2u);
  EXPECT_EQ(state->remote_login.login_fail_limit, 9u);
  EXPECT_EQ(state->remote_host, "site1.tunnel.example");
  auto hb = nlohmann::json::parse(r.fake.requests_to("/api/v1/heartbeat").back().body);
  // The whole object is compared, so a member added to the heartbeat fails here.
  EXPECT_EQ(hb, (nlohmann::json{{"version", "0.2.157"}, {"devices", 0}, {"remote_enabled", false},
                                {"support_enabled", true}}));  // origin_site_id is the site's own: not sent

  r.fake.set_fault("/api/v1/heartbeat", Fault::refuse_500);
  auto refused = r.server.post("/api/cloud/sync", "", r.admin.headers(true));
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"雲端服務暫時無法處理","field":"","step":"","old_email":""})");
  // The failure is also kept in the state, so the status still shows it after the reply is gone.
  EXPECT_EQ(json_of(r.server.get("/api/cloud", r.admin.headers(false)))["last_error"], "雲端服務暫時無法處理");
  // Nothing listens any more, so this is a failed connection and no longer a refusal; the user
  // gets a different text for it.
  r.fake.stop();
  EXPECT_EQ(json_of(r.server.post("/api/cloud/sync", "", r.admin.headers(true)))["msg"],
            "無法連線雲端服務，請確認這台電腦可以上網");
  // Neither the sync that worked nor the two that failed leave an audit row.
  EXPECT_EQ(audit_rows(r.db, "cloud_sync%"), "");
}

TEST(CloudRoutesOverHttp, VerifyResendContactAndCustomHost) {
  Registered r;
  // The site signed up without a code; from here on the fake asks for one, which the change of
  // address below needs.
  r.fake.set_code_required(true);
  // A verify code with a letter never reaches the cloud service.
  const std::size_t before = r.fake.requests().size();
  EXPECT_EQ(json_of(r.server.post("/api/cloud/verify", "code=12a456", r.admin.headers(true)))["msg"], "請輸入 6 碼驗證碼");
  EXPECT_EQ(r.fake.requests().size(), before);

  // A changed address is unverified until its code comes back.
  auto contact = r.server.post("/api/cloud/contact", "contact=Lee&email=new%40b.example&phone=03&installer_code=",
                               r.admin.headers(true));
  ASSERT_EQ(contact.status, "200 OK") << contact.body;
  // The empty installer_code is left out of the request, while the other three fields go out
  // decoded.
  EXPECT_EQ(r.fake.requests().back().body, R"({"contact":"Lee","email":"new@b.example","phone":"03"})");
  EXPECT_EQ(json_of(r.server.get("/api/cloud", r.admin.headers(false)))["email_verified"], false);
  EXPECT_EQ(json_of(r.server.post("/api/cloud/resend", "", r.admin.headers(true)))["msg"], "驗證碼已重新寄出");
  const std::string code = r.fake.last_code("new@b.example").value_or("");
  auto verified = r.server.post("/api/cloud/verify", "code=" + code, r.admin.headers(true));
  EXPECT_EQ(verified.body, R"({"ok":true,"msg":"信箱已驗證"})");
  auto s = json_of(r.server.get("/api/cloud", r.admin.headers(false)));
  EXPECT_EQ(s["email_verified"], true);
  EXPECT_EQ(s["email"], "new@b.example");
  EXPECT_EQ(s["contact"], "Lee");

  // A refused contact change leaves cloud.json as it was.
  const std::string file = r.file();
  // The audit at the end counts this refusal as a failed cloud_contact row.
  auto bad = r.server.post("/api/cloud/contact", "email=nope", r.admin.headers(true));
  EXPECT_EQ(bad.body, R"({"ok":false,"msg":"聯絡信箱格式不正確","field":"","step":"","old_email":""})");
  EXPECT_EQ(r.file(), file);

  auto host = r.server.post("/api/cloud/custom-host", "hostname=%20Door.Example.com%20", r.admin.headers(true));
  EXPECT_EQ(host.body, R"({"ok":true,"msg":"自訂網址已送出"})");
  // The blanks are dropped but the capitals are sent as typed; the status then shows the host in
  // lower case.
  EXPECT_EQ(r.fake.requests().back().body, R"({"hostname":"Door.Example.com"})");
  EXPECT_EQ(json_of(r.server.get("/api/cloud", r.admin.headers(false)))["custom"]["host"], "door.example.com");
  // The reply is valid JSON but an array, not an object, and is refused with the same text as a
  // reply that is not JSON. This route's refusal has only ok and msg, without the field, step and
  // old_email of the contact route.
  r.fake.set_fault("/api/v1/custom-host", Fault::array);
  auto refresh = r.server.post("/api/cloud/custom-host", "refresh=1", r.admin.headers(true));
  EXPECT_EQ(refresh.body, R"({"ok":false,"msg":"雲端服務的回應無法辨識"})");
  // The pattern takes in cloud_contact and cloud_custom_host. There is one host row for two
  // requests: the failed refresh leaves none.
  EXPECT_EQ(audit_rows(r.db, "cloud_c%"),
            "cloud_contact|slug=|ok\ncloud_contact|slug=|failed\ncloud_custom_host|host=Door.Example.com|ok\n");
}

TEST(CloudRoutesOverHttp, TheRemotePortIsCheckedAndSaved) {
  Registered r;
  struct Case {
    const char* form;
    bool ok;
    // The port expected in the saved state after the request, not the one the form asks for.
    int port;
  };
  // The cases run in this order on one site, so a refused case expects the 8443 that an earlier
  // one saved. An empty port and 0 both store 0, the automatic choice. 1023 and 65536 lie just
  // outside the range; "%2B8443" is "+8443" and is accepted; "10%2024" is "10 24", whose inner
  // blank is not dropped.
  const Case cases[] = {
      {"enabled=1&port=", true, 0},         {"enabled=1&port=0", true, 0},
      {"enabled=1&port=%208443%20", true, 8443}, {"enabled=1&port=%2B8443", true, 8443},
      {"enabled=1&port=1023", false, 8443}, {"enabled=1&port=65536", false, 8443},
      {"enabled=1&port=-2000", false, 8443}, {"enabled=1&port=80a0", false, 8443},
      {"enabled=1&port=10%2024", false, 8443}, {"enabled=true&port=9000", true, 9000},
  };
  for (const Case& c : cases) {
    // The flag is global and stays set, so it is cleared before each case; otherwise a refused
    // case would see the wake of an earlier one.
    cloud::tunnel_wake.store(false);
    auto reply = r.server.post("/api/cloud/remote", c.form, r.admin.headers(true));
    EXPECT_EQ(reply.status, c.ok ? "200 OK" : "400 Bad Request") << c.form;
    if (!c.ok) {
      EXPECT_EQ(json_of(reply)["msg"], "遠端專用埠請輸入 1024～65535，或留空自動選擇");
    }
    // The tunnel is woken when new settings were saved, and not by a refusal.
    EXPECT_EQ(cloud::tunnel_wake.load(), c.ok) << c.form;
    EXPECT_EQ(cloud::load_cloud_state(r.server.db_path())->remote_port, c.port) << c.form;
  }
  auto state = cloud::load_cloud_state(r.server.db_path());
  EXPECT_FALSE(state->remote_enabled);  // only "1" switches it on
  EXPECT_EQ(json_of(r.server.post("/api/cloud/remote", "enabled=1&port=8443", r.admin.headers(true)))["msg"],
            "遠端網址開啟中，連線需要幾秒鐘");
  EXPECT_EQ(json_of(r.server.get("/api/cloud", r.admin.headers(false)))["remote"]["port_setting"], 8443);
  const std::string rows = audit_rows(r.db, "cloud_remote%");
  // The action follows the enabled field: "true" is not "1", so that request is audited as off
  // although its port was saved. A refused port keeps the action that was asked for, with the
  // number read.
  EXPECT_NE(rows.find("cloud_remote_off|port=9000|ok"), std::string::npos) << rows;
  EXPECT_NE(rows.find("cloud_remote_on|port=1023|failed"), std::string::npos) << rows;
}

TEST(CloudRoutesOverHttp, ARouteWaitsOnTheLockBehindAStalledCall) {
  Registered r;
  // This replaces the 3000 ms set by CloudSite, so it must come after the sign-up in Registered.
  // It bounds how long the stalled call, and with it the waiting route, can take.
  cloud::testing::set_cloud_call_limit(std::chrono::milliseconds(600));
  r.fake.set_fault("/api/v1/heartbeat", Fault::stall);
  // The sync runs on its own thread. The loop below waits until the fake has received the
  // heartbeat, so the call is already under way when the second request is sent.
  auto sync = std::async(std::launch::async, [&] { return r.server.post("/api/cloud/sync", "", r.admin.headers(true)); });
  while (r.fake.requests_to("/api/v1/heartbeat").empty()) std::this_thread::yield();
  // The remote route needs the lock the stalled call holds: it answers once the call has timed out.
  auto remote = r.server.post("/api/cloud/remote", "enabled=1&port=", r.admin.headers(true));
  EXPECT_EQ(remote.status, "200 OK") << remote.body;
  // Waiting for the sync here also makes sure that both routes have written before the state is
  // read.
  EXPECT_EQ(json_of(sync.get())["msg"], "無法連線雲端服務，請確認這台電腦可以上網");
  auto state = cloud::load_cloud_state(r.server.db_path());
  // The switch comes from the second request and the error text from the first. Had either route
  // saved a copy read before the other's change, one of the two would be missing.
  EXPECT_TRUE(state->remote_enabled);                                           // neither change was lost
  EXPECT_EQ(state->last_error, "無法連線雲端服務，請確認這台電腦可以上網");
  r.fake.clear_faults();
}

// The fake as its own program: sign-up through the routes with the code it prints.
TEST(CloudRoutesOverHttp, SignUpAgainstTheFakeProgram) {
  // The fake ends when its standard input does, so the input is held open until the test closes
  // it.
  auto fake = platform::WatchedProcess::start(vorn::test::bin_dir() + "/vorn_fake_cloud", {},
                                              platform::WatchedProcess::Watch::output,
                                              platform::WatchedProcess::Input::held);
  ASSERT_TRUE(fake) << fake.error().message;
  std::string printed;
  // Returns the first complete line that starts with the prefix and reads more output until there
  // is one. An empty string means that the output ended, failed or stayed silent for 10 seconds.
  // With "x\ncode a 1\nrest" waiting and the prefix "code", it returns "code a 1" and keeps
  // "rest".
  auto read_line = [&](std::string_view prefix) {
    for (;;) {
      // Only lines with their line end are looked at; an unfinished one stays in printed until the
      // rest arrives.
      for (std::size_t start = 0, nl; (nl = printed.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = printed.substr(start, nl - start);
        if (line.ends_with('\r')) line.pop_back();  // the C runtime's text mode on Windows ends lines CR LF
        if (line.starts_with(prefix)) {
          // The lines before the match are dropped with it, so lines must be asked for in the
          // order the fake prints them.
          printed.erase(0, nl + 1);
          return line;
        }
      }
      char buf[512];
      auto n = fake->read_some(buf, sizeof buf, 10000);
      if (!n || *n == 0) return std::string();
      printed.append(buf, *n);
    }
  };
  const std::string where = read_line("127.0.0.1:");
  ASSERT_FALSE(where.empty());
  {
    // The inner block ends the server and clears the variables while the fake is still running;
    // only then is the fake stopped.
    CloudSite site("http://" + where);
    AuthServer server;
    auto db = server.db();
    auto admin = make_caller(db, "admin", "system");
    EXPECT_EQ(json_of(server.post("/api/cloud/register", kForm, admin.headers(true)))["step"], "code_required");
    const std::string line = read_line("code a@b.example ");
    ASSERT_FALSE(line.empty());
    const std::string code = line.substr(line.rfind(' ') + 1);
    auto done = server.post("/api/cloud/register", std::string(kForm) + "&code=" + code, admin.headers(true));
    EXPECT_EQ(done.status, "200 OK") << done.body;
    EXPECT_EQ(json_of(server.get("/api/cloud", admin.headers(false)))["site_id"], "site1");
    EXPECT_EQ(server.post("/api/cloud/sync", "", admin.headers(true)).status, "200 OK");
  }
  fake->close_input();  // standard input ends: the fake stops
  ASSERT_TRUE(fake->ended_within(10000));
  EXPECT_EQ(fake->exit_code(), 0);
}

// The status object when parts of it cannot be read: every member present, support_groups empty; and the
// custom host's reason.
TEST(CloudStatus, DefaultsForWhatCannotBeRead) {
  vorn::test::TempDir dir;
  const std::string path = dir.file("vorn.db");
  // No server runs here: the status is built straight from the database and the state file that
  // belongs to its path.
  auto db = core::open_database(path);
  ASSERT_TRUE(db);
  cloud::CloudState s;
  s.site_id = "site1";
  s.secret = "x";
  // Each row pairs the status and the blocked flag with the reason expected. The first row has
  // both causes, and the disabled site wins over the blocked address.
  const std::pair<std::pair<const char*, bool>, const char*> reasons[] = {
      {{"disabled", true}, "案場已停用，無法設定自訂網址"},
      {{"active", true}, "遠端網址已被安裝廠商停用，無法設定自訂網址"},
      {{"active", false}, ""},
  };
  for (const auto& [record, reason] : reasons) {
    s.status = record.first;
    s.remote_blocked = record.second;
    ASSERT_TRUE(cloud::save_cloud_state(path, s));
    EXPECT_EQ(nlohmann::json::parse(cloud::cloud_status_json(*db, path))["custom_reason"], reason);
  }
  ASSERT_TRUE(db->exec("INSERT INTO app_settings(key,value) VALUES('support_group','7'),('support_lan','1')"));
  auto with_group = nlohmann::json::parse(cloud::cloud_status_json(*db, path));
  // Settings are stored as text, but the status gives the group as a number and the switch as true
  // or false.
  EXPECT_EQ(with_group["support_group"], 7);
  EXPECT_EQ(with_group["support_lan"], true);
  // Foreign keys are switched off so that rows pointing at the groups cannot stop the DROP. After
  // it the groups cannot be read, and the status must still be a whole object.
  ASSERT_TRUE(db->exec("PRAGMA foreign_keys=OFF; DROP TABLE auth_groups"));
  auto j = nlohmann::json::parse(cloud::cloud_status_json(*db, path));
  EXPECT_EQ(j["support_groups"], nlohmann::json::array());
  // The count catches a member that is dropped when its source cannot be read, and also one added
  // without a change here.
  EXPECT_EQ(j.size(), 21u);  // every member of the registered shape
}

}  // namespace
}  // namespace vorn::app
