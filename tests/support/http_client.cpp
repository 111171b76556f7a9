/*
 * Talks HTTP over a loopback socket without checking or repairing what is sent, and splits the
 * reply into status, headers and body. RawClient connects in its constructor and gathers bytes in
 * received_ until the peer closes, then hands them to parse_response. send_raw runs that whole
 * exchange once, usually with a text from build_request.
 */
#include "support/http_client.h"

#include <chrono>
#include <cstring>

namespace vorn::test {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::int64_t now_ms() {
  // A steady clock keeps a deadline right when the system time is changed during a test.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == want) return v;
  return std::nullopt;
}

std::vector<std::string> HttpResponse::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

HttpResponse parse_response(std::string raw) {
  HttpResponse r;
  r.raw = std::move(raw);
  auto head_end = r.raw.find("\r\n\r\n");
  // Without a blank line head_end is npos and the whole text is taken as the head, so a reply cut
  // short still gives its status and headers, with an empty body.
  std::string_view head = std::string_view(r.raw).substr(0, head_end);
  if (head_end != std::string::npos) r.body = r.raw.substr(head_end + 4);
  std::size_t pos = 0;
  bool first = true;
  while (pos <= head.size()) {
    auto eol = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (first) {
      // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 404 Not Found" gives "404 Not Found"; a
      // first line that starts otherwise leaves status empty.
      if (line.starts_with("HTTP/1.1 ")) r.status = std::string(line.substr(9));
      first = false;
    } else if (auto colon = line.find(": "); colon != std::string_view::npos) {
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 2)));
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 2;
  }
  return r;
}

RawClient::RawClient(std::uint16_t port) {
  auto opened = platform::open_tcp_socket(false);
  if (!opened) return;
  fd_ = *opened;
  // Closing after a failed connect sets fd_ back to kNoSocket, which is how connected() learns of
  // it.
  if (!platform::connect_within(fd_, platform::loopback_v4(port), 10000)) close();
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  platform::close_socket(fd_);
  fd_ = platform::kNoSocket;
}

bool RawClient::send(std::string_view bytes) {
  return fd_ != platform::kNoSocket && platform::send_all(fd_, bytes).has_value();
}

void RawClient::shutdown_send() {
  if (fd_ != platform::kNoSocket) platform::shutdown_send(fd_);
}

bool RawClient::wait_closed(int timeout_ms) {
  std::int64_t until = now_ms() + timeout_ms;
  char buf[65536];
  while (true) {
    // Each round waits just for the time left until the one deadline, so a server that trickles
    // bytes cannot stretch the timeout.
    std::int64_t left = until - now_ms();
    if (left <= 0) return false;
    platform::SocketWait wait{fd_, true, false};
    auto ready = platform::wait_for_sockets(std::span(&wait, 1), static_cast<int>(left));
    if (!ready || *ready == 0) return false;
    auto n = platform::receive_some(fd_, buf, sizeof buf);
    if (!n || *n == 0) return true;  // closed (or reset)
    received_.append(buf, *n);
  }
}

HttpResponse RawClient::read_response(int timeout_ms) {
  // The result is not needed: after a timeout the bytes so far are parsed, along with those an
  // earlier wait_closed kept.
  wait_closed(timeout_ms);
  return parse_response(std::move(received_));
}

HttpResponse send_raw(std::uint16_t port, std::string_view request, int timeout_ms) {
  RawClient c(port);
  if (!c.connected()) return {};
  c.send(request);
  return c.read_response(timeout_ms);
}

std::string build_request(std::uint16_t port, std::string_view method, std::string_view target,
                          const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool has_host = false;
  // Names are compared in lower case, so a test's own "host" header also keeps the default one
  // out.
  for (const auto& [n, v] : headers) has_host = has_host || lower(n) == "host";
  if (!has_host) out += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::uint16_t free_port() {
  auto fd = platform::open_tcp_socket(false);
  if (!fd) return 0;
  std::uint16_t port = 0;
  // Port 0 lets the system choose, and the bound address then tells which port it took; a failure
  // leaves 0.
  if (platform::bind_socket(*fd, platform::loopback_v4(0), false)) {
    if (auto bound = platform::local_socket_address(*fd)) port = bound->port;
  }
  platform::close_socket(*fd);
  return port;
}

}  // namespace vorn::test
