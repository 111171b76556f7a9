#include "controller/identity.h"

namespace vorn::controller {

Result<void> ensure_person_identity(core::Db& db, std::uint32_t user_no) {
  auto pending = TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM pending_clear WHERE user_no=?1 AND state<>'verified')", user_no));
  if (pending.value_or(0) != 0) return fail(std::string(kSlotStillPendingText), SQLITE_CONSTRAINT);
  TRY(db.run("INSERT INTO person_identity(user_no) SELECT ?1 "
             "WHERE NOT EXISTS(SELECT 1 FROM person_identity WHERE user_no=?1 AND retired_at IS NULL)",
             user_no));
  return {};
}

Result<std::optional<std::int64_t>> find_person_id(core::Db& db, std::uint32_t user_no) {
  return db.query_int("SELECT id FROM person_identity WHERE user_no=?1 AND retired_at IS NULL", user_no);
}

}  // namespace vorn::controller
