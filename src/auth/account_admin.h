#pragma once
// Login accounts as administrators manage them: create and edit one account (its kind, group, linked person,
// a manager's review scope and the approver of the person's own requests), batch changes of group membership
// and of the enabled flag, and the addresses that receive notifications. An account belongs to at most one
// group, which gives all its rights; the stored role is derived from the group, never taken from the request.
// Every change runs in one BEGIN IMMEDIATE transaction that ends with the keep-one-administrator guard and one
// audit row, so a refusal leaves nothing behind.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "web/form.h"
#include "web/session.h"

namespace vorn::auth {

inline constexpr const char* kAccountCreated = "帳號已建立";
inline constexpr const char* kAccountSaved = "帳號已儲存；既有登入已撤銷";
inline constexpr std::size_t kMaxManagerScope = 10000;
inline constexpr std::size_t kMaxBatchAccounts = 500;

struct AccountSaveRequest {
  std::optional<std::int64_t> id;               // none: a new account
  std::optional<std::uint32_t> person_user_no;  // the linked person
  std::vector<std::uint32_t> manager_user_nos;  // people added to a manager's scope one by one
  std::vector<std::int64_t> groups;
  std::vector<std::int64_t> scope_departments;
  std::vector<std::uint32_t> scope_exclude;  // people taken out of the scope its departments give
  std::string username;
  std::string password;
  std::string current_password;
  std::string role;  // the kind: general (admin, viewer), employee or manager
  bool enabled = false;
  std::optional<std::int64_t> approver_override;
  std::optional<std::string> email;  // none: the field was absent (an edit keeps the stored one)
};

// The fields of POST /api/auth/account/save. Refuses, before anything else runs, a bad id ("帳號編號無效"),
// person ("人員編號無效"), scope number ("主管範圍人員編號無效"; pieces are not trimmed), a scope of more than
// 10000 people ("主管範圍人數超過上限") and a bad group id ("群組編號無效").
Result<AccountSaveRequest> parse_account_save_request(const web::FormFields& fields);

// Creates or edits the account; a refusal carries code kRefusal, a database failure its own code. Every edit
// ends all sessions of the edited account.
Result<void> save_account(core::Db& db, const web::WebSession& session, const AccountSaveRequest& request);

// The ids field of a batch: comma pieces, trimmed, those that are not integers skipped, duplicates kept.
std::vector<std::int64_t> parse_batch_ids(std::string_view text);

// action add_group, remove_group, enable or disable over 1 to 500 accounts; the success message, or a refusal
// (code kRefusal) with nothing changed.
Result<std::string> handle_auth_accounts_batch(core::Db& db, const web::WebSession& session, std::string_view action,
                                               const std::vector<std::int64_t>& ids,
                                               std::optional<std::int64_t> group_id);

// Whether members of the group need an e-mail address: its words include an administrative one.
Result<bool> group_requires_email(core::Db& db, std::int64_t group_id);

// The addresses of the enabled accounts holding an administrative word, in account id order, each once.
Result<std::vector<std::string>> notify_accounts(core::Db& db);

}  // namespace vorn::auth
