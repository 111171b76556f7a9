#pragma once
// Poll counters per controller in ten-minute buckets (device_poll_stats): answered polls, failed polls, and the
// polls that took the controller offline. Buckets are UTC times cut to ten minutes ("2026-01-01 08:20") and kept
// for 30 days; the first poll of a device in a new bucket purges that device's older buckets, so the purge runs
// at most once per device per ten minutes.
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::events {

inline constexpr long long kPollStatsKeepSeconds = 30LL * 24 * 60 * 60;

// The bucket of a Unix time: its UTC date, hour and tens of minutes, followed by "0".
std::string poll_bucket(long long unix_seconds);

// Counts one poll of the device at now in its bucket (creating the bucket, and then purging the device's buckets
// older than 30 days). Opens no transaction: runs in the caller's.
Result<void> count_poll(core::Db& db, std::string_view device_key, bool answered, bool dropped, long long now);

// Deletes the poll counters of one device, or of every device when the key is empty; gives the rows deleted.
Result<int> clear_device_poll_stats(core::Db& db, std::string_view device_key);

}  // namespace vorn::events
