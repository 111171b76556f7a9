#pragma once
// Payroll items suggested from a closed attendance month: overtime pay for approved overtime and deductions for
// approved sick, menstrual and personal leave, on the statutory basic rules only (an hourly rate of a monthly
// wage ÷ 240, overtime factors 4/3, 5/3 and 8/3, sick leave half paid up to 30 days a year, personal leave
// unpaid). Nothing of a suggestion is stored: every read recomputes it from the month's valid close (its digest
// re-checked), the approved leave, the pay profiles in force and the items already stored. The import stores the
// chosen suggestions as ordinary items of the month with the amounts it recomputes, never an amount it was sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::payroll {

inline constexpr std::string_view kAttendanceDisclaimer =
    "以下加班費與請假扣款僅依勞基法基本基準（月薪÷240）試算，僅供試算參考；寫入後仍可依公司實際辦法修改或刪除。";

struct AttendanceSuggestion {
  std::int64_t user_no = 0;
  std::string name;
  std::string kind;  // "earning" or "deduction"
  std::string label;
  std::int64_t amount = 0;
  double hours = 0;  // rounded to two decimals
  std::string note;
  bool already_imported = false;
};

struct AttendanceSuggestions {
  std::string month;
  std::int64_t close_version = 0;
  std::vector<AttendanceSuggestion> suggestions;
};

// The month's suggestions, people in ascending number and at most four labels each; reads only.
Result<AttendanceSuggestions> compute_attendance_suggestions(core::Db& db, std::string_view month);
// GET /api/payroll/attendance-import: {"close_version","disclaimer","month","ok","suggestions"}.
Result<std::string> suggest_attendance_items(core::Db& db, std::string_view month);
// POST /api/payroll/attendance-import, inside the caller's immediate transaction: items is a JSON array of
// {user_no, label}; every item must match a current suggestion, and one already stored (or named twice) is
// skipped. Inserts the items and one audit row; gives {"inserted","msg","ok","skipped"}.
Result<std::string> import_attendance_items(core::Db& db, std::string_view month, std::string_view items,
                                            std::int64_t actor_id);

}  // namespace vorn::payroll
