/*
 * Puts owning stream and listener objects over the platform's socket calls; the descriptor is an
 * int, and -1 means none. Listening and connecting wrap a new handle in its owner before the next
 * step that can fail, so an early return through TRY closes it. Errors from the platform calls
 * pass to the caller unchanged.
 */
#include "web/socket.h"

#include "platform/socket.h"

namespace vorn::web {

namespace {
platform::SocketHandle handle(int fd) { return static_cast<platform::SocketHandle>(fd); }
}  // namespace

Result<std::size_t> TcpStream::read_some(char* buffer, std::size_t size) {
  return platform::receive_some(handle(fd_), buffer, size);
}

// Receives one byte with the peek flag, so a later read_some gets it again. A count of 0 becomes
// none, and the cast keeps a byte such as 0xFF at 255 where char is signed.
Result<std::optional<unsigned char>> TcpStream::peek_byte() {
  char byte = 0;
  const std::size_t n = TRY(platform::receive_some(handle(fd_), &byte, 1, true));
  if (n == 0) return std::optional<unsigned char>();
  return std::optional<unsigned char>(static_cast<unsigned char>(byte));
}

Result<std::size_t> TcpStream::peek_some(char* buffer, std::size_t size) {
  return platform::receive_some(handle(fd_), buffer, size, true);
}

Result<void> TcpStream::write_all(std::string_view bytes) { return platform::send_all(handle(fd_), bytes); }

Result<void> TcpStream::set_receive_timeout(int ms) { return platform::set_receive_timeout(handle(fd_), ms); }
Result<void> TcpStream::set_send_timeout(int ms) { return platform::set_send_timeout(handle(fd_), ms); }

Result<SocketAddress> TcpStream::local_address() { return platform::local_socket_address(handle(fd_)); }

Result<SocketAddress> TcpStream::peer_address() { return platform::peer_socket_address(handle(fd_)); }

void TcpStream::shutdown_send() {
  if (fd_ >= 0) platform::shutdown_send(handle(fd_));
}

// Resetting to -1 makes a second close, including the destructor's, do nothing.
void TcpStream::close() {
  if (fd_ >= 0) {
    platform::close_socket(handle(fd_));
    fd_ = -1;
  }
}

// Closes the descriptor held so far, which would otherwise leak; the self-check keeps an
// assignment to itself from closing its own socket.
TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<std::unique_ptr<TcpStream>> TcpListener::accept() {
  const platform::SocketHandle s = TRY(platform::accept_connection(handle(fd_)));
  return std::make_unique<TcpStream>(static_cast<int>(s));
}

Result<SocketAddress> TcpListener::local_address() const { return platform::local_socket_address(handle(fd_)); }

void TcpListener::close() {
  if (fd_ >= 0) {
    platform::close_socket(handle(fd_));
    fd_ = -1;
  }
}

Result<TcpListener> bind_listener(const SocketAddress& address) {
  const platform::SocketHandle s = TRY(platform::open_tcp_socket(address.ip.v6));
  // From here the listener owns the handle, so a failing bind or listen closes it on return.
  TcpListener listener(static_cast<int>(s));
  TRY(platform::bind_socket(s, address, true));
  TRY(platform::listen_on_socket(s, 128));
  return listener;
}

Result<std::vector<SocketAddress>> resolve_host_port(std::string_view text) {
  // The last colon separates the port, as an IPv6 host has colons of its own: "[::1]:8080" gives
  // "[::1]" and "8080", and the brackets are then removed.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string host(text.substr(0, colon));
  std::string port(text.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // At most five digits reach std::stoul, so it cannot throw; "65535" and "0" pass, "65536" is
  // refused.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535)
    return fail("invalid port value");
  return platform::resolve_address(host, static_cast<std::uint16_t>(std::stoul(port)));
}

Result<std::unique_ptr<TcpStream>> connect_with_timeout(const SocketAddress& address, int timeout_ms) {
  const platform::SocketHandle s = TRY(platform::open_tcp_socket(address.ip.v6));
  auto stream = std::make_unique<TcpStream>(static_cast<int>(s));
  // On a time-out or refusal the stream is destroyed here, which closes the socket.
  TRY(platform::connect_within(s, address, timeout_ms));
  return stream;
}

}  // namespace vorn::web
