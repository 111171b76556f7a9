// The account operations behind the sign-in routes, on a real database: password login with its limits, the
// first administrator, the password change, preferences and the own e-mail address.
#include <gtest/gtest.h>

#include "auth/account_email.h"
#include "auth/login.h"
#include "auth/password.h"
#include "auth/password_change.h"
#include "auth/prefs.h"
#include "auth/setup.h"
#include "auth_db.h"
#include "platform/secure_random.h"

namespace vorn::auth {
namespace {
using test::verified;

class Login : public test::AuthDb {
 protected:
  // Folds the result into one text, "ok" or the refusal message, so a test can compare a whole
  // attempt in one line.
  std::string attempt(const std::string& name, const std::string& password, const std::string& ip = "10.0.0.5") {
    auto r = handle_login(db(), name, password, ip);
    return r ? "ok" : r.error().message;
  }
  // A missing row reads as 0, so this cannot tell "never failed" from "cleared". The principal is
  // pasted into the SQL and must not hold a quote.
  std::int64_t failures(const std::string& principal) {
    return one("SELECT COALESCE((SELECT failures FROM auth_limits WHERE principal='" + principal + "'),0)");
  }
  // The whole audit table in the order of writing as one text, with "-" for a row without an
  // actor.
  std::string audit() {
    return text("SELECT group_concat(COALESCE(actor_id,'-')||' '||action||' '||target||' '||outcome,'|') FROM "
                "(SELECT * FROM auth_audit ORDER BY id)");
  }
};

TEST_F(Login, SuccessStartsASessionClearsTheCountersAndIsAudited) {
  std::int64_t id = add_account("alice", "alice-password-1");
  // Three failures stay below the five that lock, so the good sign-in below is still possible.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(attempt("alice", "wrong-password-1"), "帳號或密碼錯誤");
  EXPECT_EQ(failures("user:alice"), 3);
  EXPECT_EQ(failures("ip:10.0.0.5"), 3);
  // Spaces around the name and its case do not matter: this is the same account and the same
  // counter as "alice".
  auto r = handle_login(db(), "  ALICE ", "alice-password-1", "10.0.0.5");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->session.id, id);
  EXPECT_EQ(r->session.role, "admin");
  EXPECT_FALSE(r->must_change_password);
  // A good sign-in removes the name row and the address row alike.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_limits"), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_sessions"), 1);
  EXPECT_EQ(audit(), "- login alice denied|- login alice denied|- login alice denied|1 login alice ok");
  // The next failure starts again at 1.
  attempt("alice", "wrong-password-1");
  EXPECT_EQ(failures("user:alice"), 1);
}

TEST_F(Login, FailuresOfEveryKindAreCountedAlikeAndTheFifthLocks) {
  add_account("alice", "alice-password-1");
  add_account("off", "off-password-12", "system", false);
  // The password is right, yet the answer is the same as for an unknown name, so a caller cannot
  // learn from it that the account exists but is disabled.
  EXPECT_EQ(attempt("off", "off-password-12"), "帳號或密碼錯誤");  // disabled, right password
  EXPECT_EQ(attempt("nobody", "any-password-1"), "帳號或密碼錯誤");
  // An empty name is counted as well, under the principal "user:" with nothing after it.
  EXPECT_EQ(attempt("", "any-password-1"), "帳號或密碼錯誤");
  EXPECT_EQ(failures("user:off"), 1);
  EXPECT_EQ(failures("user:nobody"), 1);
  EXPECT_EQ(failures("user:"), 1);
  // Five failures from one address against different names lock the address.
  EXPECT_EQ(attempt("alice", "wrong-password-1"), "帳號或密碼錯誤");
  // The fifth failure from this address after off, nobody, the empty name and alice. No single
  // name has more than one.
  EXPECT_EQ(attempt("bob", "wrong-password-1"), "帳號或密碼錯誤");
  EXPECT_EQ(failures("ip:10.0.0.5"), 5);
  EXPECT_EQ(attempt("alice", "alice-password-1"), "嘗試次數過多，請於 10 分鐘後再試");
  // The name is not locked from another address; the same name five times locks it everywhere.
  EXPECT_EQ(attempt("alice", "alice-password-1", "10.0.0.6"), "ok");
  for (int i = 0; i < 5; ++i) attempt("alice", "wrong-password-1", "10.0.0.7");
  // A fresh address without failures: the refusal can only come from the lock on the name.
  EXPECT_EQ(attempt("alice", "alice-password-1", "10.0.0.8"), "嘗試次數過多，請於 10 分鐘後再試");
  // While locked nothing is counted or audited, and the right password does not lift the lock.
  std::int64_t rows = one("SELECT COUNT(*) FROM auth_audit");
  // Still 5 and not 6, although one more attempt was refused after the lock was set.
  EXPECT_EQ(failures("user:alice"), 5);
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit"), rows);
  // The lock lasts 600 s. The comparison leaves ten seconds for the time that has passed since it
  // was set.
  EXPECT_EQ(one("SELECT blocked_until>unixepoch()+590 FROM auth_limits WHERE principal='user:alice'"), 1);
  // The two spaces after the last "login" enclose the empty target of the attempt without a name.
  EXPECT_NE(audit().find("- login off denied|- login nobody denied|- login  denied"), std::string::npos) << audit();
}

TEST_F(Login, TextsNoAccountCanHaveAreRefusedWithoutATrace) {
  add_account("alice", "alice-password-1");
  // One byte over the password limit of 128, then one character over the name limit of 80. The
  // answer is the usual one, but neither the counters nor the audit table gets a row.
  EXPECT_EQ(attempt("alice", std::string(129, 'x')), "帳號或密碼錯誤");
  EXPECT_EQ(attempt(std::string(81, 'a'), "alice-password-1"), "帳號或密碼錯誤");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_limits"), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit"), 0);
}

