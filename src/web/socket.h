#pragma once
// TCP sockets of the listeners: a listening socket, an accepted (or connected) stream that is a Connection,
// address resolution and a connect with a time-out. Error texts are the system's, "text (os error N)".
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "web/connection.h"
#include "web/socket_address.h"

namespace vorn::web {

// A connected TCP socket. Owns its descriptor.
class TcpStream final : public Connection {
 public:
  explicit TcpStream(int fd) : fd_(fd) {}
  ~TcpStream() override { close(); }
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  Result<std::size_t> read_some(char* buffer, std::size_t size) override;
  // The next byte without consuming it, waiting at most the receive time-out; none when the peer closed.
  Result<std::optional<unsigned char>> peek_byte();
  // Up to size waiting bytes without consuming them (one receive, waiting at most the receive time-out); 0 when
  // the peer closed.
  Result<std::size_t> peek_some(char* buffer, std::size_t size);
  Result<void> write_all(std::string_view bytes) override;
  Result<void> set_receive_timeout(int ms) override;
  Result<void> set_send_timeout(int ms) override;
  Result<SocketAddress> local_address() override;
  Result<SocketAddress> peer_address() override;
  void shutdown_send() override;
  void close() override;
  int fd() const { return fd_; }
  // Gives up the descriptor to a new owner; the stream then holds none.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A listening TCP socket. Moving transfers the descriptor.
class TcpListener {
 public:
  TcpListener() = default;
  explicit TcpListener(int fd) : fd_(fd) {}
  TcpListener(TcpListener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpListener& operator=(TcpListener&& other) noexcept;
  TcpListener(const TcpListener&) = delete;
  ~TcpListener() { close(); }

  // Waits for the next connection.
  Result<std::unique_ptr<TcpStream>> accept();
  Result<SocketAddress> local_address() const;
  void close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Binds and listens on the address (port 0: the system chooses).
Result<TcpListener> bind_listener(const SocketAddress& address);
// The socket addresses of "host:port" ("[v6]:port" for IPv6), in the resolver's order.
Result<std::vector<SocketAddress>> resolve_host_port(std::string_view text);
// Connects with a time-out for the connection itself.
Result<std::unique_ptr<TcpStream>> connect_with_timeout(const SocketAddress& address, int timeout_ms);

// The loopback address 127.0.0.1 with the port.
using platform::loopback_v4;

}  // namespace vorn::web
