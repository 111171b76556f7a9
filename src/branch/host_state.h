#pragma once
// The branch host's pairing record and link status. A PC is a branch host exactly while branch_host.json (beside
// the database) loads: one JSON object with the members hq, token, branch_id, branch_name, paired_at in that
// order, two blanks per level. hq is the head office's base address ("https://host[:port]", or "http://" for a
// head office on 127.0.0.1 or localhost), token the 64-character bearer token it issued. The file holds that
// token in the clear, so it and its .tmp are readable by the service only; no reply, audit row or log carries
// the token.
//
// The link thread publishes its phase in BranchHostStatus; the routes reach the thread only through the file
// and the two flags below.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::branch {

struct HostState {
  std::string hq;
  std::string token;
  std::int64_t branch_id = 0;
  std::string branch_name;
  std::int64_t paired_at = 0;
};

// The data folder joined with "branch_host.json".
std::filesystem::path host_state_path(const std::string& db_path);
// The record, or none when the file is missing, not of the shape above (a member missing or of a wrong kind),
// its hq empty or its token not 64 characters long. Unknown members are ignored.
std::optional<HostState> load_host_state(const std::string& db_path);
std::optional<HostState> read_host_state(std::string_view text);
std::string host_state_json(const HostState& state);
// Writes the record through branch_host.json.tmp (owner only, flushed, renamed over the file); fails with
// "無法寫入分店設定：" and the system's text.
Result<void> save_host_state(const std::string& db_path, const HostState& state);

struct BranchHostStatus {
  std::string phase = "off";  // off, connecting, connected, retry, refused
  std::string detail;
  std::uint64_t since = 0;     // Unix seconds of the last phase change
  std::optional<double> rtt;   // heartbeat round trip in milliseconds, in the current connection
};

// A change of phase stamps since and, unless the new phase is "connected", forgets the round trip; the detail
// becomes empty or the given text.
void set_link_phase(std::string_view phase);
void set_link_phase_detail(std::string_view phase, std::string_view detail);
void set_link_rtt(double ms);
BranchHostStatus branch_host_status();

// Set by unpairing: a running link closes (status 1000) and the supervisor starts over. Cleared by pairing and by
// the supervisor before each attempt.
extern std::atomic<bool> branch_link_restart;
// Set by pairing and unpairing: ends the supervisor's current wait.
extern std::atomic<bool> branch_link_wake;

// Waits the seconds on the process clock in 200 ms naps; returns early when branch_link_wake was set (clearing it).
void sleep_unless_woken(std::uint64_t seconds);

}  // namespace vorn::branch
