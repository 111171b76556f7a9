/*
 * Turns account forms into checked changes across several tables, and works out which groups need
 * an address and which accounts are notified. A save passes from the parser, which checks numbers
 * and list size, to save_account, which settles what it can from the request alone, then opens a
 * write transaction and checks the rest against stored rows while it writes. The batch does the
 * same over a list of ids. Refusals may follow writes because an early return leaves the
 * transaction uncommitted. Group membership is written before the role sync and the guard, so both
 * run on the resulting rows.
 */
#include "auth/account_admin.h"

#include <algorithm>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "attendance/approval_routing.h"
#include "auth/group_admin.h"
#include "auth/password.h"
#include "core/audit.h"
#include "core/email.h"
#include "core/groups.h"
#include "core/parse.h"
#include "core/text.h"
#include "web/permissions.h"

namespace vorn::auth {

namespace {
// The kind is worked out from the requested role and decides which fields the request may carry.
// It is not stored: after the first checks only general against the other two matters, because
// just the latter get an approver for their person.
enum class AccountKind { general, employee, manager };

Result<void> refuse(std::string message) { return fail(std::move(message), core::kRefusal); }

// SQLite keeps the primary result code in the low byte of an extended one, so the mask catches
// every constraint variant: a unique violation is 2067 = 8 * 256 + 19, and 2067 & 0xff gives 19,
// SQLITE_CONSTRAINT.
bool is_constraint_failure(const Error& e) { return (e.code & 0xff) == SQLITE_CONSTRAINT; }

// A JSON array text of the numbers, for the IN (SELECT value FROM json_each(?)) checks that read a whole list in
// one statement.
template <typename T>
std::string json_list(const T& values) {
  // Starting from an explicit array makes an empty list dump as [] and not as null; {3, 7} becomes
  // [3,7].
  nlohmann::json list = nlohmann::json::array();
  for (auto v : values) list.push_back(v);
  return list.dump();
}

// Whether every listed person exists and is active, in one query.
Result<bool> all_active(core::Db& db, const std::set<std::uint32_t>& people) {
  // An empty list holds nobody who could be inactive, so it passes without a query.
  if (people.empty()) return true;
  auto n =
      TRY(db.query_int("SELECT COUNT(*) FROM users WHERE employment_status='active' AND user_no IN (SELECT "
                       "value FROM json_each(?1))",
                       json_list(people)));
  // The set holds each number once, so the count matches its size only when nobody is missing or
  // inactive: for {4, 9} with 9 inactive the count is 1 against 2, which gives false.
  return static_cast<std::size_t>(n.value_or(0)) == people.size();
}

Result<bool> person_active(core::Db& db, std::uint32_t user_no) {
  auto n =
      TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND employment_status='active')", user_no));
  return n.value_or(0) != 0;
}

// The columns that edits and batches compare with or fall back on: the name for the rename check,
// the hash to keep or verify, and the address.
struct StoredAccount {
  std::string username, password_hash, email;
};

// The stored row of an account; none when it does not exist.
Result<std::optional<StoredAccount>> stored_account(core::Db& db, std::int64_t id) {
  auto s = TRY(db.prepare("SELECT username,password_hash,email FROM auth_accounts WHERE id=?1"));
  TRY(s.bind(1, id));
  if (!TRY(s.step())) return std::optional<StoredAccount>();
  return std::optional<StoredAccount>(StoredAccount{s.text(0), s.text(1), s.text(2)});
}

// The stored rows of the listed accounts by id, in one query; an id without a row is absent.
Result<std::map<std::int64_t, StoredAccount>> stored_accounts(core::Db& db, const std::vector<std::int64_t>& ids) {
  // The ids travel as one bound JSON text, so the statement stays the same for one id or hundreds,
  // and an id listed twice still matches its row once.
  auto s = TRY(db.prepare("SELECT id,username,password_hash,email FROM auth_accounts WHERE id IN (SELECT value FROM "
                          "json_each(?1))"));
  TRY(s.bind(1, json_list(ids)));
  std::map<std::int64_t, StoredAccount> out;
  while (TRY(s.step())) out.emplace(s.int64(0), StoredAccount{s.text(1), s.text(2), s.text(3)});
  return out;
}
}  // namespace

