/*
 * Reads, creates, changes and resets the login account linked to a person. Both functions that
 * write open an immediate transaction before reading anything, find the account through
 * person_login_of, check the caller's right, change the rows, write the audit entry and commit
 * last, so a refusal on the way returns before anything is committed. A new password is generated
 * here, stored only as its hash and handed back in plain text through the outcome.
 */
#include "auth/person_login.h"

#include <array>

#include <nlohmann/json.hpp>

#include "auth/password.h"
#include "core/audit.h"
#include "core/groups.h"
#include "core/text.h"
#include "platform/secure_random.h"
#include "web/reply.h"

namespace vorn::auth {

namespace {
// Wraps the message in an Error with the code core::kRefusal. T cannot be deduced from the
// message, so each call names the result type of the function it returns from.
template <typename T>
Result<T> refuse(std::string message) {
  return std::unexpected(Error{std::move(message), core::kRefusal});
}

bool holds(const web::WebSession& s, std::string_view word) { return web::has_permission(s.permissions, word); }
}  // namespace

Result<std::string> one_time_password() {
  std::array<std::uint8_t, kOneTimeLength> bytes{};
  TRY(platform::secure_random_bytes(bytes));
  std::string out;
  // The alphabet has 57 characters, so a byte of 200 gives index 200 - 3*57 = 29, the letter f.
  for (std::uint8_t b : bytes) out += kOneTimeAlphabet[b % kOneTimeAlphabet.size()];
  return out;
}

Result<std::string> person_employment_status(core::Db& db, std::uint32_t user_no) {
  auto status = TRY(db.query_text("SELECT employment_status FROM users WHERE user_no=?1", user_no));
  if (!status) return refuse<std::string>("找不到這位人員，請重新整理");
  return *status;
}

Result<std::optional<PersonLogin>> person_login_of(core::Db& db, std::uint32_t user_no) {
  auto s = TRY(db.prepare(
      "SELECT a.id,a.username,a.enabled FROM auth_accounts a JOIN auth_account_people p ON p.account_id=a.id WHERE "
      "p.user_no=?1"));
  TRY(s.bind(1, user_no));
  // No row is a normal answer, not an error: create_person_login takes it as a person to create a
  // login for, reset_person_login refuses.
  if (!TRY(s.step())) return std::optional<PersonLogin>();
  return std::optional<PersonLogin>(PersonLogin{s.int64(0), s.text(1), s.int64(2) != 0});
}

Result<bool> login_name_taken(core::Db& db, std::string_view name, std::optional<std::int64_t> own_id) {
  // IS NOT also compares with NULL: without own_id each account with that name counts, while with
  // own_id 7 row 7 is left out, so a login can keep its own name. With <> a NULL would match no
  // row and the name would look free.
  auto taken =
      TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM auth_accounts WHERE username=?1 AND id IS NOT ?2)", name, own_id));
  return taken.value_or(0) != 0;
}

// The rights are tested from widest to narrowest, so the target's permissions are read only for a
// caller who holds people but not system.
Result<void> ensure_may_manage_login(core::Db& db, const web::WebSession& caller, std::int64_t account_id) {
  if (holds(caller, "system")) return {};
  if (!holds(caller, "people")) return refuse<void>(kNeedPeopleRight);
  if (!TRY(core::account_permissions(db, account_id)).empty())
    return refuse<void>("這個帳號有管理權限，只有系統管理者能修改");
  return {};
}

