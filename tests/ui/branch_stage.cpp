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

#include "app/commands.h"
#include "branch/endpoint.h"
#include "branch/wire.h"
#include "cloud/cloud_state.h"
#include "cloud/remote_state.h"
#include "platform/cmdline.h"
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

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  vorn::branch::install_branch_route();
  auto words = vorn::platform::command_line_words(argc, argv);
  if (!words) {
    vorn::platform::write_stderr("錯誤: " + words.error().message + "\n");
    return 1;
  }
  if (words->size() >= 3 && (*words)[1] == "serve") {
    const std::string db_path = (*words)[2];
    std::uint16_t port = 0;
    const int fd = open_listener(port);
    if (fd < 0) {
      vorn::platform::write_stderr("錯誤: 無法開啟分店連線端點\n");
      return 1;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);
    {
      std::lock_guard guard(vorn::cloud::cloud_state_lock());
      if (auto state = vorn::cloud::load_cloud_state(db_path)) {
        state->remote_host = host;
        if (auto saved = vorn::cloud::save_cloud_state(db_path, *state); !saved) {
          vorn::platform::write_stderr("錯誤: " + saved.error().message + "\n");
          return 1;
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
      return 1;
    }
    vorn::platform::write_stdout("分店連線端點 " + host + "\n");
  }
  return vorn::app::run_main(*words);
}
