#pragma once
// Setting a controller's clock to the host's local time and proving it: the clock bytes of the host's time, the
// write under the caller's hold of the address's lock, and what the read-back proves. A write that was not
// verified is never repeated here.
#include <cstdint>
#include <optional>
#include <string_view>

#include "controller/clock.h"
#include "controller/write_check.h"

namespace vorn::controller {

// The clock bytes of the host's local time at host_unix_ms plus offset seconds; none when that time lies
// outside the years 2000 to 2099 (or beyond any date the calendar arithmetic holds).
std::optional<ClockRecord> host_clock_record(std::int64_t host_unix_ms, std::int64_t offset_seconds = 0);

// Matches when both decode, their weekdays agree and the clock read back is 0 to 5 seconds after the one
// written; Differs otherwise.
WriteCheck compare_clock_readback(const ClockRecord& written, const ClockRecord& back);

struct ClockWriteOutcome {
  WriteCheck check = WriteCheck::NoAck;
  std::optional<ClockRecord> back;  // the clock read back, when the read succeeded
};
// Sends the set-clock frame and, when it is acknowledged, reads the clock back and compares: NoAck when the
// exchange fails or the reply is no acknowledgement (nothing is read back), ReadFailed, Differs or Matches.
// Takes no lock: the caller holds the address's lock around the whole call.
ClockWriteOutcome write_clock_checked(std::string_view address, std::uint8_t station, const ClockRecord& written);

}  // namespace vorn::controller
