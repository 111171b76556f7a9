#include "cloud/remote_state.h"

#include <mutex>
#include <shared_mutex>

namespace vorn::cloud {

namespace {
std::mutex status_mutex;
TunnelStatus status;

struct HostText {
  std::shared_mutex lock;
  std::string text;

  void publish(std::string_view value) {
    {
      std::shared_lock read(lock);
      if (text == value) return;
    }
    std::unique_lock write(lock);
    text = value;
  }
  std::string read() {
    std::shared_lock read(lock);
    return text;
  }
};
HostText remote_host, custom_host;
}  // namespace

std::atomic<bool> remote_web_allowed{false};
std::atomic<bool> remote_branch_allowed{false};
std::atomic<bool> tunnel_wake{false};

void set_tunnel_status(std::string_view phase, std::string_view detail, std::uint16_t port) {
  std::lock_guard lock(status_mutex);
  status.phase = phase;
  status.detail = detail;
  status.port = port;
}

TunnelStatus remote_state_snapshot() {
  std::lock_guard lock(status_mutex);
  return status;
}

void publish_remote_host(std::string_view host) { remote_host.publish(host); }
void publish_custom_host(std::string_view host) { custom_host.publish(host); }
std::string read_remote_host_text() { return remote_host.read(); }
std::string read_custom_host_text() { return custom_host.read(); }

}  // namespace vorn::cloud