TEST_F(Login, RandomSourceFailureDuringTheSessionStartRollsBackAndCountsNothing) {
  add_account("alice", "alice-password-1");
  // Leaves one failure and one audit row behind, so the checks below can tell an untouched counter
  // from a cleared one.
  attempt("alice", "wrong-password-1");
  platform::testing::set_secure_random_failing(true);
  std::string answer = attempt("alice", "alice-password-1");
  // Switched back before any check, since the switch stays on for whatever draws random bytes
  // next.
  platform::testing::set_secure_random_failing(false);
  EXPECT_EQ(answer, "無法取得安全亂數");
  EXPECT_EQ(failures("user:alice"), 1);  // neither cleared nor counted
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_sessions"), 0);
  // The one row is that of the wrong password. The sign-in that failed half-way left none, neither
  // ok nor denied.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit"), 1);
}

class Setup : public test::AuthDb {};

TEST_F(Setup, RefusalsInTheirOrderStoreNothing) {
  struct Case {
    const char *user, *password, *email, *message;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"王", "x", "a b@c.d", "Email 格式不正確"},  // the e-mail is checked first
           {"admin", "long-enough-pw", "", "請填 Email（外網登入驗證碼與忘記密碼都寄到這裡）"},
           {"管理者", "long-enough-pw", "boss@example.com", "登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）"},
           {"admin", "short", "boss@example.com", "登入密碼至少 12 個字元，最多 128 bytes"},
       }) {
    // The first case breaks all three rules at once, so its message shows which check comes first.
    // The second leaves the e-mail empty with a name that is no address and so cannot stand in for
    // it.
    auto r = handle_auth_setup(db(), c.user, c.password, c.email);
    ASSERT_FALSE(r) << c.user;
    EXPECT_EQ(r.error().message, c.message);
  }
  // Checked after all the refusals: none of them may have used up the one set-up.
  EXPECT_TRUE(needs_first_admin(db()).value());
}

TEST_F(Setup, CreatesTheAdministratorInTheSystemGroupOnce) {
  // The name is trimmed and put in lower case, and as it is an address it also fills the empty
  // e-mail column.
  auto r = handle_auth_setup(db(), " Admin@Example.COM ", "correct-horse-12", "");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->role, "admin");
  EXPECT_EQ(r->permissions.size(), 7u);
  EXPECT_EQ(text("SELECT username||','||email||','||role||','||must_change_password FROM auth_accounts"),
            "admin@example.com,admin@example.com,admin,0");
  EXPECT_EQ(text("SELECT group_concat(g.builtin) FROM auth_account_groups ag JOIN auth_groups g ON g.id=ag.group_id"),
            "system");
  EXPECT_EQ(text("SELECT action||','||target||','||outcome||','||actor_id FROM auth_audit"),
            "setup,admin@example.com,ok,1");
  EXPECT_FALSE(needs_first_admin(db()).value());
  // These fields would pass every rule. Only the existing administrator stands in the way.
  auto again = handle_auth_setup(db(), "second", "correct-horse-12", "b@example.com");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "管理者已建立，請登入");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_accounts"), 1);
}

class Account : public test::AuthDb {
 protected:
  // Built by hand without a session row in the database, so the handlers are tested on the id and
  // name they are given.
  web::WebSession session_of(std::int64_t id, const std::string& name) {
    web::WebSession s;
    s.id = id;
    s.username = name;
    s.role = "admin";
    return s;
  }
};

