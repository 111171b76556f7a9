// Signing in over real HTTP on loopback, through the program's own route table and account hooks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth_server.h"
#include "platform/environment.h"

namespace vorn::auth {
namespace {

using test::AuthServer;
using test::Caller;
using test::json_of;
using test::make_caller;

// One server carries its state through the whole walk, so the order counts: the cookie from set-up
// must outlive the lock, because it reads the audit list and signs out at the end.
TEST(SignInOverHttp, FromFirstAdministratorToLockAuditAndSignOut) {
  AuthServer server;
  auto health = server.get("/api/health");
  ASSERT_EQ(health.status, "200 OK");
  EXPECT_TRUE(json_of(health)["requires_setup"].get<bool>());

  // The name holds an address in mixed case and the email field is empty. Later checks see the
  // name in lower case and email_missing false, so the name also serves as the e-mail address.
  auto setup = server.post("/api/auth/setup", "username=Admin%40Example.COM&password=correct-horse-12&email=");
  ASSERT_EQ(setup.status, "200 OK") << setup.body;
  EXPECT_EQ(setup.body, R"({"ok":true,"msg":"登入成功"})");
  std::string cookie = AuthServer::session_cookie(setup);
  // 20 characters of cookie name and equals sign plus a 64-character token, 84 in all.
  ASSERT_EQ(cookie.size(), std::string("vorn_access_session=").size() + 64) << cookie;
  // 28800 seconds are eight hours. The whole tail is compared as text, so the order of the
  // attributes is fixed too.
  EXPECT_TRUE(setup.header("Set-Cookie")->ends_with("; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800"))
      << *setup.header("Set-Cookie");
  EXPECT_FALSE(json_of(server.get("/api/health"))["requires_setup"].get<bool>());
  // A second set-up is refused even from loopback with valid fields, because an administrator now
  // exists.
  auto again = server.post("/api/auth/setup", "username=other&password=correct-horse-12&email=o%40example.com");
  EXPECT_EQ(again.status, "403 Forbidden");
  EXPECT_EQ(json_of(again)["msg"], "首次設定僅限本機且只能建立一次");

  auto me = server.get("/api/auth/me", {{"Cookie", cookie}});
  ASSERT_EQ(me.status, "200 OK") << me.body;
  auto doc = json_of(me);
  EXPECT_EQ(doc["username"], "admin@example.com");
  EXPECT_EQ(doc["role"], "admin");
  EXPECT_EQ(doc["permissions"].size(), 7u);
  EXPECT_TRUE(doc["person_user_no"].is_null());
  EXPECT_FALSE(doc["support"].get<bool>());
  EXPECT_FALSE(doc["email_missing"].get<bool>());
  EXPECT_FALSE(doc.contains("support_group"));
  EXPECT_EQ(doc["modules"]["scenario"], "company");
  EXPECT_EQ(doc["csrf"].get<std::string>().size(), 64u);
  EXPECT_EQ(me.body.substr(0, 8), "{\"csrf\":");  // members in alphabetical order
  // Kept for the sign-out at the end, which is refused without it.
  std::string csrf = doc["csrf"];
  EXPECT_EQ(server.get("/api/auth/me").status, "401 Unauthorized");

  // The name matches whatever its case. This sign-in opens a second session beside the first and
  // does not end it: the first cookie is used again below.
  auto login = server.post("/api/auth/login", "username=ADMIN%40example.com&password=correct-horse-12");
  ASSERT_EQ(login.status, "200 OK") << login.body;
  EXPECT_NE(AuthServer::session_cookie(login), cookie);

  // The fifth failure sets the lock but still answers like the four before it. Only the attempt
  // after it meets the lock text.
  for (int i = 0; i < 5; ++i) {
    auto bad = server.post("/api/auth/login", "username=admin%40example.com&password=wrong-password-1");
    EXPECT_EQ(bad.status, "401 Unauthorized");
    EXPECT_EQ(bad.body, R"({"ok":false,"msg":"帳號或密碼錯誤"})");
  }
  // The right password does not get past the lock. The answer keeps status 401, so only the
  // message tells a lock from a wrong password.
  auto locked = server.post("/api/auth/login", "username=admin%40example.com&password=correct-horse-12");
  EXPECT_EQ(locked.status, "401 Unauthorized");
  EXPECT_EQ(json_of(locked)["msg"], "嘗試次數過多，請於 10 分鐘後再試");

  // Newest first: the five refusals come before the one good sign-in. The attempt made while
  // locked left no row, and the set-up row has another action, so the filter gives 5 + 1 = 6.
  auto audit = server.get("/api/auth/audit?action=login", {{"Cookie", cookie}});
  ASSERT_EQ(audit.status, "200 OK");
  auto rows = json_of(audit)["rows"];
  ASSERT_EQ(rows.size(), 6u);
  for (int i = 0; i < 5; ++i) {
    // A refused sign-in has no account as its actor, so the list shows the system as actor and
    // keeps the typed name as the target.
    EXPECT_EQ(rows[i]["actor"], "系統");
    EXPECT_EQ(rows[i]["target"], "admin@example.com");
    EXPECT_EQ(rows[i]["outcome"], "denied");
  }
  EXPECT_EQ(rows[5]["actor"], "admin@example.com");
  EXPECT_EQ(rows[5]["outcome"], "ok");
  // Compared as text because the parsed document no longer shows the order in which the members
  // were sent.
  EXPECT_TRUE(audit.body.starts_with(R"({"ok":true,"rows":[{"id":)")) << audit.body;

  // The cookie alone is not enough for a change. The refusal must also leave the session alive,
  // since the next request signs out with the same cookie.
  auto no_csrf = server.post("/api/auth/logout", "", {{"Cookie", cookie}});
  EXPECT_EQ(no_csrf.status, "403 Forbidden");
  EXPECT_EQ(json_of(no_csrf)["msg"], "驗證已失效，請重新整理頁面");
  auto logout = server.post("/api/auth/logout", "", {{"Cookie", cookie}, {"X-CSRF-Token", csrf}});
  ASSERT_EQ(logout.status, "200 OK");
  EXPECT_EQ(logout.body, R"({"ok":true,"msg":"已登出"})");
  // An empty value with Max-Age=0 makes the browser drop the cookie.
  EXPECT_EQ(*logout.header("Set-Cookie"), "vorn_access_session=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
  // Sending the old cookie again shows that the session ended on the server, not just in the
  // browser.
  auto gone = server.get("/api/auth/me", {{"Cookie", cookie}});
  EXPECT_EQ(gone.status, "401 Unauthorized");
  EXPECT_EQ(json_of(gone)["msg"], "請先登入");
}

TEST(SignInOverHttp, SetupIsRefusedThroughAForwardingProxy) {
  AuthServer server;
  // An unknown proxy is refused by the Host check already.
  auto r = server.post("/api/auth/setup", "username=admin&password=correct-horse-12&email=a%40b.cd",
                       {{"X-Forwarded-For", "10.0.0.9"}});
  EXPECT_EQ(r.status, "403 Forbidden");
  // Even the trusted reverse proxy on this PC may not create the first administrator.
  vorn::platform::set_environment_variable("VORN_ACCESS_TRUSTED_PROXY", "127.0.0.1");
  // The variables belong to the process and are set while the server is already running, so they
  // have to take effect without a restart.
  vorn::platform::set_environment_variable("VORN_ACCESS_PUBLIC_HOST", "door.example.com");
  std::string form = "username=admin&password=correct-horse-12&email=a%40b.cd";
  // The request is built by hand so that Host, Origin and the forwarded headers all name the
  // public host. A mismatch could be refused earlier, and the set-up rule would go untested.
  auto proxied = vorn::test::send_raw(
      server.port(), vorn::test::build_request(server.port(), "POST", "/api/auth/setup",
                                               {{"Host", "door.example.com"},
                                                {"Origin", "https://door.example.com"},
                                                {"X-Forwarded-Proto", "https"},
                                                {"X-Forwarded-Host", "door.example.com"},
                                                {"X-Forwarded-For", "10.0.0.9"},
                                                {"Content-Type", "application/x-www-form-urlencoded"}},
                                               form));
  // Unset right after the answer, before any check: the direct request at the end of this test,
  // and the tests after it, must not run under proxy settings.
  vorn::platform::unset_environment_variable("VORN_ACCESS_TRUSTED_PROXY");
  vorn::platform::unset_environment_variable("VORN_ACCESS_PUBLIC_HOST");
  EXPECT_EQ(proxied.status, "403 Forbidden");
  // The status is 403 for the unknown proxy as well. The message is what shows that the set-up
  // rule itself refused this one.
  EXPECT_EQ(json_of(proxied)["msg"], "首次設定僅限本機且只能建立一次");
  // Neither refused request stored an account, so set-up is still open and the next post can reach
  // the password rule.
  auto db = server.db();
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM auth_accounts").value(), 0);
  // A refusal of the set-up rules answers 401 with the rule.
  auto rule = server.post("/api/auth/setup", "username=admin&password=short&email=a%40b.cd");
  EXPECT_EQ(rule.status, "401 Unauthorized");
  EXPECT_EQ(json_of(rule)["msg"], "登入密碼至少 12 個字元，最多 128 bytes");
}

// Without the forwarded address, failures of all visitors behind the proxy would add up on the
// proxy's own address, and five of them would lock everybody out.
TEST(SignInOverHttp, FailuresBehindTheTrustedProxyCountTheForwardedAddress) {
  AuthServer server;
  vorn::platform::set_environment_variable("VORN_ACCESS_TRUSTED_PROXY", "127.0.0.1");
  vorn::platform::set_environment_variable("VORN_ACCESS_PUBLIC_HOST", "door.example.com");
  auto r = vorn::test::send_raw(
      server.port(), vorn::test::build_request(server.port(), "POST", "/api/auth/login",
                                               {{"Host", "door.example.com"},
                                                {"Origin", "https://door.example.com"},
                                                {"X-Forwarded-Proto", "https"},
                                                {"X-Forwarded-Host", "door.example.com"},
                                                {"X-Forwarded-For", "203.0.113.7"},
                                                {"Content-Type", "application/x-www-form-urlencoded"}},
                                               "username=nobody&password=wrong-password-1"));
  vorn::platform::unset_environment_variable("VORN_ACCESS_TRUSTED_PROXY");
  vorn::platform::unset_environment_variable("VORN_ACCESS_PUBLIC_HOST");
  // 401 and not 403: the request passed the host and proxy checks and failed on the password.
  EXPECT_EQ(r.status, "401 Unauthorized");
  auto db = server.db();
  // One failure writes two rows, one for the address and one for the name. The inner ORDER BY
  // makes the joined text stable, with ip before user.
  EXPECT_EQ(db.query_text("SELECT group_concat(principal) FROM (SELECT principal FROM auth_limits ORDER BY 1)")
                .value()
                .value_or(""),
            "ip:203.0.113.7,user:nobody");
}

TEST(SignInOverHttp, TheGateGuardsSignedInRoutesAndAuditsRefusals) {
  AuthServer server;
  auto db = server.db();
  Caller viewer = make_caller(db, "viewer", "");
  // The last argument holds this caller back although the group is system: /api/local-port is
  // refused while /api/auth/me still answers.
  Caller changer = make_caller(db, "changer", "system", true);
  // Signed in, but with a group that does not open the port settings, neither for reading nor for
  // saving.
  Caller clerk = make_caller(db, "clerk", "attendance");

  auto audit = server.get("/api/auth/audit", viewer.headers(false));
  EXPECT_EQ(audit.status, "403 Forbidden");
  EXPECT_EQ(json_of(audit)["msg"], "需要管理者權限");
  EXPECT_EQ(server.get("/api/local-port", changer.headers(false)).status, "403 Forbidden");
  EXPECT_EQ(server.get("/api/auth/me", changer.headers(false)).status, "200 OK");
  EXPECT_EQ(server.get("/api/local-port", clerk.headers(false)).status, "403 Forbidden");
  EXPECT_EQ(server.post("/api/local-port/save", "port=8123", clerk.headers(true)).status, "403 Forbidden");
  // Four refusals give four rows in the order of the requests, each with the caller as actor and
  // the path as target. The one allowed request, /api/auth/me, adds none.
  EXPECT_EQ(db.query_text("SELECT group_concat(actor_id||' '||action||' '||target||' '||outcome,'|') FROM "
                          "(SELECT * FROM auth_audit ORDER BY id)")
                .value()
                .value_or(""),
            std::to_string(viewer.id) + " permission_denied /api/auth/audit denied|" + std::to_string(changer.id) +
                " permission_denied /api/local-port denied|" + std::to_string(clerk.id) +
                " permission_denied /api/local-port denied|" + std::to_string(clerk.id) +
                " permission_denied /api/local-port/save denied");
  // The viewer's read-only list passes the gate.
  EXPECT_EQ(server.get("/api/devices", viewer.headers(false)).status, "200 OK");
}

TEST(SignInOverHttp, PasswordChangeKeepsTheCallerSignedInWithANewCookie) {
  AuthServer server;
  auto setup = server.post("/api/auth/setup", "username=boss&password=correct-horse-12&email=boss%40example.com");
  ASSERT_EQ(setup.status, "200 OK");
  std::string first = AuthServer::session_cookie(setup);
  std::string csrf = json_of(server.get("/api/auth/me", {{"Cookie", first}}))["csrf"];

  // A wrong current password is a 400 and not a 401, and it costs the caller nothing: the next
  // request goes out with the same cookie and token.
  auto wrong = server.post("/api/auth/password/change", "current_password=nope-nope-nope&new_password=new-password-123",
                           {{"Cookie", first}, {"X-CSRF-Token", csrf}});
  EXPECT_EQ(wrong.status, "400 Bad Request");
  EXPECT_EQ(json_of(wrong)["msg"], "目前密碼不正確");

  auto changed =
      server.post("/api/auth/password/change", "current_password=correct-horse-12&new_password=new-password-123",
                  {{"Cookie", first}, {"X-CSRF-Token", csrf}});
  ASSERT_EQ(changed.status, "200 OK") << changed.body;
  // The new token comes in the answer because the old one ends with its session. The page can go
  // on without first asking /api/auth/me.
  EXPECT_TRUE(changed.body.starts_with(R"({"ok":true,"msg":"密碼已更新，其他登入已撤銷","csrf":")")) << changed.body;
  std::string fresh = AuthServer::session_cookie(changed);
  std::string fresh_csrf = json_of(changed)["csrf"];
  // The caller's own old session is ended along with the others. Only the cookie set by this
  // answer still works.
  EXPECT_EQ(server.get("/api/auth/me", {{"Cookie", first}}).status, "401 Unauthorized");
  auto me = server.get("/api/auth/me", {{"Cookie", fresh}});
  ASSERT_EQ(me.status, "200 OK");
  // The token in the answer has to be the one stored with the new session, or the next change from
  // the page would be refused.
  EXPECT_EQ(json_of(me)["csrf"], fresh_csrf);
  // The first change made with the new pair. The address comes back in lower case, as it is
  // stored.
  auto email = server.post("/api/auth/my-email", "email=Boss2%40Example.com", {{"Cookie", fresh}, {"X-CSRF-Token", fresh_csrf}});
  ASSERT_EQ(email.status, "200 OK");
  EXPECT_EQ(email.body, R"({"email":"boss2@example.com","msg":"Email 已儲存","ok":true})");
  auto login = server.post("/api/auth/login", "username=boss&password=new-password-123");
  EXPECT_EQ(login.status, "200 OK");
}

TEST(SignInOverHttp, PreferencesRoutesAlwaysAnswer200) {
  AuthServer server;
  auto db = server.db();
  Caller c = make_caller(db, "emp", "");
  auto empty = server.get("/api/prefs?key=people_columns", c.headers(false));
  ASSERT_EQ(empty.status, "200 OK");
  // A preference that was never saved reads as an empty value with ok true, not as an error.
  EXPECT_EQ(empty.body, R"({"key":"people_columns","ok":true,"value":""})");
  auto unknown = server.post("/api/prefs/save", "key=theme&value=dark", c.headers(true));
  // The refusal shows in ok and msg alone, so a caller that looks only at the status would take it
  // for saved.
  EXPECT_EQ(unknown.status, "200 OK");
  EXPECT_EQ(unknown.body, R"({"ok":false,"msg":"不認得的偏好設定"})");
  // %2C is a comma in the form encoding. The read below must return it decoded.
  auto saved = server.post("/api/prefs/save", "key=people_columns&value=name%2Ccard", c.headers(true));
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"已儲存"})");
  EXPECT_EQ(server.get("/api/prefs?key=people_columns", c.headers(false)).body,
            R"({"key":"people_columns","ok":true,"value":"name,card"})");
}

// Six audit rows with fixed ids and times, read through the real route by a signed-in
// administrator, so that each test can name the rows it expects by id.
class AuditList : public ::testing::Test {
 protected:
  // The caller is created first and the audit table emptied after that, so rows 1 to 6 are all
  // there is. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    auto db = server_.db();
    admin_ = make_caller(db, "auditor", "system");
    // Rows at known UTC times; Taipei is eight hours ahead.
    ASSERT_TRUE(db.exec(
        "DELETE FROM auth_audit;"
        "INSERT INTO auth_accounts(id,username,password_hash,role) VALUES(50,'renamed-later','-','viewer');"
        "INSERT INTO auth_support_sessions(id,token_hash,csrf,operator,expires_at) VALUES(6,x'00','c','ops@vendor',0);"
        "INSERT INTO auth_audit(id,actor_id,action,target,outcome,created_at) VALUES"
        "(1,50,'group_save','夜班','ok','2024-04-30 15:59:59'),"    // 2024-04-30 23:59:59 in Taipei
        "(2,50,'group_save','日班','ok','2024-04-30 16:00:00'),"    // 2024-05-01 00:00:00
        "(3,NULL,'login','ghost','denied','2024-05-01 15:59:59'),"  // 2024-05-01 23:59:59
        "(4,999,'logout','','ok','2024-05-01 16:00:00'),"           // 2024-05-02 00:00:00
        "(5,-6,'support_request','/api/x','started','2024-05-02 01:00:00'),"
        "(6,50,'account_save','line1\nline2\"q\\','ok','2024-05-02 02:00:00');"));
    // Renamed after the rows were written, which lets the tests see whether the list shows the
    // name of then or of now.
    ASSERT_TRUE(db.exec("UPDATE auth_accounts SET username='renamed' WHERE id=50"));
  }
  // The status is checked with EXPECT, so a refused request is reported with its body and the
  // helper still returns a value.
  nlohmann::json rows(const std::string& query) {
    auto r = server_.get("/api/auth/audit" + query, admin_.headers(false));
    EXPECT_EQ(r.status, "200 OK") << r.body;
    return json_of(r)["rows"];
  }
  // Joins the ids in the order of the answer, so one comparison covers both which rows came and
  // how they are sorted.
  std::string ids(const std::string& query) {
    std::string out;
    for (const auto& row : rows(query)) {
      if (!out.empty()) out += ',';
      out += std::to_string(row["id"].get<int>());
    }
    return out;
  }
  AuthServer server_;
  Caller admin_;
};

TEST_F(AuditList, DayBoundsAreLocalDays) {
  // With no filter all rows come, newest first.
  EXPECT_EQ(ids(""), "6,5,4,3,2,1");
  // The local day runs from 16:00:00 UTC on 30 April up to, but not including, 16:00:00 UTC on 1
  // May. Row 2 lies on the first second and row 3 on the last, while rows 1 and 4 miss it by one
  // second each.
  EXPECT_EQ(ids("?from=2024-05-01&to=2024-05-01"), "3,2");
  EXPECT_EQ(ids("?to=2024-04-30"), "1");
  // Row 4 is exactly local midnight of 2 May, so the lower bound is inclusive.
  EXPECT_EQ(ids("?from=2024-05-02"), "6,5,4");
  // A day that cannot be read gives an empty list with status 200. Ignoring the filter would show
  // every row as if it matched.
  EXPECT_EQ(ids("?from=not-a-day"), "");
}

TEST_F(AuditList, ActorsActionsSearchAndEscaping) {
  // Newest first, so index n holds the row with id 6 - n: all[5] is row 1 and all[0] is row 6.
  auto all = rows("");
  EXPECT_EQ(all[5]["actor"], "renamed");  // the current name
  EXPECT_EQ(all[3]["actor"], "系統");     // nobody
  EXPECT_EQ(all[2]["actor"], "系統");     // an account that no longer exists
  // Actor -6 is support session 6: a negative actor is looked up among the support sessions by its
  // absolute value, and the operator is shown.
  EXPECT_EQ(all[1]["actor"], "廠商遠端協助：ops@vendor");
  EXPECT_EQ(all[0]["target"], "line1\nline2\"q\\");
  // The time is returned in UTC as stored, although the day filters count in local days.
  EXPECT_EQ(all[5]["created_at"], "2024-04-30 15:59:59");
  auto raw = server_.get("/api/auth/audit?action=account_save", admin_.headers(false)).body;
  // Pins the escaping of newline, quote and backslash as well as the order of the members, neither
  // of which a parsed comparison would show.
  EXPECT_EQ(raw, R"({"ok":true,"rows":[{"id":6,"created_at":"2024-05-02 02:00:00","actor":"renamed",)"
                 R"("action":"account_save","target":"line1\nline2\"q\\","outcome":"ok"}]})");
  EXPECT_EQ(ids("?action=group_save"), "2,1");
  EXPECT_EQ(ids("?q=GROUP"), "2,1");     // LIKE ignores ASCII case
  EXPECT_EQ(ids("?q=%E5%A4%9C"), "1");   // 夜 in a target
  EXPECT_EQ(ids("?q=ops"), "5");         // the support operator
  // The search goes by the current account name, so it finds all three rows of account 50, also
  // those written before the renaming.
  EXPECT_EQ(ids("?q=renamed"), "6,2,1");
}

