// Logins for people on a real database: the one-time password, create, rename, disable, enable again and reset,
// and who may manage which login.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "admin_session.h"
#include "auth/password.h"
#include "auth/person_login.h"
#include "auth/sessions.h"
#include "auth_db.h"
#include "platform/secure_random.h"

namespace vorn::auth {
namespace {

using test::session_of;
using test::verified;

TEST(OneTimePassword, FourteenCharactersFromTheUnambiguousAlphabet) {
  // Collects the characters of all 300 passwords, so the checks after the loop judge the whole
  // sample and not a single draw.
  std::set<char> seen;
  for (int i = 0; i < 300; ++i) {
    auto p = one_time_password();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 14u);
    for (char c : *p) {
      ASSERT_NE(kOneTimeAlphabet.find(c), std::string_view::npos) << *p;
      seen.insert(c);
    }
  }
  EXPECT_EQ(kOneTimeAlphabet.size(), 57u);
  // These five are easily mistaken for one another when a password is read out or copied by hand.
  // The 62 ASCII letters and digits less these five make 57.
  for (char c : std::string_view("IOl01")) EXPECT_FALSE(seen.contains(c));
  // 300 passwords of 14 characters are 4200 draws, about 73 for each of the 57 characters. Missing
  // seven or more by chance is practically impossible, so a failure points to a generator that
  // leaves out part of the alphabet.
  EXPECT_GT(seen.size(), 50u);  // the draws cover the alphabet

  platform::testing::set_secure_random_failing(true);
  auto failed = one_time_password();
  platform::testing::set_secure_random_failing(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "無法取得安全亂數");
}

// Every test starts with one account, boss, linked to nobody, and two people: 7 is active and 9
// has left. Number 8 is not inserted, so it serves as the unknown person. admin_ and clerk_ are
// sessions of the same account with different permission words, so a difference in outcome comes
// from the words and not from who is signed in.
class PersonLogins : public test::AuthDb {
 protected:
  void SetUp() override {
    AuthDb::SetUp();
    boss_ = add_account("boss", "correct-horse-12");
    admin_ = session_of(boss_, {"system"});
    clerk_ = session_of(boss_, {"people"});
    exec("INSERT INTO users(user_no,name,employment_status) VALUES(7,'王小明','active'),(9,'陳離職','inactive')");
  }
  // Folds a result into one string: the error message, or the success message with " +password"
  // when a one-time password was handed out. An expected text without that suffix therefore also
  // proves that no new password was issued.
  std::string outcome(const Result<PersonLoginOutcome>& r) {
    if (!r) return r.error().message;
    return r->msg + (r->one_time_password ? " +password" : "");
  }
  // One call covers the whole life of a login, chosen by the text and the present state. A name
  // for a person without a login creates one, a different name renames it, the same name changes
  // nothing or enables it again, and an empty text disables it.
  std::string save(const web::WebSession& who, std::uint32_t user_no, std::string_view login) {
    return outcome(create_person_login(db(), who, user_no, login));
  }
  // The fields are username, role, enabled, must_change_password and email.
  // "ming.wang|viewer|1|1|" is an enabled viewer who must change the password and has no e-mail.
  // Joining with NULL would make the whole text NULL, so the closing bar also shows that the
  // e-mail is stored as empty text.
  std::string account_of(std::uint32_t user_no) {
    return text(
        "SELECT a.username||'|'||a.role||'|'||a.enabled||'|'||a.must_change_password||'|'||a.email FROM "
        "auth_accounts a JOIN auth_account_people p ON p.account_id=a.id WHERE p.user_no=" +
        std::to_string(user_no));
  }
  std::int64_t account_id_of(std::uint32_t user_no) {
    return one("SELECT account_id FROM auth_account_people WHERE user_no=" + std::to_string(user_no));
  }
  // Sorted by id and not by time, so two entries written within the same second still come in the
  // order they were made.
  std::string last_audit() {
    return text("SELECT action||' '||target||' '||outcome FROM auth_audit ORDER BY id DESC LIMIT 1");
  }
  std::int64_t sessions_of(std::int64_t id) {
    return one("SELECT COUNT(*) FROM auth_sessions WHERE account_id=" + std::to_string(id));
  }
  // The name "x" is arbitrary, as the tests go on to count the rows by account id. A failing
  // ASSERT here returns from this helper but does not stop the test that called it.
  void start_session(std::int64_t id) { ASSERT_TRUE(create_session(db(), id, "x", "viewer", web::SessionKind::local)); }

