// The password reset by e-mailed code over real HTTP (here through the remote listener, which serves it like
// every listener): the start's one answer for every name, the code's attempts and lifetime, the new password,
// the locks it lifts and the sessions it ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "auth/password_reset.h"
#include "remote_site.h"

namespace vorn::test {
namespace {

// A start mails a code to the account's address and answers with a token; a finish needs both to
// set a new password. The fixture wraps the two requests and reads the code back from the fake
// cloud service, while the tests look into the database for challenges, limits, sessions and audit
// rows, and edit it to reach states such as an expired code. Each start replaces the account's
// earlier challenge, so a test must read a code before it starts again.
constexpr const char* kEmail = "keeper@site.example";
constexpr const char* kNewPassword = "a-brand-new-password";

class PasswordReset : public RemoteSite {
 protected:
  void SetUp() override {
    RemoteSite::SetUp();
    id_ = add_account("keeper", "the-old-password-1", "attendance", kEmail);
  }
  // The helpers join values into the form unescaped, so callers pass them already percent-encoded,
  // as in "bad%20name".
  HttpResponse start(const std::string& name) { return post("/api/auth/reset/start", "username=" + name); }
  HttpResponse finish(const std::string& token, const std::string& code, const std::string& password = kNewPassword) {
    return post("/api/auth/reset/finish", "token=" + token + "&code=" + code + "&password=" + password);
  }
  std::string token_of(const HttpResponse& r) { return body_json(r).value("token", ""); }
  // Gives the latest code sent to the address, or a text that cannot be a six-digit code when none
  // was sent.
  std::string mailed() { return fake_.last_code(kEmail).value_or("<none>"); }
  // Checks by a real login with its own cookie jar, so a session under test keeps its cookie.
  bool password_is(const std::string& password) {
    CookieJar jar;
    return post("/api/auth/login", "username=keeper&password=" + password, &jar).status == "200 OK";
  }
  std::int64_t id_ = 0;
};

TEST_F(PasswordReset, TheStartAnswersAlikeForEveryName) {
  // Two accounts that exist but can get no mail: one disabled with an address, one enabled
  // without.
  ASSERT_TRUE(db().run("INSERT INTO auth_accounts(username,password_hash,role,email,enabled) "
                       "VALUES('off','-','viewer','off@site.example',0),('plain','-','viewer','',1)"));
  std::string first;
  for (const std::string name : {"keeper", "nobody", "off", "plain", "bad%20name"}) {
    SCOPED_TRACE(name);
    HttpResponse r = start(name);
    EXPECT_EQ(r.status, "200 OK");
    nlohmann::json doc = body_json(r);
    // An extra or absent field would tell the names apart, as would a token of another length.
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc["msg"], "如果這個帳號有 Email，六位數驗證碼已寄出，請查看信箱。");
    EXPECT_EQ(doc["ok"], true);
    EXPECT_EQ(doc["token"].get<std::string>().size(), 64u);
    EXPECT_TRUE(r.body.starts_with(R"({"msg":)"));
  }
  // Only the real account got a code; the others' tokens match nothing.
  EXPECT_EQ(count("auth_reset_challenges"), 1);
  // Four of the five names get no code, but only three leave this row.
  EXPECT_EQ(count("auth_audit WHERE action='password_reset' AND outcome='no_email'"), 3);
  EXPECT_EQ(count("auth_audit WHERE action='password_reset' AND outcome='code_sent'"), 1);
  // Pairs the token for an unknown name with keeper's real code: the code alone is not enough.
  HttpResponse unknown = start("nobody");
  EXPECT_EQ(body_json(finish(token_of(unknown), mailed()))["msg"], "驗證碼已失效，請重新申請");
}

TEST_F(PasswordReset, WrongCodesCountUpToTheAllowedAttempts) {
  struct Row {
    std::uint32_t attempts;
    int wrong_answers;
  };
  // The last allowed try already answers as void, so 3 attempts give 2 "wrong" answers and 5 give
  // 4. A setting of 0 behaves like 1: the first wrong code voids the challenge.
  for (const Row row : {Row{0, 0}, Row{3, 2}, Row{5, 4}}) {
    SCOPED_TRACE(row.attempts);
    ASSERT_TRUE(db().exec("DELETE FROM auth_limits"));
    // The high failure limit keeps the name's lock from stepping in before the code's own attempts
    // run out.
    set_policy({.code_attempts = row.attempts, .login_fail_limit = 50});
    const std::string token = token_of(start("keeper"));
    const std::string right = mailed();
    const std::string wrong = right == "999999" ? "888888" : "999999";
    // Too short, a letter inside, too long, then well formed but wrong: malformed codes use up
    // attempts too.
    const std::vector<std::string> tries{"12345", "12a456", "1234567", wrong};
    for (int i = 0; i < row.wrong_answers; ++i) {
      HttpResponse r = finish(token, tries[static_cast<std::size_t>(i)]);
      EXPECT_EQ(r.status, "401 Unauthorized");
      EXPECT_EQ(r.body, R"({"msg":"驗證碼不正確","ok":false})");
    }
    EXPECT_EQ(finish(token, wrong).body, R"({"msg":"驗證碼已失效，請重新申請","ok":false})");
    EXPECT_EQ(body_json(finish(token, right))["msg"], "驗證碼已失效，請重新申請");
    EXPECT_TRUE(password_is("the-old-password-1"));
  }
  // Each round logs its wrong answers plus the one that voids the code; the right code sent
  // afterwards adds no such row.
  EXPECT_EQ(count("auth_audit WHERE action='password_reset' AND outcome='code_denied'"), 1 + 3 + 5);
}

TEST_F(PasswordReset, TheRightCodeSetsThePasswordLiftsTheLocksAndEndsEverySession) {
  ASSERT_TRUE(db().run("UPDATE auth_accounts SET must_change_password=1 WHERE id=?1", id_));
  CookieJar before;
  // This login comes before the lock rows are inserted, and its cookie later shows that the old
  // session has ended.
  ASSERT_EQ(post("/api/auth/login", "username=keeper&password=the-old-password-1", &before).status, "200 OK");
  ASSERT_TRUE(db().exec("INSERT INTO auth_limits(principal,failures,window_start,blocked_until) VALUES"
                        "('user:keeper',5,unixepoch(),unixepoch()+600),"
                        "('remote:user:keeper',1,unixepoch(),0)"));
  // The start goes through although user:keeper is blocked for 600 s: the login lock does not hold
  // back a reset.
  const std::string token = token_of(start("keeper"));
  ASSERT_EQ(count("auth_limits WHERE principal LIKE 'reset:%'"), 2);

  // A second start voids the first code.
  const std::string first_code = mailed();
  const std::string second = token_of(start("keeper"));
  EXPECT_EQ(body_json(finish(token, first_code))["msg"], "驗證碼已失效，請重新申請");

  // The password rule is checked first and changes nothing.
  HttpResponse weak = finish(second, mailed(), "short");
  EXPECT_EQ(weak.status, "400 Bad Request");
  EXPECT_EQ(body_json(weak)["msg"], auth::kPasswordRule);
  EXPECT_EQ(count("auth_reset_challenges"), 1);

  // The same code still works after the weak password, so that refusal did not use it up.
  HttpResponse done = finish(second, mailed());
  EXPECT_EQ(done.status, "200 OK");
  EXPECT_EQ(done.body, R"({"msg":"密碼已重設，請用新密碼登入。","ok":true})");
  EXPECT_EQ(count("auth_reset_challenges"), 0);
  // Checked before password_is below, whose successful login opens a new session.
  EXPECT_EQ(count("auth_sessions WHERE account_id=" + std::to_string(id_)), 0);
  EXPECT_EQ(count("auth_limits WHERE principal IN ('user:keeper','reset:user:keeper','reset:ip:0.0.0.0')"), 0);
  EXPECT_EQ(one("SELECT must_change_password FROM auth_accounts WHERE id=" + std::to_string(id_)), "0");
  EXPECT_EQ(request("GET", "/api/auth/me", "", &before).status, "401 Unauthorized");
  EXPECT_TRUE(password_is(kNewPassword));
  EXPECT_EQ(count("auth_audit WHERE action='password_reset' AND outcome='ok'"), 1);
}

TEST_F(PasswordReset, RefusalsOfTheStart) {
  // An expired code is void.
  const std::string token = token_of(start("keeper"));
  // Moves the expiry to the current second in the database, so the test need not wait out the
  // lifetime.
  ASSERT_TRUE(db().exec("UPDATE auth_reset_challenges SET expires_at=unixepoch()"));
  EXPECT_EQ(body_json(finish(token, mailed()))["msg"], "驗證碼已失效，請重新申請");

  // The mail fails: 400 with the sender's text, no challenge kept.
  ASSERT_TRUE(db().exec("DELETE FROM auth_reset_challenges"));
  // The service's 500 must reach the user as a 400, and the challenge must not outlive the failed
  // mail.
  fake_.set_fault("/api/v1/mail-code", fake_cloud::Fault::refuse_500);
  HttpResponse failed = start("keeper");
  EXPECT_EQ(failed.status, "400 Bad Request");
  EXPECT_FALSE(body_json(failed)["msg"].get<std::string>().empty());
  EXPECT_EQ(count("auth_reset_challenges"), 0);
  fake_.clear_faults();

  // Every accepted request counts: the name is locked after the limit.
  ASSERT_TRUE(db().exec("DELETE FROM auth_limits"));
  // With a limit of 2 the third start is refused, and the 7 minutes set here return in its
  // message.
  set_policy({.login_fail_limit = 2, .login_lock_minutes = 7});
  EXPECT_EQ(start("keeper").status, "200 OK");
  EXPECT_EQ(start("keeper").status, "200 OK");
  HttpResponse locked = start("keeper");
  EXPECT_EQ(locked.status, "429 Too Many Requests");
  EXPECT_EQ(locked.body, R"({"msg":"嘗試次數過多，請於 7 分鐘後再試","ok":false})");

  // Without the site's registration nothing can be mailed.
  std::filesystem::remove(std::filesystem::path(path_).parent_path() / "cloud.json");
  // The name is still locked from the step above, yet the answer is 400 and not 429: the
  // registration is checked before the lock.
  HttpResponse unregistered = start("keeper");
  EXPECT_EQ(unregistered.status, "400 Bad Request");
  EXPECT_EQ(body_json(unregistered)["msg"], auth::kResetNotRegistered);
  EXPECT_EQ(finish(token, "123456").status, "400 Bad Request");
}

}  // namespace
}  // namespace vorn::test
