#include "platform/socket.h"

#include <arpa/inet.h>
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
#include "platform/sockaddr_convert.h"

namespace vorn::platform {

namespace {
using sockaddr_convert::from_sockaddr;
using sockaddr_convert::to_sockaddr;

std::unexpected<Error> os_error(int err) { return fail(os_error_text(err), err); }

int fd_of(SocketHandle s) { return static_cast<int>(s); }

Result<SocketAddress> address_of(SocketHandle s, int (*get)(int, sockaddr*, socklen_t*)) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (get(fd_of(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return os_error(errno);
  auto a = from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  if (!a) return fail("unsupported address family");
  return *a;
}

Result<void> set_timeout(SocketHandle s, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  if (setsockopt(fd_of(s), SOL_SOCKET, option, &tv, sizeof tv) != 0) return os_error(errno);
  return {};
}

Result<void> set_int_option(SocketHandle s, int level, int option, int value) {
  if (setsockopt(fd_of(s), level, option, &value, sizeof value) != 0) return os_error(errno);
  return {};
}
}  // namespace

Result<SocketHandle> open_tcp_socket(bool v6, bool nonblocking) {
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
  if (fd < 0) return os_error(errno);
  return static_cast<SocketHandle>(fd);
}

void close_socket(SocketHandle s) {
  if (s >= 0) ::close(fd_of(s));
}

Result<void> bind_socket(SocketHandle s, const SocketAddress& at, bool reuse_address) {
  if (reuse_address) (void)set_int_option(s, SOL_SOCKET, SO_REUSEADDR, 1);
  sockaddr_storage ss;
  socklen_t len = to_sockaddr<socklen_t>(at, ss);
  if (::bind(fd_of(s), reinterpret_cast<sockaddr*>(&ss), len) != 0) return os_error(errno);
  return {};
}

Result<void> listen_on_socket(SocketHandle s, int backlog) {
  if (::listen(fd_of(s), backlog) != 0) return os_error(errno);
  return {};
}

Result<SocketHandle> accept_connection(SocketHandle listener) {
  while (true) {
    int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return static_cast<SocketHandle>(fd);
    if (errno == EINTR) continue;
    return os_error(errno);
  }
}

Result<bool> start_connect(SocketHandle s, const SocketAddress& to) {
  sockaddr_storage ss;
  socklen_t len = to_sockaddr<socklen_t>(to, ss);
  if (::connect(fd_of(s), reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
  if (errno == EINPROGRESS) return false;
  return os_error(errno);
}

Result<int> pending_socket_error(SocketHandle s) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return os_error(errno);
  return err;
}

Result<void> set_socket_nonblocking(SocketHandle s, bool nonblocking) {
  int flags = fcntl(fd_of(s), F_GETFL);
  if (flags < 0) return os_error(errno);
  flags = nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (fcntl(fd_of(s), F_SETFL, flags) != 0) return os_error(errno);
  return {};
}

Result<void> set_receive_timeout(SocketHandle s, int ms) { return set_timeout(s, SO_RCVTIMEO, ms); }
Result<void> set_send_timeout(SocketHandle s, int ms) { return set_timeout(s, SO_SNDTIMEO, ms); }

Result<void> set_no_delay(SocketHandle s, bool on) { return set_int_option(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

Result<void> set_keepalive(SocketHandle s, int idle_s, int interval_s, int count) {
  TRY(set_int_option(s, SOL_SOCKET, SO_KEEPALIVE, 1));
  TRY(set_int_option(s, IPPROTO_TCP, TCP_KEEPIDLE, idle_s));
  TRY(set_int_option(s, IPPROTO_TCP, TCP_KEEPINTVL, interval_s));
  return set_int_option(s, IPPROTO_TCP, TCP_KEEPCNT, count);
}

Result<std::size_t> send_some(SocketHandle s, const char* data, std::size_t size) {
  while (true) {
    ssize_t n = ::send(fd_of(s), data, size, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return os_error(errno);
  }
}

Result<std::size_t> receive_some(SocketHandle s, char* buffer, std::size_t size, bool peek) {
  while (true) {
    ssize_t n = ::recv(fd_of(s), buffer, size, peek ? MSG_PEEK : 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("timed out (os error " + std::to_string(errno) + ")", errno);
    return os_error(errno);
  }
}

Error socket_error(int code) { return Error(os_error_text(code), code); }

SocketErrorKind socket_error_kind(int code) {
  switch (code) {
    case ETIMEDOUT: return SocketErrorKind::timed_out;
    case EAGAIN: return SocketErrorKind::would_block;
    case ECONNREFUSED: return SocketErrorKind::refused;
    case ECONNRESET: return SocketErrorKind::reset;
    case ECONNABORTED: return SocketErrorKind::aborted;
    case ENOTCONN: return SocketErrorKind::not_connected;
    case EADDRNOTAVAIL: return SocketErrorKind::address_not_available;
    case EINVAL: return SocketErrorKind::invalid_argument;
    default: return SocketErrorKind::other;
  }
}

int would_block_error() { return EAGAIN; }

bool socket_timed_out(const Error& e) { return e.code == EAGAIN || e.code == EWOULDBLOCK; }

Result<SocketAddress> local_socket_address(SocketHandle s) { return address_of(s, getsockname); }
Result<SocketAddress> peer_socket_address(SocketHandle s) { return address_of(s, getpeername); }

void shutdown_send(SocketHandle s) {
  if (s >= 0) ::shutdown(fd_of(s), SHUT_WR);
}

void shutdown_both(SocketHandle s) {
  if (s >= 0) ::shutdown(fd_of(s), SHUT_RDWR);
}

Result<int> wait_for_sockets(std::span<SocketWait> sockets, int timeout_ms) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size());
  for (const SocketWait& w : sockets) {
    short events = static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0));
    fds.push_back({w.socket >= 0 ? fd_of(w.socket) : -1, events, 0});
  }
  int rc;
  do rc = ::poll(fds.data(), fds.size(), timeout_ms);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return os_error(errno);
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].readable = (fds[i].revents & (POLLIN | POLLHUP)) != 0;
    sockets[i].writable = (fds[i].revents & POLLOUT) != 0;
    sockets[i].failed = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return rc;
}

Result<std::vector<SocketAddress>> resolve_address(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), port_text.c_str(), &hints, &found);
  if (rc != 0) return fail(std::string(gai_strerror(rc)), rc);
  std::vector<SocketAddress> out;
  for (addrinfo* p = found; p; p = p->ai_next) {
    if (auto a = from_sockaddr(p->ai_addr, p->ai_addrlen)) out.push_back(*a);
  }
  freeaddrinfo(found);
  return out;
}

std::optional<IpAddress> route_source_ipv4(const IpAddress& to) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<IpAddress> source;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  SocketAddress remote{to, 80};
  sockaddr_storage rs;
  const socklen_t rlen = to_sockaddr<socklen_t>(remote, rs);
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (!to.v6 && ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&rs), rlen) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    if (auto a = from_sockaddr(reinterpret_cast<sockaddr*>(&local), len); a && !a->ip.v6) source = a->ip;
  }
  ::close(fd);
  return source;
}

std::string ip_text(const IpAddress& ip) { return sockaddr_convert::ip_text(ip); }

std::optional<IpAddress> parse_ip(std::string_view text) { return sockaddr_convert::parse_ip(text); }

}  // namespace vorn::platform
