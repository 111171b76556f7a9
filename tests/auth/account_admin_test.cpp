// Account administration on a real database: the save form, the account kinds, e-mail by group, the person link
// and review scope, batch changes and keep-one-admin.
#include <gtest/gtest.h>

#include "admin_session.h"
#include "auth/account_admin.h"
#include "auth/sessions.h"
#include "auth_db.h"
#include "core/groups.h"
#include "web/form.h"

namespace vorn::auth {
namespace {

using test::session_of;

// Runs account saves, batch changes and form parsing against a real database and compares refusal
// texts and stored rows. Each fixture test starts with one administrator, boss_, who is also the
// caller, plus four people and two groups. Tests fill an AccountSaveRequest, pass it through
// refusal(), then read the accounts, sessions and audit tables back with row(), session_count()
// and last_audit(). Later steps in a test often reuse the same request and the rows saved before
// them, so their order matters.
class AccountAdmin : public test::AuthDb {
 protected:
  void SetUp() override {
    AuthDb::SetUp();
    boss_ = add_account("boss@example.com", "correct-horse-12");
    caller_ = session_of(boss_, {"system"}, "boss@example.com");
    // Person 9 is the only inactive one; the tests use that number wherever a person must be
    // refused for not being employed.
    exec(
        "INSERT INTO users(user_no,name,employment_status) VALUES(7,'王小明','active'),(8,'李大華','active'),"
        "(9,'陳離職','inactive'),(10,'林主任','active')");
    exec("INSERT INTO auth_groups(name) VALUES('clerks'),('timekeepers')");
    // The two groups differ in one point that matters below: 'people' makes an e-mail address
    // compulsory for its members, while 'attendance' does not.
    exec("INSERT INTO auth_group_permissions SELECT id,'people' FROM auth_groups WHERE name='clerks'");
    exec("INSERT INTO auth_group_permissions SELECT id,'attendance' FROM auth_groups WHERE name='timekeepers'");
    clerks_ = one("SELECT id FROM auth_groups WHERE name='clerks'");
    timekeepers_ = one("SELECT id FROM auth_groups WHERE name='timekeepers'");
  }
  // An existing account to edit: saved with an empty password, so no hash is made.
  AccountSaveRequest edit_of(std::int64_t id, const std::string& username, const std::string& role = "general") {
    // The groups stay empty here, and a save replaces the stored membership, so a test that edits
    // boss_ and expects success must set the system group itself.
    AccountSaveRequest r;
    r.id = id;
    r.username = username;
    r.role = role;
    r.enabled = true;
    return r;
  }
  // Folds both outcomes into one string, so a test can compare a single value. An error with any
  // code other than kRefusal fails the test even when its text matches.
  std::string refusal(const AccountSaveRequest& r) {
    auto saved = save_account(db(), caller_, r);
    if (saved) return "saved";
    EXPECT_EQ(saved.error().code, core::kRefusal) << saved.error().message;
    return saved.error().message;
  }
  std::string last_audit() {
    return text("SELECT action||' '||target||' '||outcome FROM auth_audit ORDER BY id DESC LIMIT 1");
  }
  // An account without an address shows as an empty last piece. In SQLite a NULL in any joined
  // column would turn the whole text into NULL.
  std::string row(std::int64_t id) {
    return text(
        "SELECT username||'|'||role||'|'||enabled||'|'||must_change_password||'|'||email FROM auth_accounts "
        "WHERE id=" +
        std::to_string(id));
  }
  std::int64_t session_count(std::int64_t id) {
    return one("SELECT COUNT(*) FROM auth_sessions WHERE account_id=" + std::to_string(id));
  }
  // A failed ASSERT in this helper leaves only the helper; the calling test carries on.
  void start_session(std::int64_t id, const std::string& name) {
    ASSERT_TRUE(create_session(db(), id, name, "viewer", web::SessionKind::local));
  }