TEST_F(Account, PasswordChangeEndsEverySessionAndStartsAFreshOne) {
  std::int64_t id = add_account("alice", "alice-password-1");
  ASSERT_TRUE(create_session(db(), id, "alice", "admin", web::SessionKind::local));
  ASSERT_TRUE(create_session(db(), id, "alice", "admin", web::SessionKind::local));
  // Set by hand so that the check below can see the change of password clear it.
  exec("UPDATE auth_accounts SET must_change_password=1");
  web::WebSession s = session_of(id, "alice");
  auto wrong = handle_auth_password_change(db(), s, "not-the-password", "brand-new-password");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "目前密碼不正確");
  // The current password is right this time, so the rule for the new one gives the answer. The old
  // password must still work afterwards, as the next call uses it.
  auto rule = handle_auth_password_change(db(), s, "alice-password-1", "short");
  ASSERT_FALSE(rule);
  EXPECT_EQ(rule.error().message, "登入密碼至少 12 個字元，最多 128 bytes");

  auto fresh = handle_auth_password_change(db(), s, "alice-password-1", "brand-new-password");
  ASSERT_TRUE(fresh) << fresh.error().message;
  // The two sessions from the start are gone, and the one left is the fresh session returned by
  // the change.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_sessions"), 1);
  EXPECT_EQ(one("SELECT must_change_password FROM auth_accounts"), 0);
  EXPECT_TRUE(verified("brand-new-password", text("SELECT password_hash FROM auth_accounts")));
  EXPECT_EQ(text("SELECT action||','||target FROM auth_audit"), "password_change,alice");

  // Support sessions carry negative ids, which match no account, so there is no password to
  // change.
  web::WebSession support = session_of(-3, "廠商遠端協助：ops");
  auto refused = handle_auth_password_change(db(), support, "x", "brand-new-password");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "找不到啟用中的帳號，密碼未更新");
}

TEST_F(Account, PreferencesPerCallerWithTheirLimits) {
  std::int64_t id = add_account("alice", "alice-password-1");
  EXPECT_EQ(handle_prefs(db(), id, "people_columns").value(), "");
  EXPECT_EQ(handle_prefs(db(), id, "theme").error().message, "不認得的偏好設定");
  EXPECT_EQ(handle_prefs_save(db(), id, "", "x").error().message, "不認得的偏好設定");
  // The last character takes three bytes in UTF-8: 1997 + 3 = 2000, the longest value allowed. The
  // limit counts bytes, not characters.
  std::string exact = std::string(1997, 'a') + "欄";  // 2000 bytes
  ASSERT_TRUE(handle_prefs_save(db(), id, "people_columns", exact));
  EXPECT_EQ(handle_prefs(db(), id, "people_columns").value(), exact);
  // 667 + 3 + 1331 = 2001, one byte too many. The value saved before must not be lost by this
  // refusal.
  EXPECT_EQ(handle_prefs_save(db(), id, "people_columns", std::string(667, 'x') + std::string("欄") + std::string(1331, 'x'))
                .error()
                .message,
            "偏好設定太長");  // 2001 bytes
  // Support sessions keep theirs apart, each under its own negative id.
  ASSERT_TRUE(handle_prefs_save(db(), -1, "access_log_view", "compact"));
  ASSERT_TRUE(handle_prefs_save(db(), -2, "access_log_view", "wide"));
  EXPECT_EQ(handle_prefs(db(), -1, "access_log_view").value(), "compact");
  EXPECT_EQ(handle_prefs(db(), -2, "access_log_view").value(), "wide");
  EXPECT_EQ(handle_prefs(db(), id, "access_log_view").value(), "");
  // Only the account's own row: the two values of the support sessions are not kept in this table.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_account_prefs"), 1);
  // An empty value deletes the row.
  ASSERT_TRUE(handle_prefs_save(db(), id, "people_columns", ""));
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_account_prefs"), 0);
  // Saving or deleting a preference is not audited.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit"), 0);
}

TEST_F(Account, OwnEmailAndWhetherItIsMissing) {
  std::int64_t id = add_account("alice", "alice-password-1");
  // The account has the default group of the helper and no address, which is the case the reminder
  // is for.
  EXPECT_TRUE(account_email_missing(db(), id).value());
  web::WebSession s = session_of(id, "alice");
  EXPECT_EQ(handle_auth_my_email(db(), s, "  ").error().message, "請填 Email");
  EXPECT_EQ(handle_auth_my_email(db(), s, "a@b").error().message, "Email 格式不正確");
  // Stored and returned trimmed and in lower case.
  EXPECT_EQ(handle_auth_my_email(db(), s, " Alice@Example.COM").value(), "alice@example.com");
  EXPECT_EQ(text("SELECT email FROM auth_accounts"), "alice@example.com");
  // The suffix marks that the account changed its own address.
  EXPECT_EQ(text("SELECT target FROM auth_audit"), "alice;self");
  EXPECT_FALSE(account_email_missing(db(), id).value());
  // The address is valid, so the refusal comes from the negative id of a support session.
  EXPECT_EQ(handle_auth_my_email(db(), session_of(-1, "ops"), "a@b.c").error().message, "遠端協助不能修改帳號 Email");
  // An account without an administrative word needs no address; a login name that is an address is one.
  std::int64_t clerk = add_account("clerk", "clerk-password-1", "");
  put_in_group(clerk, "attendance,payroll");
  EXPECT_FALSE(account_email_missing(db(), clerk).value());
  std::int64_t named = add_account("boss@example.com", "boss-password-1");
  EXPECT_FALSE(account_email_missing(db(), named).value());
  // A support session has no account that could lack an address, so the answer is false and not an
  // error.
  EXPECT_FALSE(account_email_missing(db(), -4).value());
}

}  // namespace
}  // namespace vorn::auth
