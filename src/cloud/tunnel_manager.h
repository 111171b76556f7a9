#pragma once
// The remote-access tunnel manager: makes the site reachable from the internet without an open port on its
// router. Each pass reads cloud.json and decides whether a tunnel is wanted (the remote web UI or branch links
// switched on, not blocked by the installer, the account not disabled); while it is, the manager binds the
// remote listener on 127.0.0.1 (the fixed port, else the port it bound last, else one the system picks), asks
// the cloud service for a tunnel to that port, fetches the connector program named by the signed manifest the
// cloud handed out (checked against the built-in keys, then by size and SHA-256), runs it as a child that dies
// with this process, probes its /ready address and restarts it after 5, 10, 20 … 300 s when it ends. When both
// switches are off it stops everything and releases the tunnel once (retried every 900 s). It publishes phase,
// port, switches and host names in remote_state.h; nothing is logged, the status detail is the only report.
//
// Retry deadlines are kept on the monotonic clock the options name: 30 s after a failed bind, 60 s after a
// failed tunnel request, 300 s after a failed connector start. A set tunnel_wake resets all of them and the
// restart back-off.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cloud/cloud_state.h"
#include "cloud/update_keys.h"

namespace vorn::cloud {

inline constexpr const char* kTunnelBlocked = "遠端網址已被安裝廠商停用";
inline constexpr const char* kTunnelStarting = "正在向雲端服務申請遠端網址";
inline constexpr const char* kTunnelConnecting = "正在連線到 Cloudflare";
inline constexpr const char* kTunnelPath = "/api/v1/tunnel";

struct TunnelManagerOptions {
  // Monotonic milliseconds of the deadlines; the process clock when empty.
  std::function<std::int64_t()> now_ms;
  // Whether the connector answers 200 on http://127.0.0.1:<port>/ready (2 s for the whole request) when empty.
  std::function<bool(std::uint16_t metrics_port)> probe_ready;
  // The keys a connector manifest must be signed with; the built-in keys when empty.
  std::span<const PublicKey> connector_keys;
};

// The connector program: "cloudflared.exe" in the folder "connector" of the data folder.
std::filesystem::path connector_path(const std::string& db_path);

class TunnelManager {
 public:
  explicit TunnelManager(std::string db_path, TunnelManagerOptions options = {});
  // Stops the connector and the listener (the thread of a real manager never ends; tests drop theirs).
  ~TunnelManager();
  TunnelManager(const TunnelManager&) = delete;
  TunnelManager& operator=(const TunnelManager&) = delete;

  // One pass of the manager.
  void pass();
  // The check before each nap: when tunnel_wake was set (it is cleared), every deadline becomes now and the
  // back-off 0, and the answer is true: the next pass begins at once.
  bool take_wake();

  // Terminates the connector, waits for it and forgets its ready-since instant; nothing when none runs.
  void stop_connector();
  // Sets the running listener's stop flag and forgets it; its accept thread closes the socket.
  void stop_remote_listener();

  // What a test looks at: the connector's pid (-1: none), the listener's port (0: none), the restart back-off.
  int connector_pid() const { return connector_pid_; }
  std::uint16_t listener_port() const { return listener_ ? listener_->port : 0; }
  std::uint64_t backoff_s() const { return backoff_s_; }

 private:
  struct Listener {
    std::uint16_t port = 0;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  std::int64_t now() const;
  void stand_down(const std::optional<CloudState>& state, const std::string& base, std::int64_t now);
  void release_tunnel(const std::string& base, std::int64_t now);
  // The listener's port after making sure one runs; none when the pass ends here.
  std::optional<std::uint16_t> ensure_listener(const CloudState& state, std::int64_t now);
  Result<void> request_tunnel(const std::string& base, std::uint16_t port);
  void start_connector(const CloudState& state, std::uint16_t port, std::int64_t now);
  Result<int> prepare_and_start(const CloudState& state, std::uint16_t port);
  void watch_connector(std::uint16_t port, std::int64_t now);

  std::string db_path_;
  TunnelManagerOptions options_;
  int connector_pid_ = -1;
  std::optional<std::int64_t> ready_since_;
  std::optional<Listener> listener_;
  std::uint64_t backoff_s_ = 0;
  std::uint16_t metrics_port_ = 0;
  std::int64_t listener_deadline_ = 0;
  std::int64_t request_deadline_ = 0;
  std::int64_t start_deadline_ = 0;
  std::int64_t release_deadline_ = 0;
};

// The thread body: a pass about every 2 s (ten naps of 200 ms, cut short by tunnel_wake), for ever.
void run_remote_tunnel(const std::string& db_path);

}  // namespace vorn::cloud
