#pragma once
// Whether an id names a shift: a legacy shift (attendance_shifts) or a shift version of the scheduling
// workbench (attendance_wb_versions of kind 'shift'); the two share one id space in what refers to them.
#include <cstdint>

#include "core/db.h"

namespace vorn::attendance {

Result<bool> shift_exists(core::Db& db, std::int64_t id);

}  // namespace vorn::attendance
