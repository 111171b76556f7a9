#pragma once
// What the remote-access tunnel manager publishes for the other threads: the tunnel status, the two switches
// that say what the remote listener may pass on (the web UI, branch links), the wake flag through which routes
// ask the manager to act at once, and the tunnel's and the custom host names. None of it is kept:
// everything starts empty at process start (phase "off", no host, switch off) and only the tunnel manager
// writes it; readers take copies.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::cloud {

struct TunnelStatus {
  std::string phase = "off";  // off, starting, downloading, connecting, connected, blocked, error
  std::string detail;          // a message for the user, empty when there is nothing to say
  std::uint16_t port = 0;      // the remote listener's port; 0 while there is none
};

// Replaces the three fields at once.
void set_tunnel_status(std::string_view phase, std::string_view detail, std::uint16_t port);
// A copy taken under the status lock.
TunnelStatus remote_state_snapshot();

// Whether the remote listener may serve the web UI, and whether it may pass branch links on; the manager writes
// them with an atomic exchange on every pass.
extern std::atomic<bool> remote_web_allowed;
extern std::atomic<bool> remote_branch_allowed;
// Set (atomic exchange) by the routes that changed what the manager acts on; the manager reads and clears it in
// one exchange, so two sets before it looks wake it once.
extern std::atomic<bool> tunnel_wake;

// The tunnel's public host name and the site's custom host name; publishing stores only a changed value.
void publish_remote_host(std::string_view host);
void publish_custom_host(std::string_view host);
std::string read_remote_host_text();
std::string read_custom_host_text();

}  // namespace vorn::cloud
