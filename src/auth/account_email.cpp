/*
 * Lets signed-in users store their own address, and tells whether an account with administrative
 * words still lacks a usable one.
 */
#include "auth/account_email.h"

#include "core/audit.h"
#include "core/email.h"
#include "core/groups.h"
#include "web/permissions.h"

namespace vorn::auth {

Result<std::string> handle_auth_my_email(core::Db& db, const web::WebSession& session, std::string_view email) {
  // Negative ids mark support sessions, which have no account of their own to update.
  if (session.id < 0) return fail(kSupportCannotSetEmail, core::kRefusal);
  auto normalized = core::normalize_email(email);
  if (!normalized) return fail(normalized.error().message, core::kRefusal);
  // Normalization can succeed with an empty result, which is refused here so that users cannot
  // erase their address.
  if (normalized->empty()) return fail(kEmailRequired, core::kRefusal);
  TRY(db.run("UPDATE auth_accounts SET email=?1 WHERE id=?2", *normalized, session.id));
  TRY(core::write_audit(db, session.id, "account_email", session.username + ";self", "ok"));
  return *normalized;
}

Result<bool> account_email_missing(core::Db& db, std::int64_t account_id) {
  if (account_id < 0) return false;
  auto words = TRY(core::account_permissions(db, account_id));
  if (!web::has_admin_domain(words)) return false;
  auto stmt = TRY(db.prepare("SELECT email,username FROM auth_accounts WHERE id=?1"));
  TRY(stmt.bind(1, account_id));
  // Administrative words without an account row count as a missing address.
  if (!TRY(stmt.step())) return true;
  return !core::first_valid_email(stmt.text(0), stmt.text(1)).has_value();
}

}  // namespace vorn::auth
