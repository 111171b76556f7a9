#include "controller/h_user_cache.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/clock.h"
#include "platform/shared_count.h"

namespace vorn::controller {

namespace {

constexpr std::int64_t kLifetimeMs = 5000;

struct Key {
  std::string address;
  std::uint8_t node;
  std::uint16_t position;
  auto operator<=>(const Key&) const = default;
};

struct Kept {
  std::int64_t read_at_ms;
  std::uint64_t value;
};

struct Cache {
  std::mutex mutex;
  std::map<Key, Kept> values;
  std::uint64_t writes = 0;  // user writes announced so far
  // Per address: the shared count's steps this process made, and the other processes' writes when values of the
  // address were last kept.
  std::map<std::string, std::uint64_t, std::less<>> own_steps;
  std::map<std::string, std::uint64_t, std::less<>> others_at_keep;
};

Cache& cache() {
  static auto* c = new Cache();
  return *c;
}

void drop_old(Cache& c, std::int64_t now_ms) {
  std::erase_if(c.values, [&](const auto& entry) { return now_ms - entry.second.read_at_ms >= kLifetimeMs; });
}

std::string count_name(std::string_view address) { return "h-user-writes-" + std::string(address); }

// The user writes other processes sent to the address: the shared count less this process's own steps. Read
// under the cache's lock, which every own step also takes.
std::uint64_t others(Cache& c, std::string_view address) {
  auto own = c.own_steps.find(address);
  return platform::shared_count(count_name(address)) - (own == c.own_steps.end() ? 0 : own->second);
}

// Removes the entries whose key starts with address (and node, when given).
void forget(Cache& c, std::string_view address, std::optional<std::uint8_t> node) {
  auto it = c.values.lower_bound(Key{std::string(address), node.value_or(0), 0});
  while (it != c.values.end() && it->first.address == address && (!node || it->first.node == *node))
    it = c.values.erase(it);
  ++c.writes;
}

}  // namespace

HUserReadTicket h_user_read_ticket(std::string_view address) {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  return {c.writes, others(c, address)};
}

std::optional<std::uint64_t> take_h_user_value(std::string_view address, std::uint8_t node, std::uint16_t position) {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  drop_old(c, platform::steady_ms());
  auto it = c.values.find(Key{std::string(address), node, position});
  if (it == c.values.end()) return std::nullopt;
  auto kept_with = c.others_at_keep.find(address);
  if (kept_with == c.others_at_keep.end() || kept_with->second != others(c, address)) {
    forget(c, address, std::nullopt);
    return std::nullopt;
  }
  const std::uint64_t value = it->second.value;
  c.values.erase(it);
  return value;
}

void keep_h_user_values(std::string_view address, std::uint8_t node, std::uint16_t first,
                        std::span<const std::uint64_t> values, HUserReadTicket ticket) {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  if (c.writes != ticket.writes_seen) return;
  const std::uint64_t others_now = others(c, address);
  if (others_now != ticket.others_seen) return;
  c.others_at_keep.insert_or_assign(std::string(address), others_now);
  const std::int64_t now = platform::steady_ms();
  for (std::size_t i = 0; i < values.size() && first + i <= 65535; ++i)
    c.values[Key{std::string(address), node, static_cast<std::uint16_t>(first + i)}] = Kept{now, values[i]};
}

void announce_h_user_write(std::string_view address) {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  if (platform::raise_shared_count(count_name(address))) {
    auto own = c.own_steps.find(address);
    if (own == c.own_steps.end()) own = c.own_steps.emplace(std::string(address), 0).first;
    ++own->second;
  }
}

void forget_h_user_values(std::string_view address, std::uint8_t node, std::span<const std::uint16_t> positions) {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  for (std::uint16_t position : positions) c.values.erase(Key{std::string(address), node, position});
  ++c.writes;
}

void forget_h_user_values(std::string_view address, std::uint8_t node) {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  forget(c, address, node);
}

void forget_h_user_values(std::string_view address) {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  forget(c, address, std::nullopt);
}

}  // namespace vorn::controller
