#pragma once
// The pieces of the clock test subcommands that depend on the time of day, apart so that they can be checked at
// a pinned instant.
#include <cstdint>
#include <string>

#include "controller/clock.h"

namespace vorn::app {

// "（卡機比主機慢 N 秒）" or "（卡機比主機快 N 秒）" (whole seconds, the fraction dropped), or "（卡機時間無效）".
std::string clock_drift_text(const controller::ClockRecord& clock, std::int64_t host_unix_ms);

}  // namespace vorn::app
