// Signing in through the remote listener: the password step, the code mailed through the (fake) cloud service and
// read back from it, the trusted-device cookie and what voids it, the code's limits and lifetime from the pushed
// policy, the accounts that need no code, and the bounded hashing of wrong logins.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "auth/hash_gate.h"
#include "remote_site.h"

namespace vorn::test {
namespace {

constexpr const char* kPassword = "correct-horse-battery";
constexpr const char* kEmail = "boss@site.example";

class RemoteLogin : public RemoteSite {
 public:
  void SetUp() override {
    RemoteSite::SetUp();
    admin_ = add_account("boss", kPassword, "people,attendance", kEmail);
  }
  HttpResponse login(CookieJar& jar, const std::string& password = kPassword, const std::string& name = "boss") {
    return post("/api/auth/login", "username=" + name + "&password=" + password, &jar);
  }
  HttpResponse code(CookieJar& jar, const std::string& code, bool remember = false) {
    return post("/api/auth/login-code", "code=" + code + (remember ? "&remember=1" : "&remember=0"), &jar);
  }
  std::string mailed() { return fake_.last_code(kEmail).value_or("<none>"); }
  std::string audits(const std::string& outcome) {
    return one("SELECT COUNT(*) FROM auth_audit WHERE action='login_remote' AND outcome='" + outcome + "'");
  }
  // Whether the jar's session reaches a signed-in route.
  bool signed_in(CookieJar& jar) { return request("GET", "/api/auth/me", "", &jar).status == "200 OK"; }

