// Account and group administration and the logins of people over real HTTP on loopback, through the program's
// route table, the route gate and the audit log.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth_server.h"
#include "web/form.h"

namespace vorn::auth {
namespace {

using test::AuthServer;
using test::Caller;
using test::json_of;
using test::make_caller;

// Joins the chosen audit rows as "action target outcome" with "|" between them. The inner SELECT
// sorts by id because group_concat takes the rows as they arrive, so the text follows the order of
// writing. The actions are pasted into the IN list as SQL, so the caller must quote each one, as
// in "'group_save','group_delete'". With no matching row group_concat gives NULL, which becomes
// "".
std::string audit_trail(core::Db& db, const std::string& actions) {
  return db
      .query_text(
          "SELECT group_concat(action||' '||target||' '||outcome,'|') FROM (SELECT * FROM auth_audit "
          "WHERE action IN (" +
          actions + ") ORDER BY id)")
      .value()
      .value_or("");
}

TEST(AccountRoutesOverHttp, GroupsAreSavedListedAndDeleted) {
  AuthServer server;
  auto db = server.db();
  Caller admin = make_caller(db, "admin", "system");

  // The empty id asks for a new group. The percent-encoded bytes are the UTF-8 of the Chinese name
  // and description compared below. people.list is sent on purpose without its word people, to see
  // it dropped.
  auto saved = server.post("/api/auth/group/save",
                           "id=&name=%E8%AD%A6%E8%A1%9B&description=%E5%A4%9C%E7%8F%AD&permissions=access,remote"
                           "&denied=access.sync,people.list,log.all",
                           admin.headers(true));
  ASSERT_EQ(saved.status, "200 OK") << saved.body;
  EXPECT_EQ(saved.body, R"({"ok":true,"msg":"群組已儲存；成員的權限立即生效"})");
  // Without an id this is a second creation, so the name collides with the group just saved.
  auto refused = server.post("/api/auth/group/save", "name=%E8%AD%A6%E8%A1%9B&permissions=access", admin.headers(true));
  EXPECT_EQ(refused.status, "400 Bad Request");
  EXPECT_EQ(refused.body, R"({"ok":false,"msg":"群組名稱已存在"})");
  // Matched on the whole target: a query string makes it another route.
  EXPECT_EQ(server.post("/api/auth/group/save?x=1", "name=z", admin.headers(true)).status, "404 Not Found");

  // The list also holds the built-in groups, so the new one is searched by name rather than by
  // position. guard stays null when the search fails, and the test must stop there because the
  // delete below needs its id.
  auto list = server.get("/api/auth/groups", admin.headers(false));
  ASSERT_EQ(list.status, "200 OK");
  nlohmann::json guard;
  const nlohmann::json groups = json_of(list)["groups"];
  for (const auto& g : groups) {
    if (g["name"] == "警衛") guard = g;
  }
  ASSERT_FALSE(guard.is_null()) << list.body;
  EXPECT_EQ(guard["permissions"], nlohmann::json({"access", "remote"}));
  // Three items were sent and two are left: access.sync has its word access, log.all needs no
  // word, and people.list went because the group lacks people.
  EXPECT_EQ(guard["denied"], nlohmann::json({"access.sync", "log.all"}));
  EXPECT_EQ(guard["description"], "夜班");

  EXPECT_EQ(server.post("/api/auth/group/delete", "id=abc", admin.headers(true)).body,
            R"({"ok":false,"msg":"請先選擇群組"})");
  auto deleted =
      server.post("/api/auth/group/delete", "id=" + std::to_string(guard["id"].get<int>()), admin.headers(true));
  ASSERT_EQ(deleted.status, "200 OK");
  EXPECT_EQ(deleted.body, R"({"ok":true,"msg":"群組已刪除；原成員失去此群組的權限"})");
  // Only the two changes that took effect are in the trail; the duplicate name and the delete
  // without a usable id added no row. The part after "off=" shows the denied items as reduced, not
  // as sent.
  EXPECT_EQ(audit_trail(db, "'group_save','group_delete'"),
            "group_save 警衛;permissions=access,remote;off=access.sync,log.all ok|group_delete 警衛 ok");
}

TEST(AccountRoutesOverHttp, AccountsAreCreatedEditedAndSwitchedInBatches) {
  AuthServer server;
  auto db = server.db();
  Caller admin = make_caller(db, "admin", "system");
  ASSERT_TRUE(db.exec("UPDATE auth_accounts SET email='admin@example.com'"));

  // An id of 0 is an error for accounts, although the group form reads 0 as a request to create. A
  // new account is asked for with an empty or absent id.
  auto bad_field = server.post("/api/auth/account/save", "id=0&username=x", admin.headers(true));
  EXPECT_EQ(bad_field.status, "400 Bad Request");
  EXPECT_EQ(bad_field.body, R"({"ok":false,"msg":"帳號編號無效"})");
  // This refusal comes with status 200 and "ok":false, while the bad id above gave 400, so a
  // caller of this route has to read the body as well as the status.
  auto refusal = server.post("/api/auth/account/save", "username=amy&role=boss", admin.headers(true));
  EXPECT_EQ(refusal.status, "200 OK");
  EXPECT_EQ(refusal.body, R"({"ok":false,"msg":"帳號類型無效"})");

  auto hr = db.query_int("SELECT id FROM auth_groups WHERE builtin='hr'").value().value();
  // The name is sent as "Amy", yet the lookup below and the audit trail find "amy".
  auto created = server.post("/api/auth/account/save",
                             "id=&username=Amy&role=general&groups=" + std::to_string(hr) +
                                 "&enabled=1&email=amy%40example.com&password=amy-password-123&current_password=",
                             admin.headers(true));
  ASSERT_EQ(created.status, "200 OK");
  EXPECT_EQ(created.body, R"({"ok":true,"msg":"帳號已建立"})");
  auto amy = db.query_int("SELECT id FROM auth_accounts WHERE username='amy'").value().value();
  // An empty password on an edit keeps the stored one: the login below still succeeds with the
  // password given at creation. That login has to come after this edit, because saving an account
  // revokes its sessions.
  auto edited = server.post(
      "/api/auth/account/save",
      "id=" + std::to_string(amy) + "&username=amy&role=general&groups=" + std::to_string(hr) + "&enabled=1&password=",
      admin.headers(true));
  EXPECT_EQ(edited.body, R"({"ok":true,"msg":"帳號已儲存；既有登入已撤銷"})");

  // The new account signs in and must change its password first.
  auto login = server.post("/api/auth/login", "username=amy&password=amy-password-123");
  ASSERT_EQ(login.status, "200 OK");
  auto me = json_of(server.get("/api/auth/me", {{"Cookie", AuthServer::session_cookie(login)}}));
  // The form never asked for this flag; it is set for an account whose password was chosen by an
  // administrator.
  EXPECT_TRUE(me["must_change_password"].get<bool>());
  EXPECT_EQ(me["permissions"], nlohmann::json({"attendance", "payroll", "people"}));

  // The part "abc" of the id list is skipped instead of failing the batch, so the message counts 1
  // account.
  auto batch = server.post("/api/auth/accounts/batch",
                           "action=disable&ids=" + std::to_string(amy) + ",abc&group_id=", admin.headers(true));
  ASSERT_EQ(batch.status, "200 OK");
  EXPECT_EQ(batch.body, R"({"ok":true,"msg":"已停用 1 個帳號，其登入已撤銷"})");
  // The cookie was valid a moment ago, so the 401 shows that disabling ends sessions already open,
  // not just later logins.
  EXPECT_EQ(server.get("/api/auth/me", {{"Cookie", AuthServer::session_cookie(login)}}).status, "401 Unauthorized");
  // After the first batch admin is the only account left with the system word, so switching it off
  // would leave nobody to administer accounts.
  auto last =
      server.post("/api/auth/accounts/batch", "action=disable&ids=" + std::to_string(admin.id), admin.headers(true));
  EXPECT_EQ(last.status, "400 Bad Request");
  EXPECT_EQ(json_of(last)["msg"], "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存");

  auto directory = server.get("/api/auth/accounts", admin.headers(false));
  ASSERT_EQ(directory.status, "200 OK");
  auto doc = json_of(directory);
  // Disabling keeps the row, so both accounts are still listed.
  EXPECT_EQ(doc["accounts"].size(), 2u);
  EXPECT_EQ(doc["accounts"][1]["username"], "amy");  // disabled accounts come last
  EXPECT_FALSE(doc["accounts"][1]["enabled"].get<bool>());
  EXPECT_TRUE(doc["departments"].is_array());

  // The creation and the edit each leave one account_save row. The two refused saves and the
  // refused batch leave none.
  EXPECT_EQ(audit_trail(db, "'account_save','account_batch'"),
            "account_save amy;person=none;departments=0;team=0;exclude=0;groups=人事主管 ok|"
            "account_save amy;person=none;departments=0;team=0;exclude=0;groups=人事主管 ok|"
            "account_batch action=disable;group=;accounts=amy ok");
}

// Two callers fail for different reasons: clerk has no system word, and locked has it but is
// denied the item system.accounts.
TEST(AccountRoutesOverHttp, OnlyAccountAdministratorsPassTheGate) {
  AuthServer server;
  auto db = server.db();
  Caller clerk = make_caller(db, "clerk", "people,access");
  Caller locked = make_caller(db, "locked", "system");
  // The denial is written after make_caller has already opened the session, so the 403 below also
  // shows that rights are not fixed at sign-in.
  ASSERT_TRUE(
      db.exec("INSERT INTO auth_group_denied SELECT group_id,'system.accounts' FROM auth_account_groups "
              "WHERE account_id=" +
              std::to_string(locked.id)));
  for (const Caller* c : {&clerk, &locked}) {
    for (const char* target : {"/api/auth/accounts", "/api/auth/groups"}) {
      auto r = server.get(target, c->headers(false));
      EXPECT_EQ(r.status, "403 Forbidden") << target;
      EXPECT_EQ(json_of(r)["msg"], "需要管理者權限");
    }
    // The posts carry the CSRF token, so the missing right is what stops them and not a missing
    // token.
    EXPECT_EQ(server.post("/api/auth/group/save", "name=x&permissions=system", c->headers(true)).status,
              "403 Forbidden");
    EXPECT_EQ(server.post("/api/auth/account/save", "username=x&role=general", c->headers(true)).status,
              "403 Forbidden");
  }
  // A status alone would not show that the handler was kept from running, so the table is checked
  // for the group too.
  EXPECT_EQ(db.query_int("SELECT COUNT(*) FROM auth_groups WHERE name='x'").value(), 0);
}

// Follows one person's login through creation, first sign-in, reset and disabling. The caller
// holds only the people word, so none of these steps needs the system word.
TEST(AccountRoutesOverHttp, LoginsForPeople) {
  AuthServer server;
  auto db = server.db();
  make_caller(db, "admin", "system");
  Caller clerk = make_caller(db, "clerk", "people");
  ASSERT_TRUE(db.exec("INSERT INTO users(user_no,name,employment_status) VALUES(7,'王小明','active')"));

  auto bad = server.get("/api/people/login?user_no=abc", clerk.headers(false));
  EXPECT_EQ(bad.status, "400 Bad Request");
  EXPECT_EQ(bad.body, R"({"ok":false,"msg":"請先選擇人員"})");
  // A null username means that the person exists but has no login yet.
  EXPECT_EQ(server.get("/api/people/login?user_no=7", clerk.headers(false)).body,
            R"({"manageable":true,"ok":true,"username":null})");

  auto created = server.post("/api/people/login/save", "user_no=7&login=Ming", clerk.headers(true));
  ASSERT_EQ(created.status, "200 OK") << created.body;
  auto doc = json_of(created);
  EXPECT_EQ(doc["msg"], "已建立登入帳號 ming");
  // The password is taken from the reply because the server makes it up; the sign-in below proves
  // that it is the one stored.
  std::string password = doc["one_time_password"];
  EXPECT_EQ(password.size(), 14u);
  // The keys come in alphabetical order: msg, ok, one_time_password.
  EXPECT_TRUE(created.body.starts_with(R"({"msg":)"));
  // Person 7 already has the login ming, so this would be a rename, and it is refused because
  // clerk belongs to another account.
  auto taken = server.post("/api/people/login/save", "user_no=7&login=clerk", clerk.headers(true));
  EXPECT_EQ(taken.status, "400 Bad Request");
  EXPECT_EQ(json_of(taken)["msg"], "這個登入帳號已被使用");

  auto login = server.post("/api/auth/login", "username=ming&password=" + password);
  ASSERT_EQ(login.status, "200 OK");
  auto me = json_of(server.get("/api/auth/me", {{"Cookie", AuthServer::session_cookie(login)}}));
  // The session carries the number of the person, which ties the account to the row in users.
  EXPECT_EQ(me["person_user_no"], 7);
  EXPECT_TRUE(me["must_change_password"].get<bool>());

  // A reset does two things at once, checked below: it issues a different password and ends the
  // session opened with the old one.
  auto reset = server.post("/api/people/login/reset", "user_no=7", clerk.headers(true));
  ASSERT_EQ(reset.status, "200 OK");
  EXPECT_EQ(json_of(reset)["msg"], "已產生新的一次性密碼；本人登入後必須修改");
  EXPECT_NE(json_of(reset)["one_time_password"], password);
  EXPECT_EQ(server.get("/api/auth/me", {{"Cookie", AuthServer::session_cookie(login)}}).status, "401 Unauthorized");
  // An empty login disables the account, and since no password is made the field is null.
  auto disabled = server.post("/api/people/login/save", "user_no=7&login=", clerk.headers(true));
  EXPECT_EQ(disabled.body, R"({"msg":"已停用登入帳號 ming","ok":true,"one_time_password":null})");
  EXPECT_EQ(audit_trail(db, "'person_login_create','person_login_reset','person_login_disable'"),
            "person_login_create user_no=7;login=ming ok|person_login_reset user_no=7;login=ming ok|"
            "person_login_disable user_no=7;login=ming ok");
}

}  // namespace
}  // namespace vorn::auth
