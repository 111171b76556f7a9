#pragma once
// The controller list of the UI in one read: every configured controller (retired ones included) with its
// identity, link health, probe, clock drift, hold, the people still to be written or unverified on it, whether
// any access group in use opens it, and its poll counts over a recent window; and the time of the newest link
// check. It only reads.
#include <cstdint>
#include <string>

#include "core/db.h"

namespace vorn::devices {

// The window in hours the overview sums poll counts over: below 2 gives 1, above 720 gives 720.
std::int64_t overview_window_hours(std::int64_t hours);

// {"ok":true,"monitor_at":...,"devices":[...]} written by hand without blanks, the members of each controller in
// their fixed order; the first database error otherwise (no partial list).
Result<std::string> handle_devices_overview(core::Db& db, std::int64_t hours);

}  // namespace vorn::devices
