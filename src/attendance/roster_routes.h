#pragma once
// The routes of the weekly roster model's screens: the editing routes of shifts, rosters, assignments, the
// company calendar and the personal calendar, and the schedules overview. Every edit keeps attendance history:
// only dates after today (whole months only before they begin), and shifts and rosters already in effect are
// replaced rather than changed. The edits answer every outcome with 200 and {"ok":...,"msg":...}; only the
// four personal-calendar routes write audit rows of their own (the router's request and result rows stay).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/router.h"

namespace vorn::attendance {

// POST /api/attendance/shift/save: id, name, start, end, break_start, break_end, late_grace, early_grace,
// segments ("HH:MM-HH:MM;..." for 2 to 4 work segments).
Result<std::optional<web::HttpReply>> handle_shift_save(web::RouteCall& call);
// POST /api/attendance/shift/delete: id.
Result<std::optional<web::HttpReply>> handle_shift_delete(web::RouteCall& call);
// POST /api/attendance/roster/save: id, name, work_0..6, holiday_mode_0..6, holiday_0..6.
Result<std::optional<web::HttpReply>> handle_roster_save(web::RouteCall& call);
// POST /api/attendance/assign: roster_id, user_nos, starts_on, ends_on.
Result<std::optional<web::HttpReply>> handle_roster_assign(web::RouteCall& call);
// POST /api/attendance/assignment/delete: id.
Result<std::optional<web::HttpReply>> handle_assignment_delete(web::RouteCall& call);
// POST /api/attendance/calendar/save: shift_id, date, kind, name.
Result<std::optional<web::HttpReply>> handle_calendar_save(web::RouteCall& call);
// POST /api/attendance/calendar/delete: date.
Result<std::optional<web::HttpReply>> handle_calendar_delete(web::RouteCall& call);
// POST /api/attendance/person-schedule/save: date, entries (JSON array of {user_no, kind, shift_id, name}).
Result<std::optional<web::HttpReply>> handle_person_schedule_save(web::RouteCall& call);
// POST /api/attendance/person-schedule/delete: user_no, date.
Result<std::optional<web::HttpReply>> handle_person_schedule_delete(web::RouteCall& call);
// POST /api/attendance/person-schedule/save-month: user_no, month, entries (JSON array of {date, kind,
// shift_id, name}, one per day).
Result<std::optional<web::HttpReply>> handle_person_schedule_save_month(web::RouteCall& call);
// POST /api/attendance/person-schedule/copy-month: user_nos, source_month, target_month.
Result<std::optional<web::HttpReply>> handle_person_schedule_copy_month(web::RouteCall& call);
// The holiday list as its own JSON array text ([{"date":..,"name":..},...] by date). The holidays belong to the
// access rules, a folder above this one: the program's route table hands their reader in.
using HolidayListReader = Result<std::string> (*)(core::Db& db);

// GET /api/attendance/schedules, with the recurring holidays of the reader.
Result<std::optional<web::HttpReply>> handle_schedules(web::RouteCall& call, HolidayListReader holidays);

// The reply of GET /api/attendance/schedules on a connection.
Result<std::string> schedules_overview(core::Db& db, HolidayListReader holiday_list);

// The comma-separated user positions of a form field: empty pieces skipped, every other piece an unsigned
// 32-bit decimal number without blanks (a leading '+' accepted), else "人員編號無效"; order and repeats kept.
Result<std::vector<std::uint32_t>> parse_user_no_list(std::string_view text);

// The whole copy of one month's effective arrangements onto a later month, checked and written in one
// immediate transaction with its audit row; the reply's message. For the route and its benchmark.
Result<std::string> copy_month_schedule(core::Db& db, std::optional<std::int64_t> actor,
                                        std::string_view user_nos, std::string_view source_month,
                                        std::string_view target_month);

}  // namespace vorn::attendance