Result<std::string> person_login_status(core::Db& db, const web::WebSession& caller, std::uint32_t user_no) {
  if (!holds(caller, "system") && !holds(caller, "people")) return refuse<std::string>(kNeedPeopleRight);
  // Only the check matters here: an unknown person is refused instead of being reported as one
  // without a login.
  TRY(person_employment_status(db, user_no));
  auto login = TRY(person_login_of(db, user_no));
  nlohmann::json doc;
  doc["ok"] = true;
  if (!login) {
    doc["username"] = nullptr;
    // Whoever passed the right check above may also create a login, so there is nothing more to
    // ask.
    doc["manageable"] = true;
  } else {
    doc["username"] = login->username;
    doc["enabled"] = login->enabled;
    doc["must_change_password"] =
        TRY(db.query_int("SELECT must_change_password FROM auth_accounts WHERE id=?1", login->id)).value_or(0) != 0;
    // A refusal becomes false instead of failing the request, so a caller with the word people
    // still sees the login of an administrator but is told that it cannot be changed.
    doc["manageable"] = ensure_may_manage_login(db, caller, login->id).has_value();
  }
  // With the replace handler, bytes that are not valid UTF-8 come out as a replacement character;
  // the default handler would throw.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<PersonLoginOutcome> create_person_login(core::Db& db, const web::WebSession& caller, std::uint32_t user_no,
                                               std::string_view login) {
  // The write lock is taken before the first read, so no other writer can change the link, the
  // name or the person's status between the checks and the update.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  if (!holds(caller, "system") && !holds(caller, "people")) return refuse<PersonLoginOutcome>(kNeedPeopleRight);
  const std::string status = TRY(person_employment_status(db, user_no));
  const auto existing = TRY(person_login_of(db, user_no));
  const std::string wanted(core::trim(login));
  const std::string person = std::to_string(user_no);
  PersonLoginOutcome out;

  // A login of blanks only is trimmed to nothing and so disables as well.
  if (wanted.empty()) {
    if (!existing) return refuse<PersonLoginOutcome>("這位人員沒有登入帳號");
    TRY(ensure_may_manage_login(db, caller, existing->id));
    TRY(db.run("UPDATE auth_accounts SET enabled=0,disabled_reason=NULL WHERE id=?1", existing->id));
    TRY(db.run("DELETE FROM auth_sessions WHERE account_id=?1", existing->id));
    // Must run after the update, so that it judges the accounts as they would be left; its error
    // returns before the commit.
    TRY(core::ensure_system_account_remains(db));
    TRY(core::write_audit(db, caller.id, "person_login_disable", "user_no=" + person + ";login=" + existing->username, "ok"));
    TRY(tx.commit());
    out.msg = "已停用登入帳號 " + existing->username;
    return out;
  }

  if (!existing) {
    if (status == "inactive") return refuse<PersonLoginOutcome>("已離職人員不能建立登入帳號");
    auto checked = check_login_name(wanted);
    if (!checked) return refuse<PersonLoginOutcome>(checked.error().message);
    // From here on the name as check_login_name returned it is used, for the duplicate check as
    // well as for the stored row.
    const std::string name = *checked;
    if (TRY(login_name_taken(db, name, std::nullopt))) return refuse<PersonLoginOutcome>("這個登入帳號已被使用");
    const std::string password = TRY(one_time_password());
    auto hashed = hash_password(password);
    if (!hashed) return refuse<PersonLoginOutcome>(hashed.error().message);
    TRY(
        db.run("INSERT INTO auth_accounts(username,password_hash,role,enabled,must_change_password) "
               "VALUES(?1,?2,'viewer',1,1)",
               name, *hashed));
    // Must be read before the next insert, which would replace the connection's last row id.
    std::int64_t id = db.last_insert_rowid();
    // Tested by hand instead of with TRY, so a failed insert is answered as a person who is
    // already linked. The account row inserted above is then not committed either.
    auto linked = db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", id, user_no);
    if (!linked) return refuse<PersonLoginOutcome>("這位人員已綁定其他登入帳號");
    TRY(core::write_audit(db, caller.id, "person_login_create", "user_no=" + person + ";login=" + name, "ok"));
    TRY(tx.commit());
    out.msg = "已建立登入帳號 " + name;
    // The only way the plain password leaves; the database holds its hash.
    out.one_time_password = password;
    return out;
  }

  TRY(ensure_may_manage_login(db, caller, existing->id));
  auto checked = check_login_name(wanted);
  if (!checked) return refuse<PersonLoginOutcome>(checked.error().message);
  const std::string name = *checked;
  if (TRY(login_name_taken(db, name, existing->id))) return refuse<PersonLoginOutcome>("這個登入帳號已被使用");
  // An active person's login is always enabled again; a departed person's keeps its state.
  const bool reopen = status != "inactive";
  // The same flag steers both columns: when it is true the login is enabled and its
  // disabled_reason cleared, when it is false both keep their values and only the name changes.
  TRY(
      db.run("UPDATE auth_accounts SET username=?1,enabled=CASE WHEN ?2 THEN 1 ELSE enabled END,disabled_reason=CASE "
             "WHEN ?2 THEN NULL ELSE disabled_reason END WHERE id=?3",
             name, reopen, existing->id));
  const bool renamed = name != existing->username;
  // Sessions end only on a rename; enabling again or sending the same name leaves them alone.
  if (renamed) TRY(db.run("DELETE FROM auth_sessions WHERE account_id=?1", existing->id));
  TRY(core::write_audit(db, caller.id, "person_login_update",
                  "user_no=" + person + ";login=" + name + ";was=" + existing->username, "ok"));
  TRY(tx.commit());
  // existing was read before the update, so its enabled flag is the old state. A disabled login of
  // an active person sent with its own name thus reaches the last branch and reports that it was
  // enabled again.
  if (renamed)
    out.msg = "登入帳號已改為 " + name + "；原本的登入已登出";
  else if (existing->enabled || !reopen)
    out.msg = "登入帳號沒有變更";
  else
    out.msg = "已重新啟用 " + name;
  return out;
}

Result<PersonLoginOutcome> reset_person_login(core::Db& db, const web::WebSession& caller, std::uint32_t user_no) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const auto existing = TRY(person_login_of(db, user_no));
  if (!existing) return refuse<PersonLoginOutcome>("這位人員還沒有登入帳號");
  TRY(ensure_may_manage_login(db, caller, existing->id));
  // A reset does not enable the account, so a new password would be of no use for a disabled one.
  if (!existing->enabled) return refuse<PersonLoginOutcome>("帳號已停用，請先重新啟用");
  const std::string password = TRY(one_time_password());
  auto hashed = hash_password(password);
  if (!hashed) return refuse<PersonLoginOutcome>(hashed.error().message);
  TRY(db.run("UPDATE auth_accounts SET password_hash=?1,must_change_password=1 WHERE id=?2", *hashed, existing->id));
  TRY(db.run("DELETE FROM auth_sessions WHERE account_id=?1", existing->id));
  // The principal is the prefix user: followed by the login name, so the name as stored before the
  // reset is the key to clear.
  TRY(db.run("DELETE FROM auth_limits WHERE principal=?1", "user:" + existing->username));
  TRY(core::write_audit(db, caller.id, "person_login_reset",
                  "user_no=" + std::to_string(user_no) + ";login=" + existing->username, "ok"));
  TRY(tx.commit());
  return PersonLoginOutcome{kLoginResetDone, password};
}

}  // namespace vorn::auth
