#pragma once
// How long a collection thread waits between passes that found nothing to collect. Two settings, in
// milliseconds as decimal text: event_idle_poll_ms for controllers reached directly and
// branch_event_idle_poll_ms for controllers behind a branch host. Both accept 500 to 30000; a stored value that
// is not such a number reads as the default. A pass that collected an event starts the next one at once whatever
// they say.
#include <cstdint>
#include <string_view>

#include "core/db.h"

namespace vorn::events {

inline constexpr std::string_view kEventIdlePollKey = "event_idle_poll_ms";
inline constexpr std::string_view kBranchEventIdlePollKey = "branch_event_idle_poll_ms";
inline constexpr std::uint64_t kEventIdlePollDefault = 1500;
inline constexpr std::uint64_t kBranchEventIdlePollDefault = 3000;
inline constexpr std::uint64_t kPollIntervalMin = 500;
inline constexpr std::uint64_t kPollIntervalMax = 30000;

// The stored value of key when it is an unsigned decimal number (an optional '+', digits only) in range, else
// fallback; the database error when the row cannot be read.
Result<std::uint64_t> read_poll_interval(core::Db& db, std::string_view key, std::uint64_t fallback);
Result<std::uint64_t> read_event_idle_poll_ms(core::Db& db);
Result<std::uint64_t> read_branch_event_idle_poll_ms(core::Db& db);

// Stores the value; "輪詢間隔須介於 500 至 30000 毫秒" (nothing stored) outside the range.
Result<void> save_poll_interval(core::Db& db, std::string_view key, std::uint64_t value);
Result<void> save_event_idle_poll_ms(core::Db& db, std::uint64_t value);
Result<void> save_branch_event_idle_poll_ms(core::Db& db, std::uint64_t value);

}  // namespace vorn::events
