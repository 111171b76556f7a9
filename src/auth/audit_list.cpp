/*
 * Turns the filter fields of a request into a bounded AuditQuery and answers it with one page of
 * the audit log as JSON. Parsing clamps the page size and the offset; the query then binds to a
 * single SQL statement in which each filter switches itself off when its text is empty. Rows are
 * written straight into the reply string, so each text column has to pass through
 * append_json_string.
 */
#include "auth/audit_list.h"

#include <algorithm>

#include "core/big5.h"
#include "core/parse.h"

namespace vorn::auth {

namespace {
std::optional<std::uint64_t> unsigned_field(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return std::nullopt;
  auto n = core::parse_int<std::uint64_t>(it->second);
  if (!n) return std::nullopt;
  return *n;
}

// Quote, backslash, line feed and carriage return get a backslash; other control characters are \u00XX.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Read as unsigned char, because where char is signed the UTF-8 bytes from 0x80 up would be
  // negative and land in the control-character branch.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}
}  // namespace

AuditQuery parse_audit_query(const web::FormFields& f) {
  AuditQuery q;
  q.q = web::form_text(f, "q");
  q.action = web::form_text(f, "action");
  q.from = web::form_text(f, "from");
  q.to = web::form_text(f, "to");
  // Clamped while still 64 bits wide, so 4294967297 becomes 500 instead of wrapping to 1 in the
  // cast.
  if (auto limit = unsigned_field(f, "limit")) q.limit = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*limit, 1, 500));
  if (auto offset = unsigned_field(f, "offset"))
    q.offset = static_cast<std::uint32_t>(std::min<std::uint64_t>(*offset, 1000000));
  return q;
}

// Support sessions are matched on the negated id, so actor -7 finds support session 7. With to =
// "2024-05-03" the bound is local midnight of 4 May, which takes in the whole of 3 May.
Result<std::string> handle_auth_audit(core::Db& db, const AuditQuery& query) {
  // created_at is UTC; datetime(day,'utc') reads the day as local midnight and gives that instant in UTC.
  auto stmt = TRY(db.prepare(
      "SELECT x.id,COALESCE(x.created_at,''),COALESCE(a.username,'廠商遠端協助：'||h.operator,'系統'),x.action,"
      "x.target,x.outcome FROM auth_audit x LEFT JOIN auth_accounts a ON a.id=x.actor_id"
      " LEFT JOIN auth_support_sessions h ON -h.id=x.actor_id"
      " WHERE (?1='' OR x.action=?1) AND (?2='' OR x.created_at>=datetime(?2,'utc'))"
      " AND (?3='' OR x.created_at<datetime(?3,'+1 day','utc'))"
      " AND (?4='' OR x.action LIKE '%'||?4||'%' OR x.target LIKE '%'||?4||'%'"
      " OR COALESCE(a.username,h.operator,'') LIKE '%'||?4||'%')"
      " ORDER BY x.id DESC LIMIT ?5 OFFSET ?6"));
  TRY(stmt.bind_all(query.action, query.from, query.to, query.q, static_cast<std::int64_t>(query.limit),
                    static_cast<std::int64_t>(query.offset)));
  std::string out = "{\"ok\":true,\"rows\":[";
  bool first = true;
  while (TRY(stmt.step())) {
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + std::to_string(stmt.int64(0));
    const char* names[] = {"created_at", "actor", "action", "target", "outcome"};
    for (int i = 0; i < 5; ++i) {
      out += ",\"";
      out += names[i];
      out += "\":";
      // Rows stored before request paths were decoded may hold bytes that are not UTF-8.
      append_json_string(out, core::utf8_decode_lossy(stmt.text(i + 1)));
    }
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace vorn::auth