  std::int64_t boss_ = 0;
  web::WebSession admin_, clerk_;
};

TEST_F(PersonLogins, CreateRenameDisableAndEnableAgain) {
  // Called directly and not through save(), which would drop the one-time password needed below
  // for the check against the stored hash. The padded, capitalised name also shows that it is
  // normalized before it is stored.
  auto created = create_person_login(db(), clerk_, 7, "  Ming.Wang ");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->msg, "已建立登入帳號 ming.wang");
  ASSERT_TRUE(created->one_time_password);
  EXPECT_EQ(account_of(7), "ming.wang|viewer|1|1|");
  EXPECT_EQ(last_audit(), "person_login_create user_no=7;login=ming.wang ok");
  std::int64_t id = account_id_of(7);
  // The one-time password signs in.
  const std::string hash = text("SELECT password_hash FROM auth_accounts WHERE id=" + std::to_string(id));
  EXPECT_TRUE(verified(*created->one_time_password, hash));

  start_session(id);
  // The session opened just before must survive, since saving an unchanged name signs nobody out.
  // The save is still audited as an update, with was= equal to login=.
  EXPECT_EQ(save(clerk_, 7, "ming.wang"), "登入帳號沒有變更");
  EXPECT_EQ(last_audit(), "person_login_update user_no=7;login=ming.wang;was=ming.wang ok");
  EXPECT_EQ(sessions_of(id), 1);

  EXPECT_EQ(save(clerk_, 7, "ming"), "登入帳號已改為 ming；原本的登入已登出");
  EXPECT_EQ(sessions_of(id), 0);

  start_session(id);
  // Disabling keeps the account and its name, so the login can be enabled again later. It does end
  // the open session.
  EXPECT_EQ(save(clerk_, 7, ""), "已停用登入帳號 ming");
  EXPECT_EQ(account_of(7), "ming|viewer|0|1|");
  EXPECT_EQ(sessions_of(id), 0);
  EXPECT_EQ(last_audit(), "person_login_disable user_no=7;login=ming ok");

  // Saving the name again for an active person enables the login without ending anything.
  EXPECT_EQ(save(clerk_, 7, "ming"), "已重新啟用 ming");
  EXPECT_EQ(account_of(7), "ming|viewer|1|1|");
}

TEST_F(PersonLogins, RefusalsOfTheSave) {
  EXPECT_EQ(save(clerk_, 9, "departed"), "已離職人員不能建立登入帳號");
  EXPECT_EQ(save(clerk_, 8, "nobody"), "找不到這位人員，請重新整理");
  EXPECT_EQ(save(clerk_, 7, "bad name!"), "登入帳號須為 1～80 個英數字，可含 . _ - @ +（例如 Email 或員工編號）");
  // The name is lowered before the search for duplicates, so "BOSS" collides with the existing
  // "boss".
  EXPECT_EQ(save(clerk_, 7, "BOSS"), "這個登入帳號已被使用");
  EXPECT_EQ(save(clerk_, 7, ""), "這位人員沒有登入帳號");
  EXPECT_EQ(save(session_of(boss_, {"attendance"}), 7, "ming"), "需要人員權限");
  // Boss is still the one account and the audit is empty, so none of the refusals above stored a
  // login or left an audit entry.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_accounts"), 1);
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit"), 0);

  // A random source that fails leaves nothing behind.
  platform::testing::set_secure_random_failing(true);
  EXPECT_EQ(save(clerk_, 7, "ming"), "無法取得安全亂數");
  platform::testing::set_secure_random_failing(false);
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_accounts"), 1);
}

TEST_F(PersonLogins, ADepartedPersonsLoginMayBeRenamedButStaysDisabled) {
  ASSERT_EQ(save(clerk_, 7, "ming"), "已建立登入帳號 ming +password");
  ASSERT_EQ(save(clerk_, 7, ""), "已停用登入帳號 ming");
  // The person leaves after the login was disabled, because someone already inactive could not
  // have been given a login.
  exec("UPDATE users SET employment_status='inactive' WHERE user_no=7");
  EXPECT_EQ(save(clerk_, 7, "ming.old"), "登入帳號已改為 ming.old；原本的登入已登出");
  EXPECT_EQ(account_of(7), "ming.old|viewer|0|1|");
  // For an active person, saving the same name enables a disabled login again. Here the person has
  // left, so the same step reports no change and the login stays disabled.
  EXPECT_EQ(save(clerk_, 7, "ming.old"), "登入帳號沒有變更");
}