Result<AccountSaveRequest> parse_account_save_request(const web::FormFields& fields) {
  AccountSaveRequest r;
  // An empty id field means a new account, so a present but unusable number must be refused;
  // ignoring it would turn an edit into a creation.
  if (std::string id = web::form_text(fields, "id"); !id.empty()) {
    auto n = core::parse_int<std::int64_t>(id);
    if (!n || *n < 1) return fail("帳號編號無效");
    r.id = *n;
  }
  if (std::string person = web::form_text(fields, "person_user_no"); !person.empty()) {
    auto n = core::parse_int<std::uint32_t>(person);
    if (!n) return fail("人員編號無效");
    r.person_user_no = *n;
  }
  if (std::string team = web::form_text(fields, "manager_user_nos"); !team.empty()) {
    for (std::string_view piece : core::split(team, ',')) {
      auto n = core::parse_int<std::uint32_t>(piece);
      if (!n) return fail("主管範圍人員編號無效");
      r.manager_user_nos.push_back(*n);
    }
    // The limit counts the pieces as sent, duplicates included; save_account refuses the
    // duplicates later.
    if (r.manager_user_nos.size() > kMaxManagerScope) return fail("主管範圍人數超過上限");
  }
  for (const std::string& piece : split_trimmed_list(web::form_text(fields, "groups"))) {
    auto n = core::parse_int<std::int64_t>(piece);
    if (!n || *n < 1) return fail("群組編號無效");
    r.groups.push_back(*n);
  }
  // Departments and exclusions skip pieces that are not numbers, unlike the lists above, which
  // refuse the whole form: an exclusion text of "12, x,7" yields 12 and 7.
  r.scope_departments = parse_batch_ids(web::form_text(fields, "scope_departments"));
  // The text is kept in a local because the pieces are string views, which do not own their
  // characters.
  const std::string exclude = web::form_text(fields, "scope_exclude");
  for (std::string_view piece : core::split(exclude, ',')) {
    if (auto n = core::parse_int<std::uint32_t>(core::trim(piece))) r.scope_exclude.push_back(*n);
  }
  r.username = web::form_text(fields, "username");
  r.password = web::form_text(fields, "password");
  r.current_password = web::form_text(fields, "current_password");
  r.role = web::form_text(fields, "role");
  // Only the exact text "1" enables the account; an absent field or another value saves it as
  // disabled.
  r.enabled = web::form_text(fields, "enabled") == "1";
  // Anything but a positive number leaves the approver unset instead of refusing the form.
  web::PositiveId approver = web::form_positive_id(fields, "approver_override");
  if (auto* n = std::get_if<std::int64_t>(&approver)) r.approver_override = *n;
  // Presence is what counts here: an empty field is passed on as an empty address, while an absent
  // one lets an edit keep the stored address.
  if (auto it = fields.find("email"); it != fields.end()) r.email = it->second;
  return r;
}

