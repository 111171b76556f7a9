/*
 * Creates the first account and signs it in. The input checks and the password hash come first, so
 * the write lock isn't held while hashing. Inside the transaction the account's row id links the
 * built-in groups, the audit row and the session, and nothing counts until the commit succeeds.
 */
#include "auth/setup.h"

#include "auth/password.h"
#include "core/audit.h"
#include "core/email.h"
#include "core/groups.h"

namespace vorn::auth {

Result<bool> needs_first_admin(core::Db& db) {
  auto none = TRY(db.query_int("SELECT COUNT(*)=0 FROM auth_accounts"));
  // COUNT(*)=0 gives 1 on an empty table; a query without a value also counts as empty.
  return none.value_or(1) != 0;
}

Result<NewSession> handle_auth_setup(core::Db& db, std::string_view username, std::string_view password,
                                     std::string_view email) {
  std::string typed_email = TRY(core::normalize_email(email));
  // A login name that is itself an address stands in for an empty e-mail field.
  if (!core::first_valid_email(typed_email, username)) return fail(kSetupNeedsEmail);
  std::string name = TRY(check_login_name(username));
  std::string stored_email = core::first_valid_email(typed_email, name).value_or("");
  std::string hash = TRY(hash_password(password));

  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // A second set-up that raced the first one ends here.
  if (!TRY(needs_first_admin(db))) return fail(kSetupDone);
  TRY(db.run("INSERT INTO auth_accounts(username,password_hash,role,email) VALUES(?1,?2,'admin',?3)", name, hash,
             stored_email));
  // Read before the next insert, because SQLite's last rowid follows the connection's latest
  // insert.
  std::int64_t id = db.last_insert_rowid();
  TRY(core::ensure_builtin_groups(db, id));
  TRY(core::write_audit(db, id, "setup", name, "ok"));
  NewSession session = TRY(create_session(db, id, name, "admin", web::SessionKind::local));
  TRY(tx.commit());
  return session;
}

}  // namespace vorn::auth
