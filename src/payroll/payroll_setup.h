#pragma once
// The month sheet (GET /api/payroll/setup): what the payroll screens need to edit one month. The people employed
// in it, each with the pay settings version that applies (the latest dated on or before the month's first day;
// nulls when there is none), the month's items, whether the month's attendance is closed, and which of the
// seven official tables a calculation of the month could use. It only reads.
#include <string>
#include <string_view>

#include "core/db.h"
#include "platform/result.h"

namespace vorn::payroll {

// The sheet as JSON (members of every object in byte order), or the month text's or a database error's message.
// A source that cannot be used for the month is false, never an error of the sheet.
Result<std::string> payroll_setup(core::Db& db, std::string_view month);

}  // namespace vorn::payroll
