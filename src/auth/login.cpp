#include "auth/login.h"

#include "auth/limits.h"
#include "auth/password.h"
#include "core/audit.h"

namespace vorn::auth {

Result<LoginOutcome> handle_login(core::Db& db, std::string_view username, std::string_view password,
                                  std::string_view client_address) {
  std::string name = normalize_login_name(username);
  // Texts no account can have are refused before anything is read, counted or audited.
  if (password.size() > kMaxPasswordBytes || name.size() > kMaxLoginNameBytes) return fail(kWrongCredentials);
  Principals principals = login_principals(name, client_address);
  if (TRY(check_auth_limit(db, principals, 10))) return fail(kLocalLocked);

  struct Row {
    std::int64_t id;
    std::string hash, role;
    bool enabled, must_change;
  };
  std::optional<Row> row;
  {
    auto stmt =
        TRY(db.prepare("SELECT id,password_hash,role,enabled,must_change_password FROM auth_accounts WHERE username=?1"));
    TRY(stmt.bind(1, name));
    if (TRY(stmt.step()))
      row = Row{stmt.int64(0), stmt.text(1), stmt.text(2), stmt.int64(3) != 0, stmt.int64(4) != 0};
  }
  // An unknown name is verified against the dummy hash, so it takes as long as a known one.
  if (!row) (void)TRY(dummy_password_hash());
  // No turn at hashing in time (kHashBusy): nothing was checked, so nothing is counted or audited.
  bool verified = TRY(verify_password(password, row ? std::optional<std::string>(row->hash) : std::nullopt));

  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::deferred));
  if (verified && row && row->enabled) {
    TRY(clear_auth_limits(db, principals));
    NewSession session = TRY(create_session(db, row->id, name, row->role, web::SessionKind::local));
    TRY(core::write_audit(db, row->id, "login", name, "ok"));
    TRY(tx.commit());
    return LoginOutcome{std::move(session), row->must_change};
  }
  TRY(record_local_login_failure(db, principals));
  TRY(core::write_audit(db, std::nullopt, "login", name, "denied"));
  TRY(tx.commit());
  return fail(kWrongCredentials);
}

}  // namespace vorn::auth
