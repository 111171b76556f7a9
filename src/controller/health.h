#pragma once
// What the system last learned about a controller without changing it: its clock as last read with the drift
// from the host's clock (device_clock), and whether the last direct probe got a valid reply (device_probe_health).
// Both are single-statement upserts that run inside the caller's transaction when there is one.
#include <cstdint>
#include <optional>
#include <string_view>

#include "controller/clock.h"
#include "core/db.h"

namespace vorn::controller {

// Inserts or refreshes the clock row; an absent drift is stored as NULL. Gives the number of changed rows.
Result<int> record_device_clock(core::Db& db, std::string_view device_key, std::optional<std::int64_t> drift,
                                std::string_view device_time);

// Inserts or refreshes the probe row: state 'response' when got_reply, else 'transport_error'.
Result<int> record_probe_health(core::Db& db, std::string_view device_key, bool got_reply, std::string_view detail);

// Milliseconds from the host's local wall-clock time at host_unix_ms to the controller's clock (positive when the
// controller is ahead); none when the clock bytes are not a valid date and time.
std::optional<std::int64_t> clock_offset_ms(const ClockRecord& clock, std::int64_t host_unix_ms);
// The same in whole seconds truncated toward zero.
std::optional<std::int64_t> clock_drift(const ClockRecord& clock, std::int64_t host_unix_ms);

// The detail stored after a probe without a valid reply.
inline constexpr std::string_view kProbeNoReplyDetail = "無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。";

}  // namespace vorn::controller