Result<void> save_account(core::Db& db, const web::WebSession& session, const AccountSaveRequest& request) {
  if (!web::has_system_right(session)) return refuse(kNeedAdministrator);
  auto checked_name = check_login_name(request.username);
  if (!checked_name) return refuse(checked_name.error().message);
  const std::string name = *checked_name;
  const bool editing = request.id.has_value();
  const auto& person = request.person_user_no;
  const auto& team = request.manager_user_nos;

  // Each kind is refused for fields it cannot use, before the database is touched. General
  // accounts take neither person nor scope, employees need a person and take no scope, and
  // managers need a person who is not in their own list.
  AccountKind kind;
  if (request.role == "general" || request.role == "admin" || request.role == "viewer") {
    if (person || !team.empty() || !request.scope_departments.empty()) return refuse("一般帳號不可綁定員工或主管範圍");
    kind = AccountKind::general;
  } else if (request.role == "employee") {
    if (!request.scope_departments.empty() || !team.empty()) return refuse("員工自助帳號不可設定主管範圍");
    if (!person) return refuse("員工自助帳號請選擇一位在職人員");
    kind = AccountKind::employee;
  } else if (request.role == "manager") {
    if (!person) return refuse("主管帳號請綁定主管本人");
    if (std::find(team.begin(), team.end(), *person) != team.end()) return refuse("主管不可把自己列入覆核範圍");
    kind = AccountKind::manager;
  } else {
    return refuse("帳號類型無效");
  }

  // The set folds repeats before the limit is applied, so groups 5,5 count as one and pass, while
  // 5,6 are refused.
  std::set<std::int64_t> groups(request.groups.begin(), request.groups.end());
  if (groups.size() > 1) return refuse("一個帳號只能屬於一個群組");
  std::optional<std::int64_t> group;
  if (!groups.empty()) group = *groups.begin();

  std::optional<std::string> new_hash;
  // Only an edit with an empty password skips hashing and keeps the stored hash; a new account
  // always goes through hash_password, even with an empty text. Hashing before the transaction
  // keeps that work out of the time the write lock is held.
  if (!(editing && request.password.empty())) {
    auto hashed = hash_password(request.password);
    if (!hashed) return refuse(hashed.error().message);
    new_hash = *hashed;
  }

  // An immediate transaction takes SQLite's write lock at once, so the account, group and person
  // rows read below cannot be changed by another connection before the commit.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::optional<StoredAccount> stored;
  // A missing row is not refused yet; stored stays empty until the editing branch below, so code
  // in between has to test it before use.
  if (editing) stored = TRY(stored_account(db, *request.id));
  std::string group_name;
  bool needs_email = false;
  if (group) {
    auto found = TRY(db.query_text("SELECT name FROM auth_groups WHERE id=?1", *group));
    if (!found) return refuse("選取的群組已不存在，請重新整理");
    group_name = *found;
    needs_email = TRY(group_requires_email(db, *group));
  }

  // An address in the request wins even when it is empty, and the stored one is used only if the
  // field was absent. The login name then serves as a fallback, so an account whose name is itself
  // an address can satisfy a group that needs one.
  std::string email;
  if (request.email) {
    auto normalized = core::normalize_email(*request.email);
    if (!normalized) return refuse(normalized.error().message);
    email = *normalized;
  } else if (stored) {
    email = stored->email;
  }
  email = core::first_valid_email(email, name).value_or("");
  if (needs_email && email.empty())
    return refuse("這個群組需要 Email（外網登入驗證碼、忘記密碼都寄到這裡），請填 Email");

  if (person && !TRY(person_active(db, *person))) return refuse("只能綁定在職人員");
  const std::set<std::uint32_t> included(team.begin(), team.end());
  // Repeated people are refused here, not folded as groups are: 5,5 gives a set of one against a
  // list of two.
  if (included.size() != team.size()) return refuse("主管範圍有重複人員");

  std::int64_t account_id;
  if (editing) {
    account_id = *request.id;
    if (!stored) return refuse("選取的帳號已不存在，請重新整理");
    const std::string& stored_hash = stored->password_hash;
    // The stored name is normalized before the comparison, so a difference that normalization
    // removes does not count as a rename. The update leaves the username column alone.
    if (normalize_login_name(stored->username) != name) return refuse("既有登入帳號不可重新命名");
    const bool own = session.id == account_id;
    // The current password is demanded only when callers replace their own; an administrator
    // setting someone else's password, or an own edit without a new one, skips the check.
    if (own && new_hash && !TRY(verify_password(request.current_password, stored_hash)))
      return refuse("修改自己的登入密碼需驗證目前密碼");
    // A password set by someone else forces a change at the next opportunity, while an own change
    // leaves that flag as it was. Saving also clears any stored reason for being disabled.
    TRY(
        db.run("UPDATE auth_accounts SET enabled=?1,disabled_reason=NULL,password_hash=?2,must_change_password=CASE "
               "WHEN ?3 THEN 1 ELSE must_change_password END,email=?5 WHERE id=?4",
               request.enabled, new_hash.value_or(stored_hash), new_hash.has_value() && !own, account_id, email));
    TRY(db.run("DELETE FROM auth_sessions WHERE account_id=?1", account_id));
  } else {
    // The role written here is a starting value that the role sync below runs over once the group
    // is stored. The result is examined by hand, not with TRY, so that a constraint failure can
    // become a readable refusal.
    auto inserted = db.run(
        "INSERT INTO auth_accounts(username,password_hash,role,enabled,must_change_password,email) "
        "VALUES(?1,?2,'viewer',?3,1,?4)",
        name, *new_hash, request.enabled, email);
    if (!inserted) {
      if (is_constraint_failure(inserted.error())) return refuse("帳號已存在");
      return std::unexpected(inserted.error());
    }
    // The row id must be read before the inserts below, since each of them can replace the
    // connection's last inserted id.
    account_id = db.last_insert_rowid();
  }

  // The earlier person is read before the link is deleted, because the approver step further down
  // needs to know who lost the account.
  auto previous = TRY(db.query_int("SELECT user_no FROM auth_account_people WHERE account_id=?1", account_id));
  TRY(db.run("DELETE FROM auth_account_people WHERE account_id=?1", account_id));
  if (person) {
    auto linked = db.run("INSERT INTO auth_account_people(account_id,user_no) VALUES(?1,?2)", account_id, *person);
    if (!linked) {
      if (is_constraint_failure(linked.error())) return refuse("這位人員已綁定其他登入帳號");
      return std::unexpected(linked.error());
    }
  }

  // Only a manager request can still carry departments at this point, as the other kinds were
  // refused above. Department scope comes from the department's own manager and approvers, not
  // from this form.
  if (!request.scope_departments.empty()) return refuse("負責部門請到「人員 → 部門與職務」設定部門主管或共同審核人");
  const std::set<std::uint32_t> excluded(request.scope_exclude.begin(), request.scope_exclude.end());
  // People to include were already refused for a general account, so in practice this catches
  // exclusions.
  if (kind == AccountKind::general && (!included.empty() || !excluded.empty()))
    return refuse("負責人員的帳號必須綁定主管本人");
  for (std::uint32_t u : included) {
    if (excluded.contains(u)) return refuse("同一位人員不能同時加入與排除");
  }
  if (!TRY(all_active(db, included)) || !TRY(all_active(db, excluded))) return refuse("負責範圍只能包含在職人員");
  // The scope is replaced as a whole: old rows go first, then both lists are written with their
  // mode, so a person left out of the request drops out of the scope.
  TRY(db.run("DELETE FROM approval_people WHERE account_id=?1", account_id));
  for (std::uint32_t u : included) {
    TRY(db.run("INSERT OR IGNORE INTO approval_people(account_id,user_no,mode) VALUES(?1,?2,?3)", account_id, u,
               "include"));
  }
  for (std::uint32_t u : excluded) {
    TRY(db.run("INSERT OR IGNORE INTO approval_people(account_id,user_no,mode) VALUES(?1,?2,?3)", account_id, u,
               "exclude"));
  }

  // An empty optional differs from any number, so this covers both unlinking and switching: going
  // from person 12 to 15 or to none calls the routing for 12 without an approver, while keeping 12
  // skips it.
  if (previous && (person != static_cast<std::uint32_t>(*previous) || kind == AccountKind::general))
    TRY(attendance::save_approval_override(db, static_cast<std::uint32_t>(*previous)));
  if (kind != AccountKind::general) {
    if (request.approver_override) {
      // The approver must be an enabled account other than the one being saved. For a new account
      // this relies on account_id having been set by the insert above.
      bool usable = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM auth_accounts WHERE id=?1 AND enabled=1 AND "
                                     "id<>?2)",
                                     *request.approver_override, account_id))
                        .value_or(0);
      if (!usable) return refuse("指定的審核人帳號不存在、已停用，或就是本人");
      // The override belongs to the person, not to the account.
      TRY(db.run("INSERT OR REPLACE INTO approval_overrides(user_no,account_id) VALUES(?1,?2)", *person,
                 *request.approver_override));
    } else {
      TRY(attendance::save_approval_override(db, *person));
    }
  }

  // Deleting first keeps the membership to one group at most, and a request without a group leaves
  // the account with none.
  TRY(db.run("DELETE FROM auth_account_groups WHERE account_id=?1", account_id));
  if (group) TRY(db.run("INSERT INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", account_id, *group));
  TRY(core::sync_account_roles(db));
  TRY(core::ensure_system_account_remains(db));
  // Departments are always written as 0 because a request with departments was refused above. A
  // manager with three people and one exclusion gives
  // "name;person=12;departments=0;team=3;exclude=1;groups=...".
  std::string target = name + ";person=" + (person ? std::to_string(*person) : std::string("none")) +
                       ";departments=0;team=" + std::to_string(included.size()) +
                       ";exclude=" + std::to_string(excluded.size()) + ";groups=" + group_name;
  TRY(core::write_audit(db, session.id, "account_save", target, "ok"));
  return tx.commit();
}

