// Sessions on a real database: creation, lookup by cookie, lifetime, disabled accounts, the remote kinds, vendor
// support sessions, the module switches and logout.
#include <gtest/gtest.h>

#include "auth/sessions.h"
#include "auth_db.h"
#include "core/settings.h"
#include "platform/secure_random.h"

namespace vorn::auth {
namespace {

// store() writes session rows directly, so a test can choose the token, the kind and the remaining
// life, none of which create_session lets it set freely. lookup() then takes the way of a real
// request, from a cookie to a session. Account, group and setting changes made between two lookups
// show what is read afresh each time.
class Sessions : public test::AuthDb {
 protected:
  // A session row for the token, stored as that kind, valid for the given seconds from now (negative: expired).
  void store(std::int64_t account, web::SessionKind kind, const std::string& token, std::int64_t seconds_left,
             const std::string& csrf = "c") {
    // The kind goes into the digest and no column of the insert records it. The same token
    // therefore gives a different digest for each kind, and a row can't be found as a kind it was
    // not stored for.
    Digest h = session_token_hash(kind, token);
    ASSERT_TRUE(db().run("INSERT INTO auth_sessions(token_hash,account_id,csrf,expires_at) VALUES(?1,?2,?3,"
                         "unixepoch()+?4)",
                         core::Blob(h.data(), h.size()), account, csrf, seconds_left));
  }
  // The flag picks the cookie's name and also tells the lookup which listener is asking. An empty
  // result means not signed in and is a normal answer, whereas a database error fails the test.
  std::optional<web::WebSession> lookup(const std::string& token, bool remote = false) {
    std::string cookie = std::string(remote ? kRemoteSessionCookie : kLocalSessionCookie) + "=" + token;
    auto s = session_from_cookies(db(), cookie, remote);
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : std::nullopt;
  }
  // As long as a real token. A different character for each session keeps them apart.
  static std::string tok(char c) { return std::string(64, c); }
};

TEST_F(Sessions, CreatedSessionIsFoundByItsCookieWithTheAccountsWordsAndItems) {
  std::int64_t id = add_account("clerk", "irrelevant-pw");
  put_in_group(id, "people,access", "access.sync,log.all");
  auto created = create_session(db(), id, "clerk", "viewer", web::SessionKind::local);
  ASSERT_TRUE(created) << created.error().message;
  // The group was given "people,access", but creation returns the words sorted. The lookup further
  // down promises no order, so its words are sorted before they are compared.
  EXPECT_EQ(created->permissions, (std::vector<std::string>{"access", "people"}));
  EXPECT_EQ(created->denied, (std::vector<std::string>{"access.sync", "log.all"}));
  EXPECT_TRUE(created->cookie.starts_with("vorn_access_session="));
  EXPECT_TRUE(created->cookie.ends_with("; Path=/; HttpOnly; SameSite=Strict; Max-Age=28800"));
  EXPECT_EQ(created->csrf.size(), 64u);
  // The database keeps the digest, never the token.
  std::string token = created->cookie.substr(20, 64);
  // The token starts at 20, the length of "vorn_access_session=". SQLite's hex() writes capitals,
  // so the token needs upper() or the search would miss a stored token.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_sessions WHERE instr(hex(token_hash),upper('" + token + "'))>0"), 0);
  // 28800 seconds are eight hours, the same as the cookie's Max-Age, so browser and database drop
  // the session together.
  EXPECT_EQ(one("SELECT expires_at-created_at FROM auth_sessions"), 28800);
  EXPECT_NE(text("SELECT last_login_at FROM auth_accounts WHERE id=" + std::to_string(id)), "<none>");

  auto s = lookup(token);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, id);
  EXPECT_EQ(s->username, "clerk");
  EXPECT_EQ(s->csrf, created->csrf);
  std::sort(s->permissions.begin(), s->permissions.end());
  EXPECT_EQ(s->permissions, (std::vector<std::string>{"access", "people"}));
  EXPECT_EQ(s->kind, web::SessionKind::local);
  // The same token is not a remote session, and a local cookie is not read by the remote listener.
  EXPECT_FALSE(lookup(token, true));
}

TEST_F(Sessions, LifetimeAndDisabledAccounts) {
  std::int64_t id = add_account("a", "irrelevant-pw");
  // The flags start opposite to what is expected, so the test fails if the block below does not
  // run.
  bool last_second = false, at_end = true, expired = true;
  // The rows sit within a second of the limit, so a clock tick between storing and looking up
  // would change the answer. Deleting the old rows first lets the block be run again from the
  // start.
  within_one_second([&] {
    exec("DELETE FROM auth_sessions");
    store(id, web::SessionKind::local, tok('1'), 1);  // created 28799 s ago
    store(id, web::SessionKind::local, tok('2'), 0);  // created 28800 s ago
    store(id, web::SessionKind::local, tok('3'), -5);
    last_second = lookup(tok('1')).has_value();
    at_end = lookup(tok('2')).has_value();
    expired = lookup(tok('3')).has_value();
  });
  EXPECT_TRUE(last_second);
  // A row with 0 seconds left is already over: a session is valid while its expiry lies in the
  // future, not up to and including that second.
  EXPECT_FALSE(at_end);
  EXPECT_FALSE(expired);
  // A login anywhere purges expired rows of every account.
  exec("DELETE FROM auth_sessions");
  store(id, web::SessionKind::local, tok('4'), 100);
  store(id, web::SessionKind::local, tok('5'), -5);
  std::int64_t other = add_account("b", "irrelevant-pw");
  ASSERT_TRUE(create_session(db(), other, "b", "admin", web::SessionKind::local));
  // The account had two rows, one with 100 seconds left and one expired by 5. A login of the other
  // account removed the expired one.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_sessions WHERE account_id=" + std::to_string(id)), 1);
  // Disabling ends the session at the next request, before any row is removed.
  EXPECT_TRUE(lookup(tok('4')));
  // The row stays, so the refusal comes from reading the account at each lookup. Enabling the
  // account makes the same session usable again, which the duplicate cookie check needs: its
  // refusal must not be due to a disabled account.
  exec("UPDATE auth_accounts SET enabled=0 WHERE id=" + std::to_string(id));
  EXPECT_FALSE(lookup(tok('4')));
  exec("UPDATE auth_accounts SET enabled=1 WHERE id=" + std::to_string(id));
  // Two cookies of the name: neither is trusted.
  auto twice = session_from_cookies(db(), "vorn_access_session=" + tok('4') + "; vorn_access_session=" + tok('4'),
                                    false);
  // Two cookies of the same name give no session even though both hold the same valid token. That
  // is an empty result and not an error.
  ASSERT_TRUE(twice);
  EXPECT_FALSE(*twice);
}

// One session is looked up again after each change, which shows that the linked person and the
// manager flag come from the tables at each request and are not fixed at login.
TEST_F(Sessions, ManagerFlagAndLinkedPerson) {
  std::int64_t id = add_account("m", "irrelevant-pw", "");
  store(id, web::SessionKind::local, tok('a'), 100);
  auto plain = lookup(tok('a'));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->is_manager);
  EXPECT_FALSE(plain->person_user_no);
  EXPECT_EQ(plain->role, "viewer");
  exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(" + std::to_string(id) + ",42)");
  EXPECT_EQ(lookup(tok('a'))->person_user_no, 42u);
  EXPECT_FALSE(lookup(tok('a'))->is_manager);
  exec("INSERT INTO hr_department_approvers VALUES(1,42)");
  EXPECT_TRUE(lookup(tok('a'))->is_manager);
  exec("DELETE FROM hr_department_approvers");
  exec("INSERT INTO hr_departments(name,manager_user_no) VALUES('總務',42)");
  EXPECT_TRUE(lookup(tok('a'))->is_manager);
  // Person 42 no longer heads the department and the approver row is gone, so neither way of being
  // a manager is left before approval_people is tried.
  exec("UPDATE hr_departments SET manager_user_no=7");
  exec("INSERT INTO approval_people VALUES(" + std::to_string(id) + ",9,'exclude')");
  EXPECT_FALSE(lookup(tok('a'))->is_manager);
  // This table is keyed by the account, not the linked person. An 'exclude' row gives nothing, but
  // one 'include' row makes the account a manager even beside it.
  exec("INSERT INTO approval_people VALUES(" + std::to_string(id) + ",10,'include')");
  EXPECT_TRUE(lookup(tok('a'))->is_manager);
}

