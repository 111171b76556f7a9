#pragma once
// The branch host's link to its head office: one outbound websocket, kept up for the life of the process by a
// supervisor that reconnects after 1, 2, 4 … 60 s (reset after a link that lasted 60 s), waits 60 s after a
// refusal (401 or 404 on the upgrade, or a reject), and starts over at once when unpairing asks it to. Over the
// link the head office sends controller exchanges; the branch host runs each on its own network on a worker
// thread (at most 64 at once) and sends the raw bytes back. Only the link thread writes to the websocket.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "branch/host_state.h"
#include "controller/exchange.h"

namespace vorn::branch {

inline constexpr int kMaxRelayInFlight = 64;
inline constexpr std::int64_t kMaxRelayTimeoutMs = 30000;

enum class LinkEnd { retry, refused, restart };
struct LinkOutcome {
  LinkEnd end = LinkEnd::retry;
  std::string text;
};

// One connection from its start to its end.
LinkOutcome connect_head_office(const HostState& state, const std::string& db_path);

// The supervisor's wait before the next attempt after an outcome: the backoff it carries on with and the text
// of the status. lasted_s is how long the connection lasted.
std::uint64_t next_retry_backoff(std::uint64_t backoff, std::uint64_t lasted_s);

struct SupervisorHooks {
  std::function<LinkOutcome(const HostState&, const std::string&)> connect;  // connect_head_office when empty
  std::function<void(std::uint64_t seconds)> wait;                            // sleep_unless_woken when empty
  std::function<std::int64_t()> now_ms;                                       // the process clock when empty
};
// One turn of the supervisor: load the record, connect, and wait as the outcome says.
void supervisor_turn(const std::string& db_path, std::uint64_t& backoff, const SupervisorHooks& hooks = {});

// The thread body: supervisor turns for ever.
void run_branch_host_link(const std::string& db_path);

// One exchange request the link accepted.
struct RelayRequest {
  std::uint64_t id = 0;
  std::string addr;  // an IP socket address
  controller::Bytes packet;
  std::int64_t timeout_ms = 0;  // 1 to 30,000
  controller::ReplyMode mode;
};
// The request of a message with t "x", or the failed reply that answers it at once (kind invalid_input).
std::expected<RelayRequest, nlohmann::json> read_relay_request(const nlohmann::json& message);

// Time limits of the link; tests shorten them.
struct HostLinkTimings {
  std::int64_t connect_ms = 10000;
  std::int64_t handshake_ms = 10000;  // TLS, before the read tick is set
  std::int64_t head_ms = 10000;
  std::int64_t hello_ms = 10000;
  std::int64_t heartbeat_ms = 15000;
  std::int64_t pong_ms = 10000;
  std::int64_t tick_ms = 20;
};
namespace testing {
void set_host_link_timings(const HostLinkTimings& timings);
// How many relayed exchanges are being worked on now.
int relay_in_flight();
}  // namespace testing

}  // namespace vorn::branch
