// Winsock. Sockets are made without inheritance (WSA_FLAG_NO_HANDLE_INHERIT), so a child never holds a listener
// or a connection of ours; Winsock raises no signal on a broken connection.
#include "platform/socket.h"

#include <cstring>

#include "platform/windows/win32.h"
// After winsock2.h, whose records it converts.
#include "platform/sockaddr_convert.h"
// After winsock2.h, which it builds on.
#include <mstcpip.h>

namespace vorn::platform {

namespace {
using sockaddr_convert::from_sockaddr;
using sockaddr_convert::to_sockaddr;

std::unexpected<Error> failed(int err) { return std::unexpected(socket_error(err)); }
std::unexpected<Error> last_socket_error() { return failed(WSAGetLastError()); }

SOCKET sock(SocketHandle s) { return static_cast<SOCKET>(s); }

Result<SocketAddress> address_of(SocketHandle s, int(WSAAPI* get)(SOCKET, sockaddr*, int*)) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (get(sock(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return last_socket_error();
  auto a = from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  if (!a) return fail("unsupported address family");
  return *a;
}

// Winsock takes its socket time-outs as a DWORD of milliseconds.
Result<void> set_timeout(SocketHandle s, int option, int ms) {
  const DWORD v = static_cast<DWORD>(ms < 0 ? 0 : ms);
  if (setsockopt(sock(s), SOL_SOCKET, option, reinterpret_cast<const char*>(&v), sizeof v) != 0) {
    return last_socket_error();
  }
  return {};
}

Result<void> set_int_option(SocketHandle s, int level, int option, int value) {
  if (setsockopt(sock(s), level, option, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
    return last_socket_error();
  }
  return {};
}

bool is_timeout_code(int code) { return code == WSAETIMEDOUT || code == WSAEWOULDBLOCK; }
std::unexpected<Error> timed_out(int code) {
  return fail("timed out (os error " + std::to_string(code) + ")", code);
}
}  // namespace

Result<SocketHandle> open_tcp_socket(bool v6, bool nonblocking) {
  win32::ensure_winsock();
  SOCKET s = WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return last_socket_error();
  const SocketHandle h = static_cast<SocketHandle>(s);
  if (nonblocking) {
    if (auto r = set_socket_nonblocking(h, true); !r) {
      closesocket(s);
      return std::unexpected(r.error());
    }
  }
  return h;
}

void close_socket(SocketHandle s) {
  if (s != kNoSocket) closesocket(sock(s));
}

// Windows lets SO_REUSEADDR take a port another program listens on; its exclusive use keeps the port ours, and
// a restarted server binds again without it while old connections linger.
Result<void> bind_socket(SocketHandle s, const SocketAddress& at, bool reuse_address) {
  if (reuse_address) (void)set_int_option(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
  sockaddr_storage ss;
  const int len = to_sockaddr<int>(at, ss);
  if (::bind(sock(s), reinterpret_cast<sockaddr*>(&ss), len) != 0) return last_socket_error();
  return {};
}

Result<void> listen_on_socket(SocketHandle s, int backlog) {
  if (::listen(sock(s), backlog) != 0) return last_socket_error();
  return {};
}

Result<SocketHandle> accept_connection(SocketHandle listener) {
  SOCKET s = ::accept(sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return last_socket_error();
  // An accepted socket takes its flags from the listener: not inherited either.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return static_cast<SocketHandle>(s);
}

Result<bool> start_connect(SocketHandle s, const SocketAddress& to) {
  sockaddr_storage ss;
  const int len = to_sockaddr<int>(to, ss);
  if (::connect(sock(s), reinterpret_cast<sockaddr*>(&ss), len) == 0) return true;
  const int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK || err == WSAEINPROGRESS) return false;
  return failed(err);
}

Result<int> pending_socket_error(SocketHandle s) {
  int err = 0;
  int len = sizeof err;
  if (getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) {
    return last_socket_error();
  }
  return err;
}

Result<void> set_socket_nonblocking(SocketHandle s, bool nonblocking) {
  u_long on = nonblocking ? 1 : 0;
  if (ioctlsocket(sock(s), FIONBIO, &on) != 0) return last_socket_error();
  return {};
}

Result<void> set_receive_timeout(SocketHandle s, int ms) { return set_timeout(s, SO_RCVTIMEO, ms); }
Result<void> set_send_timeout(SocketHandle s, int ms) { return set_timeout(s, SO_SNDTIMEO, ms); }

Result<void> set_no_delay(SocketHandle s, bool on) { return set_int_option(s, IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0); }

Result<void> set_keepalive(SocketHandle s, int idle_s, int interval_s, int count) {
  (void)count;  // Windows probes ten times; the count is not settable before Windows 10 1709 and not under Wine
  tcp_keepalive k{1, static_cast<ULONG>(idle_s) * 1000, static_cast<ULONG>(interval_s) * 1000};
  DWORD returned = 0;
  if (WSAIoctl(sock(s), SIO_KEEPALIVE_VALS, &k, sizeof k, nullptr, 0, &returned, nullptr, nullptr) != 0) {
    return last_socket_error();
  }
  return {};
}

Result<std::size_t> send_some(SocketHandle s, const char* data, std::size_t size) {
  const int want = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  const int n = ::send(sock(s), data, want, 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  const int err = WSAGetLastError();
  if (is_timeout_code(err)) return timed_out(err);
  return failed(err);
}

Result<std::size_t> receive_some(SocketHandle s, char* buffer, std::size_t size, bool peek) {
  const int want = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  const int n = ::recv(sock(s), buffer, want, peek ? MSG_PEEK : 0);
  if (n >= 0) return static_cast<std::size_t>(n);
  const int err = WSAGetLastError();
  if (is_timeout_code(err)) return timed_out(err);
  return failed(err);
}

Error socket_error(int code) { return Error(win32::error_text(static_cast<DWORD>(code)), code); }

SocketErrorKind socket_error_kind(int code) {
  switch (code) {
    case WSAETIMEDOUT: return SocketErrorKind::timed_out;
    case WSAEWOULDBLOCK: return SocketErrorKind::would_block;
    case WSAECONNREFUSED: return SocketErrorKind::refused;
    case WSAECONNRESET: return SocketErrorKind::reset;
    case WSAECONNABORTED: return SocketErrorKind::aborted;
    case WSAENOTCONN: return SocketErrorKind::not_connected;
    case WSAEADDRNOTAVAIL: return SocketErrorKind::address_not_available;
    case WSAEINVAL: return SocketErrorKind::invalid_argument;
    default: return SocketErrorKind::other;
  }
}

int would_block_error() { return WSAEWOULDBLOCK; }

bool socket_timed_out(const Error& e) { return is_timeout_code(e.code); }

Result<SocketAddress> local_socket_address(SocketHandle s) { return address_of(s, getsockname); }
Result<SocketAddress> peer_socket_address(SocketHandle s) { return address_of(s, getpeername); }

void shutdown_send(SocketHandle s) {
  if (s != kNoSocket) ::shutdown(sock(s), SD_SEND);
}

void shutdown_both(SocketHandle s) {
  if (s != kNoSocket) ::shutdown(sock(s), SD_BOTH);
}

Result<int> wait_for_sockets(std::span<SocketWait> sockets, int timeout_ms) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(sockets.size());
  for (const SocketWait& w : sockets) {
    const short events = static_cast<short>((w.read ? POLLRDNORM : 0) | (w.write ? POLLWRNORM : 0));
    // WSAPoll refuses an invalid socket in its list: an ignored entry gets one that reports nothing.
    fds.push_back({w.socket == kNoSocket ? INVALID_SOCKET : sock(w.socket), events, 0});
  }
  const int rc = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
  if (rc == SOCKET_ERROR) return last_socket_error();
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].readable = (fds[i].revents & (POLLRDNORM | POLLHUP)) != 0;
    sockets[i].writable = (fds[i].revents & POLLWRNORM) != 0;
    sockets[i].failed = (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  }
  return rc;
}

Result<std::vector<SocketAddress>> resolve_address(const std::string& host, std::uint16_t port) {
  win32::ensure_winsock();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const int rc = GetAddrInfoW(win32::wide(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
  if (rc != 0) return fail(win32::error_message(static_cast<DWORD>(rc)), rc);
  std::vector<SocketAddress> out;
  for (ADDRINFOW* p = found; p; p = p->ai_next) {
    if (auto a = from_sockaddr(p->ai_addr, static_cast<int>(p->ai_addrlen))) out.push_back(*a);
  }
  FreeAddrInfoW(found);
  return out;
}

std::optional<IpAddress> route_source_ipv4(const IpAddress& to) {
  win32::ensure_winsock();
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return std::nullopt;
  std::optional<IpAddress> source;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  SocketAddress remote{to, 80};
  sockaddr_storage rs;
  const int rlen = to_sockaddr<int>(remote, rs);
  sockaddr_storage local{};
  int len = sizeof local;
  if (!to.v6 && ::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(s, reinterpret_cast<sockaddr*>(&rs), rlen) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    if (auto a = from_sockaddr(reinterpret_cast<sockaddr*>(&local), len); a && !a->ip.v6) source = a->ip;
  }
  closesocket(s);
  return source;
}

std::string ip_text(const IpAddress& ip) {
  win32::ensure_winsock();
  return sockaddr_convert::ip_text(ip);
}

std::optional<IpAddress> parse_ip(std::string_view text) {
  win32::ensure_winsock();
  return sockaddr_convert::parse_ip(text);
}

}  // namespace vorn::platform
