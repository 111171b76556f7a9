#include "controller/h_user_cache.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/clock.h"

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
};

Cache& cache() {
  static auto* c = new Cache();
  return *c;
}

void drop_old(Cache& c, std::int64_t now_ms) {
  std::erase_if(c.values, [&](const auto& entry) { return now_ms - entry.second.read_at_ms >= kLifetimeMs; });
}

// Removes the entries whose key starts with address (and node, when given).
void forget(Cache& c, std::string_view address, std::optional<std::uint8_t> node) {
  auto it = c.values.lower_bound(Key{std::string(address), node.value_or(0), 0});
  while (it != c.values.end() && it->first.address == address && (!node || it->first.node == *node))
    it = c.values.erase(it);
  ++c.writes;
}

}  // namespace

HUserReadTicket h_user_read_ticket() {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  return {c.writes};
}

std::optional<std::uint64_t> take_h_user_value(std::string_view address, std::uint8_t node, std::uint16_t position) {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  drop_old(c, platform::steady_ms());
  auto it = c.values.find(Key{std::string(address), node, position});
  if (it == c.values.end()) return std::nullopt;
  const std::uint64_t value = it->second.value;
  c.values.erase(it);
  return value;
}

void keep_h_user_values(std::string_view address, std::uint8_t node, std::uint16_t first,
                        std::span<const std::uint64_t> values, HUserReadTicket ticket) {
  Cache& c = cache();
  std::lock_guard guard(c.mutex);
  if (c.writes != ticket.writes_seen) return;
  const std::int64_t now = platform::steady_ms();
  for (std::size_t i = 0; i < values.size() && first + i <= 65535; ++i)
    c.values[Key{std::string(address), node, static_cast<std::uint16_t>(first + i)}] = Kept{now, values[i]};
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