TEST_F(PersonLogins, HoldersOfPeopleManageOnlyLoginsWithoutRights) {
  ASSERT_EQ(save(clerk_, 7, "ming"), "已建立登入帳號 ming +password");
  std::int64_t id = account_id_of(7);
  EXPECT_TRUE(reset_person_login(db(), clerk_, 7));
  // Membership in a group with a permission word is what gives the login rights. The reset just
  // before succeeded for the same clerk and the same person.
  put_in_group(id, "attendance");
  // An empty name asks for disabling, so both ways of changing the login are tried. Both are
  // refused to the clerk, while the admin's reset after the loop goes through.
  for (auto r : {reset_person_login(db(), clerk_, 7), create_person_login(db(), clerk_, 7, "")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "這個帳號有管理權限，只有系統管理者能修改");
  }
  EXPECT_TRUE(reset_person_login(db(), admin_, 7));

  auto status = person_login_status(db(), clerk_, 7);
  ASSERT_TRUE(status) << status.error().message;
  // Comparing parsed JSON makes the order of the keys irrelevant. The clerk may still read the
  // status of a login that the clerk can't manage, and it is still enabled after the refused
  // attempt to disable it.
  EXPECT_EQ(nlohmann::json::parse(*status), nlohmann::json({{"enabled", true},
                                                            {"manageable", false},
                                                            {"must_change_password", true},
                                                            {"ok", true},
                                                            {"username", "ming"}}));
  EXPECT_EQ(nlohmann::json::parse(person_login_status(db(), admin_, 7).value())["manageable"], true);
  // Without a login the name is null, and enabled and must_change_password are left out
  // altogether. It is manageable, since the clerk could create one.
  EXPECT_EQ(person_login_status(db(), clerk_, 9).value(), R"({"manageable":true,"ok":true,"username":null})");
  EXPECT_EQ(person_login_status(db(), clerk_, 8).error().message, "找不到這位人員，請重新整理");
  EXPECT_EQ(person_login_status(db(), session_of(boss_, {"access"}), 7).error().message, "需要人員權限");
}

TEST_F(PersonLogins, ResetGivesANewPasswordEndsSessionsAndLiftsTheLocalLock) {
  EXPECT_EQ(outcome(reset_person_login(db(), clerk_, 7)), "這位人員還沒有登入帳號");
  ASSERT_EQ(save(clerk_, 7, "ming"), "已建立登入帳號 ming +password");
  std::int64_t id = account_id_of(7);
  // Clears the flag that creation set, so the 1 expected after the reset proves that the reset
  // sets it again.
  exec("UPDATE auth_accounts SET must_change_password=0 WHERE id=" + std::to_string(id));
  // Both locks run far into the future, so a row that disappears was removed by the reset and did
  // not merely expire. The reset lifts the lock under "user:ming" and leaves the remote one in
  // place.
  exec(
      "INSERT INTO auth_limits(principal,failures,window_start,blocked_until) VALUES('user:ming',5,0,9999999999),"
      "('remote:user:ming',5,0,9999999999)");
  start_session(id);
  auto reset = reset_person_login(db(), clerk_, 7);
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->msg, "已產生新的一次性密碼；本人登入後必須修改");
  EXPECT_TRUE(verified(*reset->one_time_password,
                              text("SELECT password_hash FROM auth_accounts WHERE id=" + std::to_string(id))));
  EXPECT_EQ(account_of(7), "ming|viewer|1|1|");
  EXPECT_EQ(sessions_of(id), 0);
  EXPECT_EQ(text("SELECT group_concat(principal) FROM auth_limits"), "remote:user:ming");
  EXPECT_EQ(last_audit(), "person_login_reset user_no=7;login=ming ok");

  ASSERT_EQ(save(clerk_, 7, ""), "已停用登入帳號 ming");
  // A reset does not enable a disabled login as a side effect. It is refused until the name has
  // been saved again.
  EXPECT_EQ(outcome(reset_person_login(db(), clerk_, 7)), "帳號已停用，請先重新啟用");
}

TEST_F(PersonLogins, TheLastAdministratorsLoginCannotBeDisabled) {
  // Linking boss to person 7 brings the administrator's own account within reach of the ordinary
  // save by person number. Holding the system word does not lift the rule, and the account must
  // still be enabled after the refusal.
  exec("INSERT INTO auth_account_people(account_id,user_no) VALUES(" + std::to_string(boss_) + ",7)");
  EXPECT_EQ(save(admin_, 7, ""), "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存");
  EXPECT_EQ(one("SELECT enabled FROM auth_accounts WHERE id=" + std::to_string(boss_)), 1);
}

}  // namespace
}  // namespace vorn::auth
