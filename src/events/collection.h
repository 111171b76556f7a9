#pragma once
// Event collection: one thread per distinct controller address. Each thread runs forever in passes; a pass visits
// every configured controller (node) on its address, takes the oldest event out of the controller's queue only
// after it is provably stored (the advance protocol of queue_advance.h), keeps the link-health records, reads each
// controller's clock every ten minutes (never sets it), and then sleeps. Every failure leaves the queue untouched
// or holds the device for an operator; nothing whose outcome is in doubt is sent again.
//
// A pass that moved a queue starts the next one at once, so a backlog drains without idle waits. A pass in which
// no controller answered backs off: 3, 6, 12, 24, 48 s and then 60 s until one answers again.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "controller/clock.h"
#include "core/db.h"

namespace vorn::events {

// What collection needs of the controller registry, filled by the start-up wiring.
struct CollectionHooks {
  // The controller's configured model: "H" or "E".
  std::function<Result<std::string>(core::Db&, std::string_view device_key)> device_model;
  // A read-only probe under the address's lock: the model's label, none when the controller did not answer.
  std::function<std::optional<std::string>(std::string_view address, std::uint8_t node, std::int64_t timeout_ms)>
      detect_device_model;
  std::function<Result<void>(core::Db&, std::string_view device_key, bool answered, std::string_view detail)>
      record_probe_health;
  // The controller's clock, read under the address's lock.
  std::function<Result<controller::ClockRecord>(std::string_view address, std::uint8_t node)> read_device_clock;
  std::function<Result<void>(core::Db&, std::string_view device_key, std::optional<std::int64_t> drift,
                             std::string_view device_time)>
      record_device_clock;
};

// The addresses whose collection thread is alive, shared by start-up recovery and the threads it starts.
struct RunningAddresses {
  std::mutex mutex;
  std::set<std::string> addresses;
};

inline constexpr std::int64_t kProbeSpacingMs = 30'000;
inline constexpr std::int64_t kPostflightRecheckMs = 5'000;
inline constexpr std::int64_t kClockReadSpacingMs = 600'000;
inline constexpr std::int64_t kProbeTimeoutMs = 1'200;
inline constexpr std::int64_t kOpenRetryMs = 2'000;
inline constexpr std::uint64_t kBackoffBaseMs = 1'500;
inline constexpr std::uint64_t kBackoffCapMs = 60'000;
inline constexpr std::string_view kProbeNoReplyText = "無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。";

// The sleep after a pass in which no controller answered failures times in a row (failures > 0).
std::uint64_t backoff_sleep_ms(std::uint32_t failures);

// What one pass did.
struct PassResult {
  bool ended = false;         // no configured controller is left on the address: the thread ends
  bool reached = false;       // a controller answered (or the pass was paused by the gate)
  bool more_pending = false;  // a queue moved, an advance was proven or a hold lifted: the next pass starts now
  std::int64_t sleep_ms = 0;  // the wait before the next pass
};

// The state of one address's collection thread, kept across passes in memory only.
class AddressCollector {
 public:
  AddressCollector(std::string db_path, std::string address, CollectionHooks hooks);

  // One pass over the address's controllers, on a connection taken for the pass and given back after it.
  PassResult run_pass();

  std::uint32_t failure_count() const { return failures_; }

 private:
  struct NodeOutcome {
    bool reached = false;
    bool more_pending = false;
  };
  PassResult run_pass_on(core::Db& db);
  NodeOutcome visit_node(core::Db& db, std::uint8_t node);
  NodeOutcome handle_hold(core::Db& db, std::uint8_t node, const std::string& device, const std::string& reason);
  bool recheck_postflight(core::Db& db, std::uint8_t node, const std::string& device);
  bool clear_lock_hold(core::Db& db, const std::string& device);
  bool clear_verification_hold(core::Db& db, const std::string& device);
  void probe_held(core::Db& db, std::uint8_t node, const std::string& device);
  Result<bool> collect_head(core::Db& db, std::uint8_t node, const std::string& device);
  void check_clocks(core::Db& db, const std::vector<std::uint8_t>& nodes);
  std::uint64_t idle_sleep_ms(core::Db& db);

  std::string db_path_;
  std::string address_;
  CollectionHooks hooks_;
  std::uint32_t failures_ = 0;
  std::map<std::uint8_t, std::int64_t> last_clock_read_;
  std::map<std::uint8_t, std::int64_t> last_probe_;
  std::map<std::uint8_t, std::int64_t> last_postflight_check_;
};

// The body of one collection thread: passes until one finds no configured controller on the address, which then
// leaves the running set (under its lock) and returns.
void collect_device_events(const std::string& db_path, const std::string& address,
                           std::shared_ptr<RunningAddresses> running, const CollectionHooks& hooks);

}  // namespace vorn::events
