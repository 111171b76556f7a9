#include "app/face_block_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "controller/link_error.h"
#include "platform/unique_fd.h"

namespace vorn::app {

namespace {

constexpr std::size_t kReadPiece = 512;

using Socket = platform::UniqueFd;

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

std::optional<std::uint16_t> port_of(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
  SocketAddress out;
  if (text.starts_with('[')) {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    auto port = port_of(text.substr(close + 2));
    std::string host(text.substr(1, close - 1));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (!port || host.find('%') != std::string::npos || ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) {
      return std::nullopt;
    }
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = port_of(text.substr(colon + 1));
  std::string host(text.substr(0, colon));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  // inet_pton takes only the strict dotted form (four decimal parts), as an address literal should be.
  if (!port || ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(*port);
  out.length = sizeof(sockaddr_in);
  return out;
}

int wait_for(int fd, short events, std::int64_t ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(ms, 0)));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::unexpected<Error> os_fail(int err) { return std::unexpected(controller::os_link_error(err)); }

Result<void> connect_socket(int fd, const SocketAddress& a, std::int64_t timeout_ms) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.storage), a.length) == 0) return {};
  if (errno != EINPROGRESS) return os_fail(errno);
  int r = wait_for(fd, POLLOUT, timeout_ms);
  if (r == 0) return controller::link_fail(controller::LinkKind::timed_out, "connection timed out");
  if (r < 0) return os_fail(errno);
  int so_error = 0;
  socklen_t len = sizeof so_error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
  if (so_error != 0) return os_fail(so_error);
  return {};
}

// Complete once the long frame's announced length (bytes 4 and 5, plus its six framing bytes) has arrived.
bool announced_length_reached(const controller::Bytes& held) {
  return held.size() >= 6 && held.size() >= static_cast<std::size_t>(held[4] * 256 + held[5]) + 6;
}

}  // namespace

Result<controller::Bytes> send_face_block_frame(std::string_view address, controller::ByteView frame,
                                                FaceLinkTimings timings) {
  auto target = parse_socket_address(address);
  if (!target) return fail("invalid socket address syntax");
  Socket s(::socket(target->storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) return os_fail(errno);
  TRY(connect_socket(s.get(), *target, timings.connect_timeout_ms));

  std::size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(s.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return os_fail(errno);
    int r = wait_for(s.get(), POLLOUT, timings.read_timeout_ms);
    if (r == 0) return os_fail(EAGAIN);
    if (r < 0) return os_fail(errno);
  }

  controller::Bytes held;
  while (!announced_length_reached(held)) {
    int r = wait_for(s.get(), POLLIN, timings.read_timeout_ms);
    if (r == 0) return os_fail(EAGAIN);
    if (r < 0) return os_fail(errno);
    std::uint8_t piece[kReadPiece];
    ssize_t n = ::recv(s.get(), piece, sizeof piece, 0);
    if (n == 0) break;  // the peer closed
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return os_fail(errno);
    }
    held.insert(held.end(), piece, piece + n);
  }
  return held;
}

}  // namespace vorn::app
