/*
 * Asks people::deletion_blocker about the person and puts the slot-only wording in front of any
 * reason it returns.
 */
#include "people_io/import_deletes.h"

#include "people/person_deletes.h"

namespace vorn::people_io {

Result<std::optional<std::string>> deletion_blocker(core::Db& db, std::uint32_t user_no) {
  auto blocked = TRY(people::deletion_blocker(db, user_no));
  if (blocked) *blocked = "整列只有用戶位置；" + *blocked;
  return blocked;
}

}  // namespace vorn::people_io