TEST_F(Sessions, ModuleSwitchesDropWordsAndMayLeaveTheRoleRestricted) {
  std::int64_t id = add_account("att", "irrelevant-pw", "");
  put_in_group(id, "attendance");
  // On its own this row would make the account a manager. With the attendance module off it must
  // not.
  exec("INSERT INTO approval_people VALUES(" + std::to_string(id) + ",1,'include')");
  store(id, web::SessionKind::local, tok('b'), 100);
  ASSERT_TRUE(core::set_setting(db(), "module_attendance", "off"));
  auto s = lookup(tok('b'));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->permissions.empty());
  EXPECT_FALSE(s->is_manager);
  // The account lost its last word through the switch, so it becomes restricted and not viewer. An
  // account that had no words to begin with is a viewer and may read a little more.
  EXPECT_EQ(s->role, "restricted");
}

TEST_F(Sessions, RemoteKindsAndSupportSessions) {
  std::int64_t hr = add_account("hr", "irrelevant-pw", "");
  std::int64_t g = put_in_group(hr, "attendance");
  store(hr, web::SessionKind::remote_password, tok('c'), 100);
  // A password-only remote session is enough for an account without an administrative word ...
  auto s = lookup(tok('c'), true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->kind, web::SessionKind::remote_password);
  // ... and refused once its group gains one.
  exec("INSERT INTO auth_group_permissions VALUES(" + std::to_string(g) + ",'people')");
  EXPECT_FALSE(lookup(tok('c'), true));
  store(hr, web::SessionKind::remote_verified, tok('d'), 100);
  EXPECT_EQ(lookup(tok('d'), true)->kind, web::SessionKind::remote_verified);

  // The same token stored as a support session and as a remote one resolves to support first.
  Digest h = session_token_hash(web::SessionKind::support, tok('d'));
  ASSERT_TRUE(db().run("INSERT INTO auth_support_sessions(id,token_hash,csrf,operator,expires_at) VALUES(5,?1,'sc',"
                       "'ops@vendor.example',unixepoch()+100)",
                       core::Blob(h.data(), h.size())));
  auto support = lookup(tok('d'), true);
  ASSERT_TRUE(support);
  // The row's id is 5; the minus sign keeps support sessions apart from accounts, whose ids are
  // positive. With no support group chosen, the session gets all seven words.
  EXPECT_EQ(support->id, -5);
  EXPECT_EQ(support->kind, web::SessionKind::support);
  EXPECT_EQ(support->username, "廠商遠端協助：ops@vendor.example");
  EXPECT_EQ(support->role, "admin");
  EXPECT_EQ(support->permissions,
            (std::vector<std::string>{"system", "people", "attendance", "access", "payroll", "devices", "remote"}));
  EXPECT_EQ(support->csrf, "sc");
  // With a support group its words (in canonical order) and items apply; a deleted group leaves none.
  std::int64_t sg = put_in_group(add_account("x", "irrelevant-pw", ""), "remote,access", "access.sync");
  ASSERT_TRUE(core::set_setting(db(), "support_group", std::to_string(sg)));
  // The same support row now gives other words, so the setting takes effect on sessions already
  // open.
  support = lookup(tok('d'), true);
  EXPECT_EQ(support->permissions, (std::vector<std::string>{"access", "remote"}));
  EXPECT_EQ(support->denied, (std::vector<std::string>{"access.sync"}));
  EXPECT_EQ(support->role, "viewer");
  ASSERT_TRUE(core::set_setting(db(), "support_group", "9999"));
  // A missing group must not fall back to the full set of words given when no group is chosen, or
  // deleting a group would widen access.
  EXPECT_TRUE(lookup(tok('d'), true)->permissions.empty());
  // Switched off, support rows are ignored and the remote session behind the same token is found.
  ASSERT_TRUE(core::set_setting(db(), "support_enabled", "0"));
  EXPECT_EQ(lookup(tok('d'), true)->id, hr);
}