std::vector<std::int64_t> parse_batch_ids(std::string_view text) {
  std::vector<std::int64_t> ids;
  for (std::string_view piece : core::split(text, ',')) {
    // There is no range check, so zero or a negative number stays in the list.
    if (auto n = core::parse_int<std::int64_t>(core::trim(piece))) ids.push_back(*n);
  }
  return ids;
}

Result<std::string> handle_auth_accounts_batch(core::Db& db, const web::WebSession& session, std::string_view action,
                                               const std::vector<std::int64_t>& ids,
                                               std::optional<std::int64_t> group_id) {
  if (!web::has_system_right(session)) return fail(kNeedAdministrator, core::kRefusal);
  // The limit applies to the list as sent, repeats included.
  if (ids.empty() || ids.size() > kMaxBatchAccounts) return fail("請選擇 1～500 個帳號", core::kRefusal);
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const std::map<std::int64_t, StoredAccount> accounts = TRY(stored_accounts(db, ids));
  const bool add = action == "add_group", remove = action == "remove_group";
  const bool enable = action == "enable", disable = action == "disable";
  std::string group_name;
  if (add || remove) {
    if (!group_id) return fail("請選擇群組", core::kRefusal);
    auto found = TRY(db.query_text("SELECT name FROM auth_groups WHERE id=?1", *group_id));
    if (!found) return fail(kGroupGone, core::kRefusal);
    group_name = *found;
    if (add && TRY(group_requires_email(db, *group_id))) {
      std::vector<std::string> lacking;
      for (std::int64_t id : ids) {
        auto account = accounts.find(id);
        // An id without a row is passed over here because the loop below refuses the whole batch
        // for it.
        if (account == accounts.end() || core::first_valid_email(account->second.email, account->second.username)) continue;
        const std::string& username = account->second.username;
        // The same id can be listed twice, so each name is added to the message only once.
        if (std::find(lacking.begin(), lacking.end(), username) == lacking.end()) lacking.push_back(username);
      }
      if (!lacking.empty()) {
        std::string message = "「" + group_name + "」需要 Email，這些帳號還沒有 Email，先補上再移：";
        for (std::size_t i = 0; i < lacking.size(); ++i) message += (i ? "、" : "") + lacking[i];
        return fail(message, core::kRefusal);
      }
    }
  } else if (!enable && !disable) {
    return fail("未知的批次操作", core::kRefusal);
  }

  std::string usernames;
  for (std::int64_t id : ids) {
    auto account = accounts.find(id);
    // Accounts before this one may already have been changed; returning without a commit drops
    // those changes too.
    if (account == accounts.end()) return fail("選取的帳號已不存在，請重新整理", core::kRefusal);
    if (add) {
      // Adding is a move: every earlier membership is deleted, which keeps the account in one
      // group.
      TRY(db.run("DELETE FROM auth_account_groups WHERE account_id=?1", id));
      TRY(db.run("INSERT OR IGNORE INTO auth_account_groups(account_id,group_id) VALUES(?1,?2)", id, *group_id));
    } else if (remove) {
      // Removal touches only the named group, so an account that belongs to another one keeps it.
      TRY(db.run("DELETE FROM auth_account_groups WHERE account_id=?1 AND group_id=?2", id, *group_id));
    } else {
      TRY(db.run("UPDATE auth_accounts SET enabled=?1,disabled_reason=NULL WHERE id=?2", enable, id));
      // Sessions end only on disabling; enabling and group changes leave them in place.
      if (disable) TRY(db.run("DELETE FROM auth_sessions WHERE account_id=?1", id));
    }
    if (!usernames.empty()) usernames += ',';
    usernames += account->second.username;
  }
  TRY(core::sync_account_roles(db));
  TRY(core::ensure_system_account_remains(db));
  TRY(core::write_audit(db, session.id, "account_batch",
                  "action=" + std::string(action) + ";group=" + group_name + ";accounts=" + usernames, "ok"));
  TRY(tx.commit());
  // The number reported is the length of the list, so a repeated id counts each time.
  const std::string n = std::to_string(ids.size());
  if (add) return "已將 " + n + " 個帳號移到「" + group_name + "」";
  if (remove) return "已將 " + n + " 個帳號移出「" + group_name + "」";
  if (disable) return "已停用 " + n + " 個帳號，其登入已撤銷";
  return "已啟用 " + n + " 個帳號";
}

