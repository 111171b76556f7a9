#include "tray/tray_client.h"

#include <cstring>

#include "platform/cmdline.h"
#include "platform/socket.h"

namespace vorn::tray {

namespace {

constexpr int kConnectTimeoutMs = 2000;
constexpr int kReceiveTimeoutSeconds = 30;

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
  // Only an address written as such: the tray never asks a resolver.
  auto ip = platform::parse_ip(address.host);
  if (!ip || ip->v6 != (address.host.find(':') != std::string::npos)) return std::nullopt;
  const platform::SocketAddress to{*ip, address.port};
  auto opened = platform::open_tcp_socket(ip->v6);
  if (!opened) return std::nullopt;
  platform::UniqueSocket sock(*opened);
  if (!platform::connect_within(sock.get(), to, kConnectTimeoutMs)) return std::nullopt;
  if (!platform::set_receive_timeout(sock.get(), kReceiveTimeoutSeconds * 1000)) return std::nullopt;
  if (!platform::send_all(sock.get(), tray_request_text(address, method, path))) return std::nullopt;
  std::string reply;
  char chunk[16384];
  while (true) {
    auto got = platform::receive_some(sock.get(), chunk, sizeof chunk);
    if (!got) return std::nullopt;  // a failed or timed-out receive
    const std::size_t n = *got;
    if (n == 0) break;
    if (reply.size() + n > kTrayReplyCap) return std::nullopt;
    reply.append(chunk, n);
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
