#include "auth/password_change.h"

#include "auth/password.h"
#include "core/audit.h"

namespace vorn::auth {

Result<NewSession> handle_auth_password_change(core::Db& db, const web::WebSession& session,
                                               std::string_view current_password, std::string_view new_password) {
  std::string hash = TRY(hash_password(new_password));
  auto stored = TRY(db.query_text("SELECT password_hash FROM auth_accounts WHERE id=?1 AND enabled=1", session.id));
  if (!stored) return fail(kNoAccountForChange);
  if (!TRY(verify_password(current_password, stored))) return fail(kCurrentPasswordWrong);
  // The write lock is taken first and the check made again under it, without holding the lock through the slow
  // hash: a deferred read that turned into a write failed as busy whenever a sign-in wrote in between.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  auto again = TRY(db.query_text("SELECT password_hash FROM auth_accounts WHERE id=?1 AND enabled=1", session.id));
  if (!again) return fail(kNoAccountForChange);
  if (*again != *stored) return fail(kCurrentPasswordWrong);
  TRY(db.run("UPDATE auth_accounts SET password_hash=?1,must_change_password=0 WHERE id=?2", hash, session.id));
  TRY(db.run("DELETE FROM auth_sessions WHERE account_id=?1", session.id));
  NewSession fresh = TRY(create_session(db, session.id, session.username, session.role, session.kind));
  TRY(core::write_audit(db, session.id, "password_change", session.username, "ok"));
  TRY(tx.commit());
  return fresh;
}

}  // namespace vorn::auth