Result<bool> group_requires_email(core::Db& db, std::int64_t group_id) {
  // The same test on words selects the recipients in notify_accounts, so the accounts a group
  // change obliges to have an address are the kind that gets notified.
  return web::has_admin_domain(TRY(core::group_words(db, group_id)));
}

Result<std::vector<std::string>> notify_accounts(core::Db& db) {
  auto s = TRY(db.prepare(
      "SELECT a.email,a.username,COALESCE((SELECT GROUP_CONCAT(DISTINCT gp.permission) FROM auth_account_groups ag "
      "JOIN auth_group_permissions gp ON gp.group_id=ag.group_id WHERE ag.account_id=a.id),'') FROM auth_accounts a "
      "WHERE a.enabled=1 ORDER BY a.id"));
  std::vector<std::string> out;
  // Each row carries its words as one comma text, empty for an account without a group, which then
  // fails the administrative test. The linear search keeps the first occurrence, so the order by
  // id survives when two accounts share an address.
  while (TRY(s.step())) {
    std::vector<std::string> words;
    const std::string list = s.text(2);
    for (std::string_view w : core::split(list, ',')) words.emplace_back(w);
    if (!web::has_admin_domain(words)) continue;
    auto address = core::first_valid_email(s.text(0), s.text(1));
    if (address && std::find(out.begin(), out.end(), *address) == out.end()) out.push_back(*address);
  }
  return out;
}

}  // namespace vorn::auth