TEST_F(AuditList, LimitAndOffset) {
  auto db = server_.db();
  // Adds 600 rows with the targets 1 to 600, more than the largest page, so that the upper limit
  // can be seen at work.
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<600) "
                      "INSERT INTO auth_audit(actor_id,action,target,outcome) SELECT NULL,'bulk',i,'ok' FROM n"));
  // Numbers out of range are pulled in: 0 becomes 1 and 9999 becomes 500.
  EXPECT_EQ(rows("?limit=0").size(), 1u);
  EXPECT_EQ(rows("?limit=9999").size(), 500u);
  // Text that is no number falls back to the default of 100.
  EXPECT_EQ(rows("?limit=abc").size(), 100u);
  // %2B5 decodes to +5, and the plus sign is accepted.
  EXPECT_EQ(rows("?limit=%2B5").size(), 5u);
  // A negative number counts as unreadable and gives the default of 100. It is not raised to 1 as
  // 0 is.
  EXPECT_EQ(rows("?limit=-5").size(), 100u);
  // The newest bulk row has target 600, so skipping one row starts the page at 599.
  EXPECT_EQ(rows("?action=bulk&limit=3&offset=1")[0]["target"], "599");
  EXPECT_EQ(rows("?offset=2000000").size(), 0u);
  // An unreadable offset counts as 0, so the page starts at the newest row.
  EXPECT_EQ(rows("?offset=xyz&limit=1")[0]["target"], "600");
}

}  // namespace
}  // namespace vorn::auth