TEST_F(Sessions, LogoutEndsOnlyThePresentedSession) {
  std::int64_t id = add_account("a", "irrelevant-pw");
  store(id, web::SessionKind::local, tok('e'), 100);
  store(id, web::SessionKind::local, tok('f'), 100);
  auto s = lookup(tok('e'));
  ASSERT_TRUE(s);
  // Both sessions belong to one account, so the check on tok('f') shows that logout goes by the
  // presented cookie and not by account.
  ASSERT_TRUE(handle_auth_logout(db(), *s, "vorn_access_session=" + tok('e')));
  EXPECT_FALSE(lookup(tok('e')));
  EXPECT_TRUE(lookup(tok('f')));
  EXPECT_EQ(text("SELECT actor_id||','||action||','||target||','||outcome FROM auth_audit"), "1,logout,,ok");

  Digest h = session_token_hash(web::SessionKind::support, tok('9'));
  ASSERT_TRUE(db().run("INSERT INTO auth_support_sessions(id,token_hash,csrf,operator,expires_at) VALUES(3,?1,'sc',"
                       "'ops',unixepoch()+100)",
                       core::Blob(h.data(), h.size())));
  auto support = lookup(tok('9'), true);
  ASSERT_TRUE(support);
  ASSERT_TRUE(handle_auth_logout(db(), *support, "__Host-vorn_access_remote=" + tok('9')));
  // The support row is kept and marked as revoked, so the record of who had access remains. The
  // audit names the actor by the negative id.
  EXPECT_EQ(one("SELECT revoked FROM auth_support_sessions WHERE id=3"), 1);
  EXPECT_FALSE(lookup(tok('9'), true));
  EXPECT_EQ(text("SELECT actor_id||','||action FROM auth_audit ORDER BY id DESC LIMIT 1"), "-3,support_logout");
}

TEST_F(Sessions, RandomSourceFailureStoresNothing) {
  std::int64_t id = add_account("a", "irrelevant-pw");
  platform::testing::set_secure_random_failing(true);
  auto created = create_session(db(), id, "a", "admin", web::SessionKind::local);
  // Switched back before the first ASSERT, which could otherwise leave the test with random
  // numbers still failing. The row count shows that nothing is stored when no token can be drawn.
  platform::testing::set_secure_random_failing(false);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, "無法取得安全亂數");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_sessions"), 0);
}

}  // namespace
}  // namespace vorn::auth
