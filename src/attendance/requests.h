#pragma once
// The three attendance requests as they are filed: leave over a date range (spread into one attendance_leave_days
// row per date with the share of a working day it costs and the minutes it covers), overtime for one work day,
// and a punch correction. Each creation runs in one BEGIN IMMEDIATE transaction of its own on the caller's
// connection, from the first check to the commit, and stores the request pending at stage 1 with its audit row,
// or nothing. The route sends the submit notice after the commit.
#include <cstdint>
#include <optional>
#include <string>

#include "core/db.h"
#include "web/form.h"

namespace vorn::attendance {

// Who files: the account, and the person linked to it (such an account files only for that person).
struct RequestCaller {
  std::int64_t account_id = 0;
  std::optional<std::uint32_t> person;
};

// A notice to send after the commit (dispatch_attendance_notice).
struct RequestNotice {
  std::string event;
  std::string title;
  std::string message;
};

// A stored request: the reply for the user and the submit notice.
struct CreatedRequest {
  std::int64_t id = 0;
  std::string reply_json;
  RequestNotice notice;
};

// Form fields user_no, start_date, end_date, leave_type, reason, duration_kind (full_day when absent), part,
// start_time, end_time. A refusal is the user's message.
Result<CreatedRequest> create_leave_request(core::Db& db, const RequestCaller& caller, const web::FormFields& f);
// Form fields user_no, work_date, start_time, end_time, reason; the reply carries the overtime limits' figures.
Result<CreatedRequest> create_overtime_request(core::Db& db, const RequestCaller& caller, const web::FormFields& f);
// Form fields user_no, work_date, punch_date, punch_time, kind ("in"/"out"), reason.
Result<CreatedRequest> create_correction_request(core::Db& db, const RequestCaller& caller,
                                                 const web::FormFields& f);

// The leave-day minutes (attendance_leave_day_minutes): a whole number from 60 to 1440 as stored; a missing row,
// a text that does not read or a number outside that range gives 480.
Result<std::int64_t> load_leave_day_minutes(core::Db& db);

}  // namespace vorn::attendance
