#pragma once
// The company attendance calendar's exceptions (attendance_calendar): single dates on which the weekly schedule
// does not apply. History is never rewritten: only dates strictly after today's local date can be added,
// changed or removed, so every day already evaluated keeps the calendar it was evaluated with.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db.h"

namespace vorn::attendance {

inline constexpr std::string_view kCalendarPastText =
    "已生效或過去的日期不可新增或修改例外，避免改寫考勤歷史；請設定未來日期";
inline constexpr std::string_view kCalendarDeletePastText = "已生效或過去的日期例外不可刪除，避免改寫考勤歷史";
inline constexpr std::string_view kCalendarKindText = "日期類型無效";
inline constexpr std::string_view kCalendarNoShiftText = "指定班別例外時請選擇班別";
inline constexpr std::string_view kCalendarShiftMissingText = "指定班別不存在";
inline constexpr std::string_view kCalendarNameText = "備註最多 60 個字";
inline constexpr std::string_view kCalendarNotFoundText = "找不到這個日期例外";

// Creates or replaces the exception of one date, checked in this order: the date (parse_ymd's text), after
// today, kind one of holiday, workday, rest, shift, a shift id for kind shift, the shift id naming a shift (any
// kind), a name of at most 60 characters before trimming; the name is stored trimmed. Runs in the caller's
// transaction, if any; nothing is written when a check fails.
Result<void> save_calendar_exception(core::Db& db, std::string_view date, std::string_view kind,
                                     std::optional<std::int64_t> shift_id, std::string_view name);

// Removes the exception of one date after today; "找不到這個日期例外" when there is none.
Result<void> delete_calendar_exception(core::Db& db, std::string_view date);

}  // namespace vorn::attendance
