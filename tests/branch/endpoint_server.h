#pragma once
// The head office's branch endpoint on a loopback listener of its own, as the branch tests talk to it: every
// accepted connection goes to start_branch_endpoint with the switch the test chose.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "branch/endpoint.h"
#include "loopback_listener.h"

namespace vorn::branch::testkit {

// A loopback listener whose connections go to the endpoint, each on a thread of its own.
class Endpoint {
 public:
  Endpoint(std::string db_path, bool allowed) : db_path_(std::move(db_path)), allowed_(allowed) {
    fd_ = tools::listen_on_loopback(0, 16, port_);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        start_branch_endpoint(c, db_path_, allowed_);
      }
    });
  }
  ~Endpoint() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
  }
  std::uint16_t port() const { return port_; }

  // Sends the bytes on a new connection and reads until the endpoint closes it.
  std::string ask(const std::string& bytes) const {
    int c = connect_to();
    ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string out = read_to_end(c);
    ::close(c);
    return out;
  }
  int connect_to() const {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return c;
  }
  static std::string read_to_end(int c) {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string db_path_;
  bool allowed_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

}  // namespace vorn::branch::testkit
