#include "web/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace vorn::web {

namespace {
std::unexpected<Error> os_error(int err) {
  return fail(platform::os_error_text(err), err);
}

// A receive that waited out its time-out.
std::unexpected<Error> receive_timed_out(int err) {
  return fail("timed out (os error " + std::to_string(err) + ")", err);
}

Result<void> set_timeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return os_error(errno);
  return {};
}

// The address a socket call such as getsockname or getpeername gives for fd.
Result<SocketAddress> socket_address(int fd, int (*get)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (get(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return os_error(errno);
  auto a = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  if (!a) return fail("unsupported address family");
  return *a;
}
}  // namespace

Result<std::size_t> TcpStream::read_some(char* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::recv(fd_, buffer, size, 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return receive_timed_out(errno);
    return os_error(errno);
  }
}

Result<std::optional<unsigned char>> TcpStream::peek_byte() {
  unsigned char byte = 0;
  while (true) {
    ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK);
    if (n == 1) return std::optional<unsigned char>(byte);
    if (n == 0) return std::optional<unsigned char>();
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return receive_timed_out(errno);
    return os_error(errno);
  }
}

Result<std::size_t> TcpStream::peek_some(char* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::recv(fd_, buffer, size, MSG_PEEK);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return receive_timed_out(errno);
    return os_error(errno);
  }
}

Result<void> TcpStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> TcpStream::set_receive_timeout(int ms) { return set_timeout(fd_, SO_RCVTIMEO, ms); }
Result<void> TcpStream::set_send_timeout(int ms) { return set_timeout(fd_, SO_SNDTIMEO, ms); }

Result<SocketAddress> TcpStream::local_address() {
  return socket_address(fd_, getsockname);
}

Result<SocketAddress> TcpStream::peer_address() {
  return socket_address(fd_, getpeername);
}

void TcpStream::shutdown_send() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TcpStream::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Result<std::unique_ptr<TcpStream>> TcpListener::accept() {
  while (true) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::make_unique<TcpStream>(fd);
    if (errno == EINTR) continue;
    return os_error(errno);
  }
}

Result<SocketAddress> TcpListener::local_address() const {
  return socket_address(fd_, getsockname);
}

void TcpListener::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Result<TcpListener> bind_listener(const SocketAddress& address) {
  sockaddr_storage ss;
  socklen_t len = address.to_sockaddr(ss);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error(errno);
  TcpListener listener(fd);
  // Lets a restarted server take its port back while old connections linger in TIME_WAIT; a port that another
  // program listens on still fails to bind.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return os_error(errno);
  if (::listen(fd, 128) != 0) return os_error(errno);
  return listener;
}

Result<std::vector<SocketAddress>> resolve_host_port(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail("invalid socket address");
  std::string host(text.substr(0, colon));
  std::string port(text.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535)
    return fail("invalid port value");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return fail(std::string(gai_strerror(rc)), rc);
  std::vector<SocketAddress> out;
  for (addrinfo* p = found; p; p = p->ai_next) {
    if (auto a = SocketAddress::from_sockaddr(p->ai_addr, p->ai_addrlen)) out.push_back(*a);
  }
  freeaddrinfo(found);
  return out;
}

Result<std::unique_ptr<TcpStream>> connect_with_timeout(const SocketAddress& address, int timeout_ms) {
  sockaddr_storage ss;
  socklen_t len = address.to_sockaddr(ss);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return os_error(errno);
  auto stream = std::make_unique<TcpStream>(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (errno != EINPROGRESS) return os_error(errno);
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do rc = ::poll(&p, 1, timeout_ms);
    while (rc < 0 && errno == EINTR);
    if (rc == 0) return fail("connection timed out");
    if (rc < 0) return os_error(errno);
    int err = 0;
    socklen_t elen = sizeof err;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
    if (err != 0) return os_error(err);
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return stream;
}

SocketAddress loopback_v4(std::uint16_t port) {
  SocketAddress a;
  a.ip.bytes[0] = 127;
  a.ip.bytes[3] = 1;
  a.port = port;
  return a;
}

}  // namespace vorn::web
