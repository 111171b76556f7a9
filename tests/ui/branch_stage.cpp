// vorn_branch_stage: vorn_access for the branch panel's browser test. The program has no remote listener or
// tunnel yet, so this stands in for them: before `serve` starts it opens a loopback listener whose connections go
// to the branch link endpoint, names that listener as the site's remote host (published, and in cloud.json, as the
// tunnel would), and lets links through while cloud.json has branch links switched on. The rest is the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>

#include "app/commands.h"
#include "branch/endpoint.h"
#include "cloud/cloud_state.h"
#include "cloud/remote_state.h"
#include "platform/console.h"
#include "platform/thread.h"

namespace {

// The loopback listener's socket and port; none when it cannot be opened.
int open_listener(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Whether cloud.json has branch links on, kept where the remote listener reads it.
bool links_allowed(const std::string& db_path) {
  const auto state = vorn::cloud::load_cloud_state(db_path);
  const bool allowed = state && state->branch_enabled;
  vorn::cloud::remote_branch_allowed.exchange(allowed);
  return allowed;
}

// Opens the endpoint's listener for the database and names it as the site's remote host; false when it cannot.
bool start_branch_listener(const std::string& db_path) {
  std::uint16_t port = 0;
  const int fd = open_listener(port);
  if (fd < 0) {
    vorn::platform::write_stderr("錯誤: 無法開啟分店連線端點\n");
    return false;
  }
  const std::string host = "127.0.0.1:" + std::to_string(port);
  {
    std::lock_guard guard(vorn::cloud::cloud_state_lock());
    if (auto state = vorn::cloud::load_cloud_state(db_path)) {
      state->remote_host = host;
      if (auto saved = vorn::cloud::save_cloud_state(db_path, *state); !saved) {
        vorn::platform::write_stderr("錯誤: " + saved.error().message + "\n");
        return false;
      }
    }
  }
  vorn::cloud::publish_remote_host(host);
  (void)links_allowed(db_path);
  auto acceptor = vorn::platform::spawn_detached([fd, db_path] {
    for (;;) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) vorn::branch::start_branch_endpoint(c, db_path, links_allowed(db_path));
    }
  });
  if (!acceptor) {
    vorn::platform::write_stderr("錯誤: " + acceptor.error().message + "\n");
    return false;
  }
  vorn::platform::write_stdout("分店連線端點 " + host + "\n");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // An endpoint's write to a peer that has gone must fail, not end the process, from the first connection on.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 3 && std::string_view(argv[1]) == "serve" && !start_branch_listener(argv[2])) return 1;
  return vorn::app::program_main(argc, argv);
}
