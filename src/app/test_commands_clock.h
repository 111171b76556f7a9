#pragma once
// The pieces of the clock test subcommands that depend on the time of day, apart so that they can be checked at
// a pinned instant.
#include <cstdint>
#include <optional>
#include <string>

#include "controller/clock.h"
#include "controller/write_check.h"

namespace vorn::app {

// "（卡機比主機慢 N 秒）" or "（卡機比主機快 N 秒）" (whole seconds, the fraction dropped), or "（卡機時間無效）".
std::string clock_drift_text(const controller::ClockRecord& clock, std::int64_t host_unix_ms);

// The outcome of a clock write read back: Matches when both decode, their weekdays agree and the clock read back
// is 0 to 5 seconds after the one written; Differs otherwise.
controller::WriteCheck compare_clock_readback(const controller::ClockRecord& written,
                                              const controller::ClockRecord& back);

// The clock bytes of this computer's local time plus offset seconds; none when that time lies outside the years
// 2000 to 2099 (or beyond any date the calendar arithmetic holds).
std::optional<controller::ClockRecord> host_clock_record(std::int64_t host_unix_ms, std::int64_t offset_seconds);

}  // namespace vorn::app
