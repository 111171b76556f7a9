#include "cloud/remote_listener.h"

#include <mutex>
#include <span>

#include "cloud/remote_state.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "web/pipeline.h"
#include "web/reply.h"
#include "web/request_reader.h"
#include "web/server.h"

namespace vorn::cloud {

namespace {

constexpr std::size_t kPeekBytes = 16;
constexpr std::string_view kBranchGet = "GET /branch/v1/";
constexpr std::string_view kBranchPost = "POST /branch/v1/";
// The request handler's limits of one head line and of all header lines.
constexpr std::size_t kLineBytes = 8192;
constexpr std::size_t kHeadBytes = 16384;

std::mutex g_limits_mutex;
DispatchLimits g_limits;

std::mutex g_endpoint_mutex;
BranchEndpoint g_endpoint;

BranchEndpoint branch_endpoint() {
  std::lock_guard guard(g_endpoint_mutex);
  return g_endpoint;
}

DispatchLimits limits() {
  std::lock_guard guard(g_limits_mutex);
  return g_limits;
}

bool set_blocking(int fd, bool blocking) { return platform::set_socket_nonblocking(fd, !blocking).has_value(); }

// Peeks until the class is known or the wait has run out (then it is the web side's).
FirstBytes peek_class(web::TcpStream& conn, const DispatchLimits& lim, std::int64_t deadline) {
  char buffer[kPeekBytes];
  for (;;) {
    auto n = conn.peek_some(buffer, sizeof buffer);
    if (!n) return FirstBytes::web;
    const FirstBytes c = classify_first_bytes(std::string_view(buffer, *n));
    if (c != FirstBytes::wait) return c;
    if (platform::steady_ms() >= deadline) return FirstBytes::web;
    platform::sleep_ms(lim.peek_nap_ms);
  }
}

// Reads the request head (up to the empty line, within the head limits and the deadline) so that the answer
// follows the request; whatever does not arrive in time is left to the drain before the close.
void read_request_head(web::TcpStream& conn, std::int64_t deadline) {
  web::RequestReader reader(conn);
  reader.set_deadline(deadline);
  std::size_t total = 0;
  while (total <= kHeadBytes) {
    auto line = reader.read_line(kLineBytes);
    if (!line || !line->has_line_feed) return;
    total += line->bytes.size();
    if (line->bytes == "\r\n" || line->bytes == "\n") return;
  }
}

}  // namespace

FirstBytes classify_first_bytes(std::string_view peeked) {
  if (peeked.empty()) return FirstBytes::web;
  if (peeked.size() < kPeekBytes) return FirstBytes::wait;
  peeked = peeked.substr(0, kPeekBytes);
  if (peeked.starts_with(kBranchGet) || peeked == kBranchPost) return FirstBytes::branch;
  return FirstBytes::web;
}

void set_branch_endpoint(BranchEndpoint endpoint) {
  std::lock_guard guard(g_endpoint_mutex);
  g_endpoint = std::move(endpoint);
}

void set_dispatch_limits(const DispatchLimits& l) {
  std::lock_guard guard(g_limits_mutex);
  g_limits = l;
}

void dispatch_tunnel_request(std::unique_ptr<web::TcpStream> conn, const std::string& db_path) {
  const DispatchLimits lim = limits();
  const std::int64_t deadline = platform::steady_ms() + lim.first_bytes_ms;
  (void)conn->set_receive_timeout(static_cast<int>(lim.first_bytes_ms));
  if (peek_class(*conn, lim, deadline) == FirstBytes::branch) {
    // Branch links take no connection slot: the endpoint keeps limits of its own.
    if (const BranchEndpoint endpoint = branch_endpoint())
      endpoint(conn->release(), db_path, remote_branch_allowed.load());
    else
      conn->close();
    return;
  }
  if (!remote_web_allowed.load()) {
    // Closing with the request still unread would reset the connection and could cost the peer the reply.
    read_request_head(*conn, deadline);
    web::Writer writer = [&](std::string_view piece) { return conn->write_all(piece); };
    if (web::write_http_reply(writer, "404 Not Found", "text/plain; charset=utf-8", "Not found"))
      web::drain_before_close(*conn);
    conn->close();
    return;
  }
  if (!web::try_enter_connection()) {
    conn->close();  // every slot taken: closed without a reply
    return;
  }
  const web::RemoteHosts hosts{read_remote_host_text(), read_custom_host_text()};
  (void)web::handle_http_request(*conn, db_path, web::ListenerKind::remote, hosts);
  web::leave_connection();
}

void accept_tunnel_connections(web::TcpListener listener, std::shared_ptr<std::atomic<bool>> stop,
                               std::string db_path) {
  const int fd = listener.fd();
  if (!set_blocking(fd, false)) return;  // the socket closes with the listener
  while (!stop->load()) {
    // Waiting in poll rather than in fixed naps: a connection is taken at once, the flag seen within one wait.
    platform::SocketWait w{fd, true, false};
    auto ready = platform::wait_for_sockets(std::span(&w, 1), static_cast<int>(limits().idle_poll_ms));
    if (!ready || *ready <= 0) continue;
    auto accepted = platform::accept_connection(fd);
    if (!accepted) {
      // Another taker was first (would block); anything else is given a moment before the next try.
      if (platform::socket_error_kind(accepted.error().code) != platform::SocketErrorKind::would_block) {
        platform::sleep_ms(200);
      }
      continue;
    }
    const int c = static_cast<int>(*accepted);
    if (stop->load()) {
      platform::close_socket(c);
      break;
    }
    set_blocking(c, true);
    auto conn = std::make_shared<std::unique_ptr<web::TcpStream>>(std::make_unique<web::TcpStream>(c));
    auto started = platform::spawn_detached([conn, db_path] { dispatch_tunnel_request(std::move(*conn), db_path); });
    if (!started) conn->reset();
  }
  listener.close();
}

}  // namespace vorn::cloud
