#pragma once
// TCP sockets as the system gives them: BSD sockets on POSIX, Winsock on Windows. A socket is a number that these
// calls hand out and take back (a descriptor on POSIX, a SOCKET on Windows); no socket is inherited by a child
// process, and no write to a socket whose peer went away ends the process. Failures carry the system's text
// "text (os error N)" and N as the code. The streams and listeners of the program are built on these calls.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/socket_address.h"

namespace vorn::platform {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A socket owned by one scope: closed when the owner goes, never copied.
class UniqueSocket {
 public:
  explicit UniqueSocket(SocketHandle s = kNoSocket) : s_(s) {}
  UniqueSocket(UniqueSocket&& other) noexcept : s_(other.release()) {}
  UniqueSocket& operator=(UniqueSocket&&) = delete;
  UniqueSocket(const UniqueSocket&) = delete;
  ~UniqueSocket();
  SocketHandle get() const { return s_; }
  SocketHandle release() {
    const SocketHandle s = s_;
    s_ = kNoSocket;
    return s;
  }

 private:
  SocketHandle s_;
};

// A new TCP socket of the address family (IPv6 when v6), blocking unless asked otherwise.
Result<SocketHandle> open_tcp_socket(bool v6, bool nonblocking = false);
// Closes the socket; kNoSocket is ignored.
void close_socket(SocketHandle s);

// Binds the socket; with reuse_address a restarted server takes its port back while old connections linger
// (a port another program listens on still fails to bind).
Result<void> bind_socket(SocketHandle s, const SocketAddress& at, bool reuse_address);
Result<void> listen_on_socket(SocketHandle s, int backlog);
// The next connection of a listening socket.
Result<SocketHandle> accept_connection(SocketHandle listener);

// Connects; on a nonblocking socket true means connected at once and false that the connection goes on (wait
// until the socket is writable, then ask pending_socket_error).
Result<bool> start_connect(SocketHandle s, const SocketAddress& to);
// The error that ended a connection attempt in the background, 0 for none (SO_ERROR).
Result<int> pending_socket_error(SocketHandle s);
// Connects with a time-out of real time; the socket is left blocking. "connection timed out" when it ran out.
Result<void> connect_within(SocketHandle s, const SocketAddress& to, int timeout_ms);

Result<void> set_socket_nonblocking(SocketHandle s, bool nonblocking);
// Send and receive time-outs of a blocking socket (0: none).
Result<void> set_receive_timeout(SocketHandle s, int ms);
Result<void> set_send_timeout(SocketHandle s, int ms);
// Sends small writes at once (TCP_NODELAY).
Result<void> set_no_delay(SocketHandle s, bool on);
// TCP keep-alive probes after idle_s of silence, every interval_s, dropping the connection after count unanswered.
Result<void> set_keepalive(SocketHandle s, int idle_s, int interval_s, int count);

// Sends what it can of the bytes (at least one unless it fails).
Result<std::size_t> send_some(SocketHandle s, const char* data, std::size_t size);
// Sends every byte.
Result<void> send_all(SocketHandle s, std::string_view bytes);
// Receives up to size bytes; 0 when the peer closed. With peek the bytes stay waiting. A receive that waited out
// its time-out (or would wait on a nonblocking socket) fails with "timed out (os error N)", which
// socket_timed_out recognises.
Result<std::size_t> receive_some(SocketHandle s, char* buffer, std::size_t size, bool peek = false);
bool socket_timed_out(const Error& e);
// The system's text of a socket error number, with the number as its code.
Error socket_error(int code);
// What a socket error number means to a caller that treats some of them apart.
enum class SocketErrorKind {
  timed_out, would_block, refused, reset, aborted, not_connected, address_not_available, invalid_argument, other
};
SocketErrorKind socket_error_kind(int code);
// The number of "the call would block" (EAGAIN; WSAEWOULDBLOCK on Windows).
int would_block_error();

Result<SocketAddress> local_socket_address(SocketHandle s);
Result<SocketAddress> peer_socket_address(SocketHandle s);
// Ends this side's sending (the peer reads the end); receiving goes on.
void shutdown_send(SocketHandle s);
// Ends both directions, waking a thread blocked on the socket; the socket stays open until closed.
void shutdown_both(SocketHandle s);

// One socket to wait for: readable (or the peer closed) and writable as asked.
struct SocketWait {
  SocketHandle socket = kNoSocket;  // kNoSocket: ignored
  bool read = false;
  bool write = false;
  bool readable = false;  // set by wait_for_sockets
  bool writable = false;
  bool failed = false;  // an error or a hang-up on the socket
};
// Waits up to timeout_ms of real time (-1: without end) until one socket is ready; gives how many are.
Result<int> wait_for_sockets(std::span<SocketWait> sockets, int timeout_ms);

// The addresses host and port resolve to (IPv4 and IPv6, the resolver's order); on failure the resolver's text
// alone, its error number as the code.
Result<std::vector<SocketAddress>> resolve_address(const std::string& host, std::uint16_t port);

// The IPv4 address this host would send from to reach the address: a datagram socket is connected to it, which
// only chooses the route, and no packet leaves. None when there is no route.
std::optional<IpAddress> route_source_ipv4(const IpAddress& to);

// The text forms of IpAddress, by the system's conversion.
std::string ip_text(const IpAddress& ip);

}  // namespace vorn::platform
