#pragma once
// The read routes of a day's attendance and of the weekly roster's schedules: the day board, the employee's own
// line of it, what a roster yields day by day, and one person's month under the roster model. Each runs on the
// request's connection and writes nothing.
#include <string>

#include "core/db.h"
#include "web/form.h"
#include "web/router.h"

namespace vorn::attendance {

// GET /api/attendance/day: date (absent: the current work date), q, filter ("all"), page (1). 200 in every case;
// a failure is {"ok":false,"msg":…,"rows":[]}.
Result<std::optional<web::HttpReply>> handle_attendance_day(web::RouteCall& call);
// GET /api/attendance/self: date. 403 for an account without a linked person, 400 for a person not active and
// every other failure.
Result<std::optional<web::HttpReply>> handle_attendance_self(web::RouteCall& call);
// GET /api/attendance/roster-preview: roster_id, from (today), days (14; 1 to 62). 200 in every case.
Result<std::optional<web::HttpReply>> handle_roster_preview(web::RouteCall& call);
// GET /api/attendance/person-schedule/month: user_no, month. 200 in every case.
Result<std::optional<web::HttpReply>> handle_person_schedule_month(web::RouteCall& call);

// The routes' default date: current_work_date, or today's local date when it cannot be formed. Never fails.
std::string default_work_date(core::Db& db);

// The replies of the two roster reads, from the query fields.
Result<std::string> roster_preview(core::Db& db, const web::FormFields& f);
Result<std::string> person_schedule_month(core::Db& db, const web::FormFields& f);

}  // namespace vorn::attendance
