/*
 * Sends one frame over a fresh TCP connection and collects the raw reply. The address text is
 * parsed first, so a malformed one is refused before any connection is made. After the send, a
 * loop alternates between waiting for the socket and reading a piece, and checks the bytes held
 * against the length the reply announces. The reply is not decoded or checked here.
 */
#include "app/face_block_link.h"

#include <optional>
#include <string>

#include "controller/link_error.h"
#include "controller/exchange.h"
#include "platform/socket.h"

namespace vorn::app {

namespace {

constexpr std::size_t kReadPiece = 512;

// Takes digits only, so signs and spaces are refused. At most five digits keep v at 99999 or less,
// which cannot overflow before the range check: "65535" passes, "65536" does not.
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

// "a.b.c.d:port" or "[v6]:port"; the system's reading takes only the strict dotted form (four decimal parts),
// as an address literal should be, and no zone.
std::optional<platform::SocketAddress> parse_socket_address(std::string_view text) {
  if (text.starts_with('[')) {
    std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    auto port = port_of(text.substr(close + 2));
    // For "[::1]:80" close is 4, so the host is the 3 characters from index 1, "::1", and the port
    // text starts at index 6.
    const std::string_view host = text.substr(1, close - 1);
    if (!port || host.find('%') != std::string_view::npos || host.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    auto ip = platform::parse_ip(host);
    if (!ip || !ip->v6) return std::nullopt;
    return platform::SocketAddress{*ip, *port};
  }
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = port_of(text.substr(colon + 1));
  const std::string_view host = text.substr(0, colon);
  if (!port || host.find('\0') != std::string_view::npos) return std::nullopt;
  auto ip = platform::parse_ip(host);
  // An IPv6 address needs its brackets: "::1:80" splits at the last colon into "::1" and 80, and
  // is refused here.
  if (!ip || ip->v6) return std::nullopt;
  return platform::SocketAddress{*ip, *port};
}

std::unexpected<Error> os_fail(int err) { return std::unexpected(controller::os_link_error(err)); }

// Complete once the long frame's announced length (bytes 4 and 5, plus its six framing bytes) has arrived.
bool announced_length_reached(const controller::Bytes& held) {
  // The first test keeps the reads of bytes 4 and 5 inside the buffer. Length bytes 1 and 2
  // announce 258, so the reply is complete at 264 bytes.
  return held.size() >= 6 && held.size() >= static_cast<std::size_t>(held[4] * 256 + held[5]) + 6;
}

}  // namespace

Result<controller::Bytes> send_face_block_frame(std::string_view address, controller::ByteView frame,
                                                FaceLinkTimings timings) {
  auto target = parse_socket_address(address);
  if (!target) return fail("invalid socket address syntax");
  platform::UniqueSocket s(TRY(controller::connect_link(*target, timings.connect_timeout_ms)));
  TRY(controller::send_link_bytes(s.get(), frame, timings.read_timeout_ms));

  controller::Bytes held;
  while (!announced_length_reached(held)) {
    const int ready = TRY(controller::wait_for_link(s.get(), false, timings.read_timeout_ms));
    // The timeout starts anew for each wait, so it limits the silence between pieces and not the
    // whole reply.
    if (ready == 0) return os_fail(platform::would_block_error());
    char piece[kReadPiece];
    auto got = platform::receive_some(s.get(), piece, sizeof piece);
    if (!got) {
      // The socket can be reported ready and still have nothing to read; that is no failure, so
      // wait again.
      if (platform::socket_error_kind(got.error().code) == platform::SocketErrorKind::would_block) continue;
      return os_fail(got.error().code);
    }
    // Whatever arrived before the close is returned as success, so the caller may get an empty or
    // incomplete frame.
    if (*got == 0) break;  // the peer closed
    held.insert(held.end(), piece, piece + *got);
  }
  return held;
}

}  // namespace vorn::app
