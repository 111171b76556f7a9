/*
 * Reads and stores the two idle poll intervals through one shared pair of functions, with thin
 * wrappers that supply each setting's key and default. Reading tolerates a bad stored value, while
 * saving refuses one.
 */
#include "events/poll_interval.h"

#include <string>

#include "core/parse.h"
#include "core/settings.h"

namespace vorn::events {

Result<std::uint64_t> read_poll_interval(core::Db& db, std::string_view key, std::uint64_t fallback) {
  auto stored = TRY(core::get_setting(db, key));
  if (!stored) return fallback;
  auto value = core::parse_int<std::uint64_t>(*stored);
  // An out-of-range value is replaced, not clamped: with a fallback of 1500, a stored 499 reads as
  // 1500, not 500. Both limits themselves are accepted.
  if (!value || *value < kPollIntervalMin || *value > kPollIntervalMax) return fallback;
  return *value;
}

Result<std::uint64_t> read_event_idle_poll_ms(core::Db& db) {
  return read_poll_interval(db, kEventIdlePollKey, kEventIdlePollDefault);
}

Result<std::uint64_t> read_branch_event_idle_poll_ms(core::Db& db) {
  return read_poll_interval(db, kBranchEventIdlePollKey, kBranchEventIdlePollDefault);
}

Result<void> save_poll_interval(core::Db& db, std::string_view key, std::uint64_t value) {
  if (value < kPollIntervalMin || value > kPollIntervalMax) return fail("輪詢間隔須介於 500 至 30000 毫秒");
  TRY(core::set_setting(db, key, std::to_string(value)));
  return {};
}

Result<void> save_event_idle_poll_ms(core::Db& db, std::uint64_t value) {
  return save_poll_interval(db, kEventIdlePollKey, value);
}

Result<void> save_branch_event_idle_poll_ms(core::Db& db, std::uint64_t value) {
  return save_poll_interval(db, kBranchEventIdlePollKey, value);
}

}  // namespace vorn::events
