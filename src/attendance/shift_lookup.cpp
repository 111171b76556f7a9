/*
 * Answers with one query whether either shift table holds the id, and passes a database error on
 * to the caller.
 */
#include "attendance/shift_lookup.h"

namespace vorn::attendance {

Result<bool> shift_exists(core::Db& db, std::int64_t id) {
  auto found = TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM attendance_shifts WHERE id=?1) OR "
      "EXISTS(SELECT 1 FROM attendance_wb_versions WHERE id=?1 AND kind='shift')",
      id));
  return found.value_or(0) != 0;
}

}  // namespace vorn::attendance
