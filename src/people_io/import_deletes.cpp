#include "people_io/import_deletes.h"

#include <fmt/format.h>

namespace vorn::people_io {

Result<std::optional<std::string>> deletion_blocker(core::Db& db, std::uint32_t user_no) {
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM payroll_profiles WHERE user_no=?1) OR "
                       "EXISTS(SELECT 1 FROM payroll_items WHERE user_no=?1)",
                       user_no))
          .value_or(0))
    return std::optional(fmt::format("整列只有用戶位置；#{} 有薪資紀錄，不能刪除", user_no));
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM attendance_person_calendar WHERE user_no=?1)", user_no)).value_or(0))
    return std::optional(fmt::format("整列只有用戶位置；#{} 有個人排班紀錄，不能刪除", user_no));
  return std::optional<std::string>();
}

}  // namespace vorn::people_io
