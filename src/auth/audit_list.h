#pragma once
// The audit log as administrators read it: newest first, filtered by action, by day and by a search text, in
// pages of at most 500 rows.
#include <cstdint>
#include <string>

#include "core/db.h"
#include "web/form.h"

namespace vorn::auth {

struct AuditQuery {
  std::string q;       // substring of action, target or actor name; '' = no search
  std::string action;  // exact action word; '' = any
  std::string from;    // first local day "YYYY-MM-DD"; '' = no lower bound
  std::string to;      // last local day, included whole; '' = no upper bound
  std::uint32_t limit = 100;
  std::uint32_t offset = 0;
};

// The query fields q, action, from, to, limit and offset. limit: absent or not an unsigned number 100, 0 read
// as 1, at most 500; offset: absent or not a number 0, at most 1000000.
AuditQuery parse_audit_query(const web::FormFields& fields);

// {"ok":true,"rows":[{"id":N,"created_at":"...","actor":"...","action":"...","target":"...","outcome":"..."},...]}
// written without blanks. created_at is the stored UTC text; the day bounds are local days, converted to UTC
// before they are compared, so a day means the same hours the site's clock shows. The actor is the account's
// current username, the support operator behind "廠商遠端協助：", or "系統".
Result<std::string> handle_auth_audit(core::Db& db, const AuditQuery& query);

}  // namespace vorn::auth