  std::int64_t admin_ = 0;
};

TEST_F(RemoteLogin, AnAdministratorSignsInWithTheMailedCodeAndIsThenRemembered) {
  CookieJar jar;
  HttpResponse step = login(jar);
  ASSERT_EQ(step.status, "200 OK") << step.raw;
  EXPECT_EQ(step.body, R"({"code_required":true,"ok":false,"remember_days":30})");
  ASSERT_EQ(set_cookies(step).size(), 1u);
  EXPECT_TRUE(set_cookies(step)[0].ends_with("; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=600"));
  EXPECT_EQ(jar.values.count("__Host-vorn_access_challenge"), 1u);
  EXPECT_EQ(audits("code_sent"), "1");
  EXPECT_FALSE(signed_in(jar));

  HttpResponse done = code(jar, mailed(), true);
  ASSERT_EQ(done.status, "200 OK") << done.raw;
  EXPECT_EQ(done.body, R"({"ok":true})");
  const auto cookies = set_cookies(done);
  ASSERT_EQ(cookies.size(), 3u);
  EXPECT_TRUE(cookies[0].starts_with("__Host-vorn_access_remote=")) << cookies[0];
  EXPECT_TRUE(cookies[0].ends_with("; Secure"));
  EXPECT_EQ(cookies[1], "__Host-vorn_access_challenge=; Path=/; HttpOnly; Secure; SameSite=Strict; Max-Age=0");
  EXPECT_TRUE(cookies[2].starts_with("__Host-vorn_access_device="));
  EXPECT_TRUE(cookies[2].ends_with("; Max-Age=2592000"));
  EXPECT_EQ(count("auth_remote_challenges"), 0);
  EXPECT_EQ(count("auth_remote_devices"), 1);
  EXPECT_TRUE(signed_in(jar));
  EXPECT_EQ(audits("ok"), "1");

  // The next login of this browser needs no code: the device cookie spares it.
  jar.values.erase("__Host-vorn_access_remote");
  const std::string code_before = mailed();
  HttpResponse again = login(jar);
  EXPECT_EQ(again.body, R"({"ok":true})");
  EXPECT_TRUE(signed_in(jar));
  EXPECT_EQ(audits("code_sent"), "1");
  EXPECT_EQ(mailed(), code_before);
  // Another browser still gets a code.
  CookieJar other;
  EXPECT_EQ(body_json(login(other))["code_required"], true);
}

TEST_F(RemoteLogin, ATrustedDeviceIsVoidedByAChangeOfPasswordEmailOrHost) {
  struct Row {
    const char* what;
    std::function<void(RemoteLogin&)> change;
  };
  const std::vector<Row> rows{
      {"password",
       [](RemoteLogin& t) {
         auto hash = auth::hash_password("another-long-password");
         ASSERT_TRUE(hash);
         ASSERT_TRUE(t.db().run("UPDATE auth_accounts SET password_hash=?1 WHERE id=?2", *hash, t.admin_));
       }},
      {"e-mail",
       [](RemoteLogin& t) { ASSERT_TRUE(t.db().run("UPDATE auth_accounts SET email='chief@site.example'")); }},
      {"host",
       [](RemoteLogin& t) {
         cloud::publish_custom_host("access.site.example");
         t.host_override_ = "access.site.example";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(db().run("UPDATE auth_accounts SET email=?1", kEmail));
    host_override_.clear();
    CookieJar jar;
    ASSERT_EQ(body_json(login(jar))["code_required"], true);
    ASSERT_EQ(code(jar, mailed(), true).status, "200 OK");
    jar.values.erase("__Host-vorn_access_remote");
    ASSERT_EQ(login(jar).body, R"({"ok":true})");
    jar.values.erase("__Host-vorn_access_remote");

    row.change(*this);
    const std::string password = std::string(row.what) == "password" ? "another-long-password" : kPassword;
    HttpResponse after = login(jar, password);
    EXPECT_EQ(body_json(after)["code_required"], true) << after.raw;
    if (std::string(row.what) == "password") {
      auto hash = auth::hash_password(kPassword);
      ASSERT_TRUE(hash);
      ASSERT_TRUE(db().run("UPDATE auth_accounts SET password_hash=?1 WHERE id=?2", *hash, admin_));
    }
  }
}

TEST_F(RemoteLogin, WrongCodesCountUpToTheAllowedAttempts) {
  struct Row {
    std::uint32_t attempts;
    int wrong_answers;  // "驗證碼不正確" before the challenge ends
  };
  for (const Row row : {Row{0, 0}, Row{3, 2}, Row{5, 4}}) {
    SCOPED_TRACE(row.attempts);
    ASSERT_TRUE(db().exec("DELETE FROM auth_limits"));
    set_policy({.code_attempts = row.attempts, .login_fail_limit = 50});
    CookieJar jar;
    ASSERT_EQ(body_json(login(jar))["code_required"], true);
    const std::string right = mailed();
    const std::string wrong = right == "000000" ? "111111" : "000000";
    // Malformed codes count as wrong ones without being compared.
    const std::vector<std::string> tries{"12345", "1234567", "12a456", wrong, wrong};
    for (int i = 0; i < row.wrong_answers; ++i) {
      HttpResponse r = code(jar, tries[static_cast<std::size_t>(i)]);
      EXPECT_EQ(r.status, "401 Unauthorized");
      EXPECT_EQ(r.body, R"({"msg":"驗證碼不正確","ok":false,"restart_login":false})") << i;
    }
    HttpResponse last = code(jar, wrong);
    EXPECT_EQ(last.body, R"({"msg":"驗證碼已失效，請重新登入","ok":false,"restart_login":true})");
    EXPECT_EQ(count("auth_remote_challenges"), 0);
    // The right code no longer helps.
    jar.values["__Host-vorn_access_challenge"] = std::string(64, 'a');
    EXPECT_EQ(code(jar, right).status, "401 Unauthorized");
    EXPECT_FALSE(signed_in(jar));
  }
  EXPECT_EQ(audits("code_denied"), std::to_string(1 + 3 + 5));
}

TEST_F(RemoteLogin, TheCodeLifetimeAndTheRememberedDaysFollowThePolicyBounds) {
  struct Row {
    std::uint32_t code_minutes, remember_days;
    std::int64_t max_age, days;
  };
  for (const Row row : {Row{0, 0, 60, 0}, Row{10, 30, 600, 30}, Row{30, 365, 1800, 365}, Row{45, 400, 1800, 365}}) {
    SCOPED_TRACE(row.code_minutes);
    set_policy({.code_minutes = row.code_minutes, .remember_days = row.remember_days});
    CookieJar jar;
    HttpResponse step = login(jar);
    EXPECT_EQ(body_json(step)["remember_days"], row.days);
    EXPECT_TRUE(set_cookies(step)[0].ends_with("Max-Age=" + std::to_string(row.max_age))) << set_cookies(step)[0];
    EXPECT_EQ(one("SELECT expires_at-unixepoch() BETWEEN " + std::to_string(row.max_age - 5) + " AND " +
                  std::to_string(row.max_age) + " FROM auth_remote_challenges"),
              "1");
    HttpResponse done = code(jar, mailed(), true);
    ASSERT_EQ(done.status, "200 OK");
    // remember_days 0 trusts nothing, whatever the browser asked.
    EXPECT_EQ(set_cookies(done).size(), row.days > 0 ? 3u : 2u);
    if (row.days > 0) {
      EXPECT_TRUE(set_cookies(done)[2].ends_with("Max-Age=" + std::to_string(row.days * 86400)));
    }
    ASSERT_TRUE(db().exec("DELETE FROM auth_remote_devices"));
  }
  // An expired challenge is void even with the right code.
  CookieJar jar;
  ASSERT_EQ(body_json(login(jar))["code_required"], true);
  ASSERT_TRUE(db().exec("UPDATE auth_remote_challenges SET expires_at=unixepoch()"));
  EXPECT_EQ(body_json(code(jar, mailed()))["msg"], "驗證碼已失效，請重新登入");
}

TEST_F(RemoteLogin, ASecondPasswordStepReplacesTheFirstChallenge) {
  CookieJar jar;
  ASSERT_EQ(body_json(login(jar))["code_required"], true);
  const std::string first_cookie = jar.values["__Host-vorn_access_challenge"];
  const std::string first_code = mailed();
  ASSERT_EQ(body_json(login(jar))["code_required"], true);
  EXPECT_EQ(count("auth_remote_challenges"), 1);
  CookieJar stale;
  stale.values["__Host-vorn_access_challenge"] = first_cookie;
  EXPECT_EQ(code(stale, first_code).status, "401 Unauthorized");
  EXPECT_EQ(code(jar, mailed()).status, "200 OK");
}

TEST_F(RemoteLogin, RefusalsAnswerTheirTextsAndKeepWhatTheyShould) {
  // No usable e-mail address: 403, audited, no challenge.
  add_account("nomail", kPassword, "access");
  CookieJar a;
  HttpResponse no_mail = login(a, kPassword, "nomail");
  EXPECT_EQ(no_mail.status, "403 Forbidden");
  EXPECT_EQ(body_json(no_mail)["msg"], "此帳號沒有 Email。請先從內網登入，依畫面補上 Email。");
  EXPECT_EQ(audits("email_missing"), "1");

  // The cloud refuses the mail: 503 with its text, the challenge removed.
  fake_.set_fault("/api/v1/mail-code", fake_cloud::Fault::refuse_500);
  CookieJar b;
  HttpResponse failed = login(b);
  EXPECT_EQ(failed.status, "503 Service Unavailable");
  EXPECT_FALSE(body_json(failed)["msg"].get<std::string>().empty());
  EXPECT_EQ(count("auth_remote_challenges"), 0);
  EXPECT_EQ(audits("mail_failed"), "1");
  fake_.clear_faults();

  // A wrong password and an unknown name: the same 401, both counted; the limit then locks.
  set_policy({.login_fail_limit = 3, .login_lock_minutes = 20});
  CookieJar c;
  const std::string denied = R"({"msg":"帳號或密碼錯誤","ok":false,"restart_login":false})";
  EXPECT_EQ(login(c, "wrong-password-12").body, denied);
  EXPECT_EQ(login(c, kPassword, "nobody").body, denied);
  EXPECT_EQ(audits("denied"), "2");
  // The failure that sets the lock answers the lock, and so does every attempt while it lasts.
  const std::string too_many = R"({"msg":"外網登入嘗試次數過多，請於 20 分鐘後再試","ok":false,"restart_login":true})";
  HttpResponse third = login(c, "wrong-password-12");
  EXPECT_EQ(third.status, "429 Too Many Requests");
  EXPECT_EQ(third.body, too_many);
  EXPECT_EQ(audits("denied"), "3");
  HttpResponse locked = login(c);
  EXPECT_EQ(locked.status, "429 Too Many Requests");
  EXPECT_EQ(locked.body, too_many);
  // A name that breaks the rule is refused without a count or an audit row.
  ASSERT_TRUE(db().exec("DELETE FROM auth_limits"));
  EXPECT_EQ(login(c, kPassword, "bad%20name").body, denied);
  EXPECT_EQ(count("auth_limits"), 0);
  EXPECT_EQ(audits("denied"), "3");
  // The first wrong password against a limit of one is the locking one.
  set_policy({.login_fail_limit = 1, .login_lock_minutes = 5});
  CookieJar d;
  HttpResponse first = login(d, "wrong-password-12");
  EXPECT_EQ(first.status, "429 Too Many Requests");
  EXPECT_EQ(body_json(first)["msg"], "外網登入嘗試次數過多，請於 5 分鐘後再試");
  ASSERT_TRUE(db().exec("DELETE FROM auth_limits"));
  // Without a challenge cookie the code step is void.
  CookieJar none;
  EXPECT_EQ(body_json(code(none, "123456"))["restart_login"], true);
}

// The remote listener takes the password step by its path: a login page opened with a query string posts to
// the same target and still gets its mailed code. The local listener keeps to the whole target.
TEST_F(RemoteLogin, ThePasswordStepIsMatchedByPathOnTheRemoteListener) {
  CookieJar jar;
  HttpResponse step = post("/api/auth/login?return=%2Fattendance", std::string("username=boss&password=") + kPassword, &jar);
  ASSERT_EQ(step.status, "200 OK") << step.raw;
  EXPECT_EQ(step.body, R"({"code_required":true,"ok":false,"remember_days":30})");
  HttpResponse done = code(jar, mailed());
  EXPECT_EQ(done.body, R"({"ok":true})");
  EXPECT_TRUE(signed_in(jar));

  HttpResponse local_step = local("POST", "/api/auth/login?return=%2F", std::string("username=boss&password=") + kPassword);
  EXPECT_EQ(local_step.status, "401 Unauthorized");
  EXPECT_EQ(body_json(local_step)["msg"], "請先登入");
}

TEST_F(RemoteLogin, AnAccountWithoutAnAdministrativeWordSignsInWithThePasswordAlone) {
  const std::int64_t clerk = add_account("clerk", kPassword, "attendance,payroll", "clerk@site.example");
  CookieJar jar;
  HttpResponse r = login(jar, kPassword, "clerk");
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_TRUE(signed_in(jar));
  EXPECT_FALSE(fake_.last_code("clerk@site.example"));
  // Once its group gains the people word, a code is asked for.
  ASSERT_TRUE(db().run("INSERT INTO auth_group_permissions SELECT group_id,'people' FROM auth_account_groups "
                       "WHERE account_id=?1",
                       clerk));
  CookieJar later;
  EXPECT_EQ(body_json(login(later, kPassword, "clerk"))["code_required"], true);
  // Its earlier password-only session is refused now that the account is administrative.
  EXPECT_FALSE(signed_in(jar));
}

TEST_F(RemoteLogin, AnUnknownNameCostsOneHash) {
  ASSERT_TRUE(auth::dummy_password_hash());
  CookieJar jar;
  const std::size_t before = auth::hash_gate().turns();
  EXPECT_EQ(login(jar, kPassword, "nobody").status, "401 Unauthorized");
  EXPECT_EQ(auth::hash_gate().turns() - before, 1u);
  const std::size_t known = auth::hash_gate().turns();
  EXPECT_EQ(login(jar, "wrong-password-12").status, "401 Unauthorized");
  EXPECT_EQ(auth::hash_gate().turns() - known, 1u);
}

TEST_F(RemoteLogin, SixtyFourParallelWrongLoginsHashWithinTheBound) {
  std::vector<std::thread> threads;
  std::latch start(64);
  std::atomic<int> refused{0}, other{0};
  for (int i = 0; i < 64; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each from an address of its own, so that no lock spares a hash.
      HttpResponse r = post("/api/auth/login", "username=user" + std::to_string(i) + "&password=wrong-password-12",
                            nullptr, {{"cf-connecting-ip", "203.0.113." + std::to_string(i + 1)}});
      if (r.status == "401 Unauthorized" || r.status == "503 Service Unavailable") ++refused;
      else ++other;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(refused.load(), 64);
  EXPECT_LE(auth::hash_gate().peak(), auth::hash_gate().limit());
}

}  // namespace
}  // namespace vorn::test
