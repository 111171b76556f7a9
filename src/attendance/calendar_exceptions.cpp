/*
 * Writes and removes single-date rows of attendance_calendar. Both operations pass check_future
 * before they touch the table, and each rule of their own that fails returns its fixed text from
 * the header.
 */
#include "attendance/calendar_exceptions.h"

#include "attendance/dates.h"
#include "attendance/shift_lookup.h"
#include "core/text.h"

namespace vorn::attendance {

namespace {

// parse_ymd accepts only the zero-padded form, so the text itself compares with today's as dates do.
Result<void> check_future(std::string_view date, std::string_view refusal) {
  TRY(parse_ymd(date));
  // Today itself is refused too: on 2025-03-10 that date fails and 2025-03-11 passes.
  if (date <= today_ymd()) return fail(std::string(refusal));
  return {};
}

}  // namespace

Result<void> save_calendar_exception(core::Db& db, std::string_view date, std::string_view kind,
                                     std::optional<std::int64_t> shift_id, std::string_view name) {
  TRY(check_future(date, kCalendarPastText));
  if (kind != "holiday" && kind != "workday" && kind != "rest" && kind != "shift")
    return fail(std::string(kCalendarKindText));
  if (kind == "shift" && !shift_id) return fail(std::string(kCalendarNoShiftText));
  if (shift_id && !TRY(shift_exists(db, *shift_id))) return fail(std::string(kCalendarShiftMissingText));
  if (core::utf8_char_count(name) > 60) return fail(std::string(kCalendarNameText));
  // The date is the conflict key, and the update replaces all three other columns, so nothing of
  // an earlier exception for that date survives.
  TRY(db.run("INSERT INTO attendance_calendar(date,kind,shift_id,name) VALUES(?1,?2,?3,?4) ON CONFLICT(date) DO "
             "UPDATE SET kind=excluded.kind,shift_id=excluded.shift_id,name=excluded.name",
             date, kind, shift_id, core::trim(name)));
  return {};
}

Result<void> delete_calendar_exception(core::Db& db, std::string_view date) {
  TRY(check_future(date, kCalendarDeletePastText));
  // The number of deleted rows doubles as the existence test, which saves a separate query.
  if (TRY(db.run("DELETE FROM attendance_calendar WHERE date=?1", date)) == 0)
    return fail(std::string(kCalendarNotFoundText));
  return {};
}

}  // namespace vorn::attendance
