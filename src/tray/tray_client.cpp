#include "tray/tray_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/cmdline.h"
#include "platform/unique_fd.h"

namespace vorn::tray {

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kReceiveTimeoutSeconds = 30;

using Socket = platform::UniqueFd;

// Connects with a time-out: a non-blocking connect, a wait for it, then blocking again.
bool connect_within(int fd, const sockaddr* sa, socklen_t len, int timeout_ms) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  if (::connect(fd, sa, len) != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&p, 1, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0 || err != 0) return false;
  }
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

const core::JsonValue* string_member(const core::JsonValue& v, std::string_view name) {
  const core::JsonValue* m = v.find(name);
  return m && m->is_string() ? m : nullptr;
}

// A text member: absent gives the fallback (or failure when required); present must be a string.
bool read_text(const core::JsonValue& obj, std::string_view name, bool required, std::string& out) {
  const core::JsonValue* m = obj.find(name);
  if (!m) return !required;
  if (!m->is_string()) return false;
  out = m->text;
  return true;
}

bool read_count(const core::JsonValue& obj, std::string_view name, bool required, std::int64_t& out) {
  const core::JsonValue* m = obj.find(name);
  if (!m) return !required;
  if (m->kind != core::JsonKind::number) return false;
  auto v = m->as_int64();
  if (!v) return false;
  out = *v;
  return true;
}

}  // namespace

std::string TrayAddress::text() const {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::string tray_request_text(const TrayAddress& address, std::string_view method, std::string_view path) {
  const std::string hostport = address.text();
  std::string req = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + hostport + "\r\n";
  if (method == "POST") req += "Origin: http://" + hostport + "\r\nContent-Length: 0\r\n";
  req += "Connection: close\r\n\r\n";
  return req;
}

std::optional<core::JsonValue> read_tray_reply(std::string_view reply) {
  if (!platform::is_valid_utf8(reply)) return std::nullopt;
  const auto end = reply.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view head = reply.substr(0, end);
  if (head.size() < 12 || head.substr(0, 12) != "HTTP/1.1 200") return std::nullopt;
  auto body = core::parse_json(reply.substr(end + 4));
  if (!body) return std::nullopt;
  return std::move(*body);
}

std::optional<core::JsonValue> tray_http_request(const TrayAddress& address, std::string_view method,
                                                 std::string_view path) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  if (address.host.find(':') != std::string::npos) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET6, address.host.c_str(), &a6->sin6_addr) != 1) return std::nullopt;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(address.port);
    len = sizeof *a6;
    family = AF_INET6;
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
    if (::inet_pton(AF_INET, address.host.c_str(), &a4->sin_addr) != 1) return std::nullopt;
    a4->sin_family = AF_INET;
    a4->sin_port = htons(address.port);
    len = sizeof *a4;
  }
  Socket sock(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::nullopt;
  if (!connect_within(sock.get(), reinterpret_cast<sockaddr*>(&ss), len, kConnectTimeoutMs)) return std::nullopt;
  timeval tv{kReceiveTimeoutSeconds, 0};
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;
  if (!write_all(sock.get(), tray_request_text(address, method, path))) return std::nullopt;
  std::string reply;
  char chunk[16384];
  while (true) {
    ssize_t n = ::recv(sock.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // a failed or timed-out receive
    if (n == 0) break;
    if (reply.size() + static_cast<std::size_t>(n) > kTrayReplyCap) return std::nullopt;
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  return read_tray_reply(reply);
}

std::optional<Status> read_status(const core::JsonValue& reply) {
  if (!reply.is_object()) return std::nullopt;
  Status s;
  if (!read_text(reply, "version", true, s.version)) return std::nullopt;
  const core::JsonValue* counts = reply.find("counts");
  if (!counts || !counts->is_object()) return std::nullopt;
  if (!read_count(*counts, "online", true, s.counts.online) || !read_count(*counts, "offline", true, s.counts.offline) ||
      !read_count(*counts, "todos", true, s.counts.todos) || !read_count(*counts, "paused", true, s.counts.paused) ||
      !read_count(*counts, "held", false, s.counts.held)) {
    return std::nullopt;
  }
  if (!read_text(reply, "update", false, s.update)) return std::nullopt;
  if (const core::JsonValue* share = reply.find("share")) {
    if (!share->is_object()) return std::nullopt;
    if (!read_text(*share, "url", false, s.share.url) || !read_text(*share, "reason", false, s.share.reason)) {
      return std::nullopt;
    }
  }
  return s;
}

std::optional<Status> fetch_tray_status(const TrayAddress& address) {
  auto reply = tray_http_request(address, "GET", "/api/tray/status");
  if (!reply) return std::nullopt;
  return read_status(*reply);
}

CloseAnswer read_close_answer(const core::JsonValue& reply) {
  CloseAnswer a;
  a.reason = "工作完成";
  if (!reply.is_object()) return a;
  const core::JsonValue* can = reply.find("can_close");
  a.can_close = can && can->is_true();
  if (auto* b = string_member(reply, "backup")) a.backup = b->text;
  if (auto* r = string_member(reply, "reason")) a.reason = r->text;
  return a;
}

RestartAnswer read_restart_answer(const core::JsonValue& reply) {
  RestartAnswer a;
  a.reason = "有工作正在進行";
  if (!reply.is_object()) return a;
  const core::JsonValue* can = reply.find("can_restart");
  a.can_restart = can && can->is_true();
  if (auto* r = string_member(reply, "reason")) a.reason = r->text;
  return a;
}

}  // namespace vorn::tray