  std::int64_t boss_ = 0, clerks_ = 0, timekeepers_ = 0;
  web::WebSession caller_;
};

// An id of 0 is refused, whereas the empty id further down means a new account. 4294967296 is
// 2^32, one past the largest 32-bit number, and must be refused rather than wrap to 0.
TEST(AccountSaveForm, FieldsAreReadAndBadOnesRefusedBeforeAnythingRuns) {
  struct Case {
    const char* form;
    const char* refusal;
  } cases[] = {
      {"id=0", "帳號編號無效"},
      {"id=abc", "帳號編號無效"},
      {"person_user_no=x", "人員編號無效"},
      {"person_user_no=4294967296", "人員編號無效"},
      {"manager_user_nos=1,%202", "主管範圍人員編號無效"},  // pieces are not trimmed
      {"manager_user_nos=1,,2", "主管範圍人員編號無效"},
      {"groups=3,0", "群組編號無效"},
      {"groups=3,x", "群組編號無效"},
  };
  for (const Case& c : cases) {
    auto r = parse_account_save_request(web::parse_form_fields(c.form));
    ASSERT_FALSE(r) << c.form;
    EXPECT_EQ(r.error().message, c.refusal) << c.form;
  }

  // The lists differ in strictness. In a form "+" is a space, so groups reads " 3 ,,3": pieces are
  // trimmed, the empty one is skipped and the duplicate stays, giving {3,3}. The scope lists also
  // drop bad pieces silently, so "1,x, 2" gives {1,2} and -1 disappears from the exclusions.
  auto r = parse_account_save_request(web::parse_form_fields(
      "id=&person_user_no=7&manager_user_nos=8,10&groups=+3+,,3&scope_departments=1,x,+2&scope_exclude=5,-1,+6+"
      "&username=Amy&password=p&current_password=c&role=manager&enabled=true&approver_override=0"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->id);
  EXPECT_EQ(r->person_user_no, 7u);
  EXPECT_EQ(r->manager_user_nos, (std::vector<std::uint32_t>{8, 10}));
  EXPECT_EQ(r->groups, (std::vector<std::int64_t>{3, 3}));
  EXPECT_EQ(r->scope_departments, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(r->scope_exclude, (std::vector<std::uint32_t>{5, 6}));
  EXPECT_FALSE(r->enabled);  // only "1" enables
  EXPECT_FALSE(r->approver_override);
  EXPECT_FALSE(r->email);  // no email key: nothing passed
  auto with_email = parse_account_save_request(web::parse_form_fields("email=&enabled=1&approver_override=4"));
  ASSERT_TRUE(with_email);
  // An empty address differs from an absent key: on an edit the first clears the stored address
  // and the second keeps it.
  EXPECT_EQ(with_email->email, "");
  EXPECT_TRUE(with_email->enabled);
  EXPECT_EQ(with_email->approver_override, 4);

  // Builds the numbers 1 to 10000, exactly the limit, which is accepted; one more is refused.
  std::string many = "manager_user_nos=1";
  for (int i = 2; i <= 10000; ++i) {
    many += ',';
    many += std::to_string(i);
  }
  EXPECT_TRUE(parse_account_save_request(web::parse_form_fields(many)));
  auto too_many = parse_account_save_request(web::parse_form_fields(many + ",10001"));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "主管範圍人數超過上限");
}

// Each row breaks one rule of its account kind. The employee rows with a team or department do
// name a person, so the scope rule answers rather than the one about the missing person. In the
// last manager row person 7 appears in his own team.
TEST_F(AccountAdmin, AccountKindsDecideWhatMayBeAttached) {
  struct Case {
    const char* role;
    std::optional<std::uint32_t> person;
    std::vector<std::uint32_t> team;
    std::vector<std::int64_t> departments;
    const char* outcome;
  } cases[] = {
      {"general", 7, {}, {}, "一般帳號不可綁定員工或主管範圍"},
      {"admin", std::nullopt, {8}, {}, "一般帳號不可綁定員工或主管範圍"},
      {"viewer", std::nullopt, {}, {1}, "一般帳號不可綁定員工或主管範圍"},
      {"employee", 7, {8}, {}, "員工自助帳號不可設定主管範圍"},
      {"employee", 7, {}, {1}, "員工自助帳號不可設定主管範圍"},
      {"employee", std::nullopt, {}, {}, "員工自助帳號請選擇一位在職人員"},
      {"manager", std::nullopt, {8}, {}, "主管帳號請綁定主管本人"},
      {"manager", 7, {8, 7}, {}, "主管不可把自己列入覆核範圍"},
      {"owner", std::nullopt, {}, {}, "帳號類型無效"},
      {"", std::nullopt, {}, {}, "帳號類型無效"},
  };
  std::int64_t amy = add_account("amy", "correct-horse-12", "");
  for (const Case& c : cases) {
    AccountSaveRequest r = edit_of(amy, "amy", c.role);
    r.person_user_no = c.person;
    r.manager_user_nos = c.team;
    r.scope_departments = c.departments;
    EXPECT_EQ(refusal(r), c.outcome) << c.role;
  }
  // A refused save leaves no audit row, and neither does the add_account helper.
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit"), 0);
}

// With no id set this is a creation, where an empty password is refused instead of meaning "keep
// the old one". The name is trimmed and lowercased before storing, and the role "general" is
// stored as viewer.
TEST_F(AccountAdmin, ANewAccountNeedsAValidPasswordAndMustChangeIt) {
  AccountSaveRequest r;
  r.username = " New.Clerk ";
  r.role = "general";
  r.enabled = true;
  r.groups = {timekeepers_};
  EXPECT_EQ(refusal(r), "登入密碼至少 12 個字元，最多 128 bytes");
  r.password = "a-long-password-1";
  ASSERT_EQ(refusal(r), "saved");
  std::int64_t id = one("SELECT id FROM auth_accounts WHERE username='new.clerk'");
  EXPECT_EQ(row(id), "new.clerk|viewer|1|1|");
  EXPECT_EQ(last_audit(), "account_save new.clerk;person=none;departments=0;team=0;exclude=0;groups=timekeepers ok");
  // The same name again, in any case, is taken.
  r.username = "NEW.CLERK";
  EXPECT_EQ(refusal(r), "帳號已存在");
}

// " AMY " normalises to the stored name and so does not count as a rename. The sessions end even
// though this save changes neither the password nor the role.
TEST_F(AccountAdmin, EditingKeepsThePasswordWhenEmptyAndEndsEverySession) {
  std::int64_t amy = add_account("amy", "correct-horse-12", "");
  const std::string hash = text("SELECT password_hash FROM auth_accounts WHERE id=" + std::to_string(amy));
  start_session(amy, "amy");
  AccountSaveRequest r = edit_of(amy, " AMY ");
  ASSERT_EQ(refusal(r), "saved");
  EXPECT_EQ(text("SELECT password_hash FROM auth_accounts WHERE id=" + std::to_string(amy)), hash);
  EXPECT_EQ(session_count(amy), 0);
  // Login names never change.
  r.username = "amelia";
  EXPECT_EQ(refusal(r), "既有登入帳號不可重新命名");
  EXPECT_EQ(refusal(edit_of(999, "ghost")), "選取的帳號已不存在，請重新整理");
}

TEST_F(AccountAdmin, ChangingOnesOwnPasswordNeedsTheCurrentOne) {
  AccountSaveRequest r = edit_of(boss_, "boss@example.com");
  // Without the system group this save would take the last administrator out of it and be refused
  // for that reason instead.
  r.groups = {one("SELECT id FROM auth_groups WHERE builtin='system'")};
  r.password = "another-password-1";
  r.current_password = "wrong-password-12";
  EXPECT_EQ(refusal(r), "修改自己的登入密碼需驗證目前密碼");
  r.current_password = "correct-horse-12";
  ASSERT_EQ(refusal(r), "saved");
  // The owner chose it, so it need not be changed again.
  EXPECT_EQ(row(boss_), "boss@example.com|admin|1|0|boss@example.com");
}

TEST_F(AccountAdmin, AGroupWithAnAdministrativeWordNeedsAnEmail) {
  std::int64_t amy = add_account("amy", "correct-horse-12", "");
  AccountSaveRequest r = edit_of(amy, "amy");
  // The same group twice counts as one, so the answer concerns the e-mail and not the limit of one
  // group, which the two different groups below do hit.
  r.groups = {clerks_, clerks_};
  EXPECT_EQ(refusal(r), "這個群組需要 Email（外網登入驗證碼、忘記密碼都寄到這裡），請填 Email");
  r.email = "not-an-address";
  EXPECT_EQ(refusal(r), "Email 格式不正確");
  r.email = " Amy@Example.COM ";
  ASSERT_EQ(refusal(r), "saved");
  EXPECT_EQ(row(amy), "amy|viewer|1|0|amy@example.com");
  // Without the field an edit keeps the stored address; attendance alone needs none.
  r.email.reset();
  ASSERT_EQ(refusal(r), "saved");
  EXPECT_EQ(row(amy), "amy|viewer|1|0|amy@example.com");
  // Clearing the address passes only because the same save moves the account to timekeepers; the
  // e-mail rule is applied to the new group, not the old one.
  r.email = "";
  r.groups = {timekeepers_};
  ASSERT_EQ(refusal(r), "saved");
  EXPECT_EQ(row(amy), "amy|viewer|1|0|");
  r.groups = {clerks_, timekeepers_};
  EXPECT_EQ(refusal(r), "一個帳號只能屬於一個群組");
  r.groups = {9999};
  EXPECT_EQ(refusal(r), "選取的群組已不存在，請重新整理");
}

TEST_F(AccountAdmin, ALoginNameThatIsAnAddressServesAsTheEmail) {
  // Puts the stored login name in lower case, so that it equals the name sent in the edit below.
  std::int64_t id = add_account("Clerk@Example.com", "correct-horse-12", "");
  exec("UPDATE auth_accounts SET username='clerk@example.com' WHERE id=" + std::to_string(id));
  AccountSaveRequest r = edit_of(id, "clerk@example.com");
  r.groups = {clerks_};
  ASSERT_EQ(refusal(r), "saved");
  EXPECT_EQ(text("SELECT email FROM auth_accounts WHERE id=" + std::to_string(id)), "clerk@example.com");
}

// The steps build on each other: person 7 must already be linked to amy before ben's attempt to
// take the same person can be refused.
TEST_F(AccountAdmin, ThePersonLinkAndTheManagersScope) {
  std::int64_t amy = add_account("amy", "correct-horse-12", "");
  std::int64_t ben = add_account("ben", "correct-horse-12", "");
  AccountSaveRequest r = edit_of(amy, "amy", "employee");
  r.person_user_no = 9;
  EXPECT_EQ(refusal(r), "只能綁定在職人員");
  r.person_user_no = 7;
  ASSERT_EQ(refusal(r), "saved");
  EXPECT_EQ(one("SELECT user_no FROM auth_account_people WHERE account_id=" + std::to_string(amy)), 7);

  AccountSaveRequest m = edit_of(ben, "ben", "manager");
  m.person_user_no = 7;
  EXPECT_EQ(refusal(m), "這位人員已綁定其他登入帳號");
  m.person_user_no = 10;
  // Unlike a repeated group, a repeated person in the team is refused rather than merged.
  m.manager_user_nos = {7, 8, 7};
  EXPECT_EQ(refusal(m), "主管範圍有重複人員");
  m.manager_user_nos = {7, 9};
  EXPECT_EQ(refusal(m), "負責範圍只能包含在職人員");
  m.manager_user_nos = {7, 8};
  m.scope_exclude = {8};
  EXPECT_EQ(refusal(m), "同一位人員不能同時加入與排除");
  m.scope_exclude = {};
  m.scope_departments = {1};
  m.role = "manager";
  EXPECT_EQ(refusal(m), "負責部門請到「人員 → 部門與職務」設定部門主管或共同審核人");
  m.scope_departments = {};
  // An account cannot be its own approver. The administrator's account is accepted in the next
  // step.
  m.approver_override = ben;
  EXPECT_EQ(refusal(m), "指定的審核人帳號不存在、已停用，或就是本人");
  m.approver_override = boss_;
  ASSERT_EQ(refusal(m), "saved");
  EXPECT_EQ(text("SELECT group_concat(user_no||mode) FROM (SELECT * FROM approval_people WHERE account_id=" +
                 std::to_string(ben) + " ORDER BY user_no)"),
            "7include,8include");
  // The override is stored under the person number, 10, not under ben's account id.
  EXPECT_EQ(one("SELECT account_id FROM approval_overrides WHERE user_no=10"), boss_);
  EXPECT_EQ(last_audit(), "account_save ben;person=10;departments=0;team=2;exclude=0;groups= ok");

  // Turning the account into a general one removes the person, the scope and the person's approver.
  AccountSaveRequest g = edit_of(ben, "ben");
  ASSERT_EQ(refusal(g), "saved");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_account_people WHERE account_id=" + std::to_string(ben)), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM approval_people WHERE account_id=" + std::to_string(ben)), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM approval_overrides"), 0);
  // An exclusion alone already counts as a review scope and therefore needs a linked person.
  g.scope_exclude = {8};
  EXPECT_EQ(refusal(g), "負責人員的帳號必須綁定主管本人");
}

// boss_ is the only enabled account with the system permission, so disabling it and moving it to
// another group must both be refused.
TEST_F(AccountAdmin, TheLastAdministratorCannotBeDisabledOrMovedOut) {
  AccountSaveRequest r = edit_of(boss_, "boss@example.com");
  r.groups = {one("SELECT id FROM auth_groups WHERE builtin='system'")};
  r.enabled = false;
  EXPECT_EQ(refusal(r), "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存");
  r.enabled = true;
  r.groups = {clerks_};
  EXPECT_EQ(refusal(r), "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存");
  // The still empty address shows that nothing of the refused save was kept, not even the address
  // taken from the login name.
  EXPECT_EQ(row(boss_), "boss@example.com|admin|1|0|");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_audit"), 0);

  // The same account with a session that holds only "people" is stopped by the permission check,
  // before the rule about the last administrator can answer.
  caller_ = session_of(boss_, {"people"});
  EXPECT_EQ(refusal(edit_of(boss_, "boss@example.com")), "需要管理者權限");
}

// Only pieces that are not whole numbers are dropped, so 1.5 goes while -4 and duplicates stay.
// Whether an account exists is left to the batch handler.
TEST(AccountBatchIds, PiecesAreTrimmedAndNonNumbersSkipped) {
  EXPECT_EQ(parse_batch_ids("1,abc,2"), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(parse_batch_ids(" 3 ,, 3,-4,1.5"), (std::vector<std::int64_t>{3, 3, -4}));
  EXPECT_TRUE(parse_batch_ids("").empty());
}

TEST_F(AccountAdmin, BatchChangesOfGroupsAndTheEnabledFlag) {
  std::int64_t amy = add_account("amy", "correct-horse-12", "");
  std::int64_t ben = add_account("ben", "correct-horse-12", "");
  auto batch = [&](std::string_view action, std::vector<std::int64_t> ids, std::optional<std::int64_t> group) {
    auto r = handle_auth_accounts_batch(db(), caller_, action, ids, group);
    return r ? "ok: " + *r : r.error().message;
  };
  EXPECT_EQ(batch("enable", {}, std::nullopt), "請選擇 1～500 個帳號");
  // The limit counts the ids as sent: 501 copies of one account are too many.
  EXPECT_EQ(batch("enable", std::vector<std::int64_t>(501, amy), std::nullopt), "請選擇 1～500 個帳號");
  EXPECT_EQ(batch("shout", {amy}, std::nullopt), "未知的批次操作");
  EXPECT_EQ(batch("add_group", {amy}, std::nullopt), "請選擇群組");
  EXPECT_EQ(batch("add_group", {amy}, 9999), "群組已不存在，請重新整理");
  // amy is sent twice but named once in the refusal.
  EXPECT_EQ(batch("add_group", {amy, ben, amy}, clerks_),
            "「clerks」需要 Email，這些帳號還沒有 Email，先補上再移：amy、ben");
  // One unknown id refuses the whole batch, and the count below shows that amy was not moved
  // either.
  EXPECT_EQ(batch("add_group", {amy, 9999}, timekeepers_), "選取的帳號已不存在，請重新整理");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_account_groups WHERE account_id=" + std::to_string(amy)), 0);

  EXPECT_EQ(batch("add_group", {amy, ben}, timekeepers_), "ok: 已將 2 個帳號移到「timekeepers」");
  EXPECT_EQ(last_audit(), "account_batch action=add_group;group=timekeepers;accounts=amy,ben ok");
  EXPECT_EQ(batch("remove_group", {ben}, timekeepers_), "ok: 已將 1 個帳號移出「timekeepers」");
  EXPECT_EQ(one("SELECT COUNT(*) FROM auth_account_groups WHERE group_id=" + std::to_string(timekeepers_)), 1);

  start_session(amy, "amy");
  // A group sent with disable is ignored, and the audit row shows it empty.
  EXPECT_EQ(batch("disable", {amy}, clerks_), "ok: 已停用 1 個帳號，其登入已撤銷");
  EXPECT_EQ(session_count(amy), 0);
  EXPECT_EQ(last_audit(), "account_batch action=disable;group=;accounts=amy ok");
  // Enabling must also clear the stored reason; the "-" below stands for NULL.
  exec("UPDATE auth_accounts SET disabled_reason='offboarding' WHERE id=" + std::to_string(amy));
  EXPECT_EQ(batch("enable", {amy}, std::nullopt), "ok: 已啟用 1 個帳號");
  EXPECT_EQ(text("SELECT enabled||COALESCE(disabled_reason,'-') FROM auth_accounts WHERE id=" + std::to_string(amy)),
            "1-");

  start_session(boss_, "boss@example.com");
  // amy was enabled again above, so "1,1" shows that her part of the refused batch was undone too.
  // The administrator's session survives as well.
  EXPECT_EQ(batch("disable", {amy, boss_}, std::nullopt), "至少要保留一位啟用中、具備「系統」權限的帳號；此變更未儲存");
  EXPECT_EQ(text("SELECT group_concat(enabled) FROM auth_accounts WHERE id IN (" + std::to_string(amy) + "," +
                 std::to_string(boss_) + ")"),
            "1,1");
  EXPECT_EQ(session_count(boss_), 1);
}

// amy and boss_ share one address, which is lowercased and listed once. ben has no address stored,
// so his login name serves. cat has an address but is disabled, and dan has one but holds only
// attendance and payroll, so both are left out.
TEST_F(AccountAdmin, NotificationsGoToEnabledAdministrativeAccountsWithAnAddress) {
  std::int64_t amy = add_account("amy", "correct-horse-12", "");
  std::int64_t ben = add_account("ben@example.com", "correct-horse-12", "");
  std::int64_t cat = add_account("cat", "correct-horse-12", "", false);
  std::int64_t dan = add_account("dan", "correct-horse-12", "");
  put_in_group(amy, "people");
  put_in_group(ben, "access");
  put_in_group(cat, "system");
  put_in_group(dan, "attendance,payroll");
  exec("UPDATE auth_accounts SET email='Shared@Example.com' WHERE id IN (" + std::to_string(amy) + "," +
       std::to_string(boss_) + ")");
  exec("UPDATE auth_accounts SET email='dan@example.com' WHERE id=" + std::to_string(dan));
  exec("UPDATE auth_accounts SET email='cat@example.com' WHERE id=" + std::to_string(cat));
  auto list = notify_accounts(db());
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(*list, (std::vector<std::string>{"shared@example.com", "ben@example.com"}));
}

}  // namespace
}  // namespace vorn::auth
