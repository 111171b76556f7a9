#pragma once
// The head office's branch endpoint on a loopback listener of its own, as the branch tests talk to it: every
// accepted connection goes to start_branch_endpoint with the switch the test chose.
#include <atomic>
#include <string>
#include <thread>

#include "branch/endpoint.h"
#include "loopback_listener.h"
#include "loopback_pair.h"
#include "platform/socket.h"

namespace vorn::branch::testkit {

// A loopback listener whose connections go to the endpoint, each on a thread of its own.
class Endpoint {
 public:
  Endpoint(std::string db_path, bool allowed) : db_path_(std::move(db_path)), allowed_(allowed) {
    fd_ = tools::listen_on_loopback(0, 16, port_);
    acceptor_ = std::thread([this] {
      accept_until(fd_, stopping_, [this](platform::SocketHandle c) { start_branch_endpoint(c, db_path_, allowed_); });
    });
  }
  ~Endpoint() {
    stopping_ = true;
    acceptor_.join();
    platform::close_socket(fd_);
  }
  std::uint16_t port() const { return port_; }

  // Sends the bytes on a new connection and reads until the endpoint closes it.
  std::string ask(const std::string& bytes) const {
    platform::SocketHandle c = connect_to();
    (void)platform::send_all(c, bytes);
    std::string out = read_to_end(c);
    platform::close_socket(c);
    return out;
  }
  platform::SocketHandle connect_to() const {
    auto c = platform::open_tcp_socket(false);
    if (!c) return platform::kNoSocket;
    (void)platform::connect_within(*c, platform::loopback_v4(port_), 5000);
    return *c;
  }
  static std::string read_to_end(platform::SocketHandle c) {
    std::string out;
    char buf[4096];
    for (;;) {
      auto n = platform::receive_some(c, buf, sizeof buf);
      if (!n || *n == 0) return out;
      out.append(buf, *n);
    }
  }

 private:
  std::string db_path_;
  bool allowed_;
  platform::SocketHandle fd_ = platform::kNoSocket;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

}  // namespace vorn::branch::testkit
