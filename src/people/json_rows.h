#pragma once
// Writing query rows as hand-built JSON, for the read routes whose member order is fixed.
#include <string>

#include "core/db.h"
#include "web/reply.h"

namespace vorn::people {

// The column as a JSON string.
inline std::string json_text(const core::Stmt& s, int col) { return web::json_quoted(s.text(col)); }
// The column as a JSON number, or null.
inline std::string json_int_or_null(const core::Stmt& s, int col) {
  return s.is_null(col) ? "null" : std::to_string(s.int64(col));
}

// Every row of the statement written by row(), joined by commas between brackets.
template <typename Row>
Result<std::string> json_rows(core::Stmt& stmt, Row row) {
  std::string out = "[";
  bool first = true;
  while (TRY(stmt.step())) {
    if (!first) out += ',';
    first = false;
    out += row(stmt);
  }
  return out + "]";
}

}  // namespace vorn::people
