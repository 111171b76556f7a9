#include "branch/endpoint.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <mutex>

#include <nlohmann/json.hpp>

#include "auth/tokens.h"
#include "branch/links.h"
#include "branch/messages.h"
#include "branch/registry.h"
#include "branch/wire.h"
#include "branch/ws.h"
#include "cloud/remote_state.h"
#include "core/audit.h"
#include "core/database.h"
#include "core/json_writer.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace vorn::branch {

namespace {

constexpr std::int64_t kTickMs = 200;
constexpr std::int64_t kGreetingMs = 10000;
constexpr std::int64_t kSilenceMs = 45000;
constexpr std::int64_t kSeenEveryMs = 60000;
constexpr std::size_t kPairBodyLimit = 4096;
constexpr const char* kBadCode = "配對碼錯誤或已過期";
constexpr const char* kBadToken = "分店權杖無效，請重新配對";

std::atomic<int> g_links{0};
std::atomic<int> g_intake{0};
std::mutex g_limits_mutex;
BranchEndpointLimits g_limits;

BranchEndpointLimits limits() {
  std::lock_guard guard(g_limits_mutex);
  return g_limits;
}

// A counter slot held for a scope: taken only below the cap, given back at the end.
class CountedSlot {
 public:
  CountedSlot(std::atomic<int>& counter, int cap) : counter_(counter) {
    if (counter_.fetch_add(1) >= cap) {
      counter_.fetch_sub(1);
      return;
    }
    held_ = true;
  }
  ~CountedSlot() { release(); }
  void release() {
    if (held_) counter_.fetch_sub(1);
    held_ = false;
  }
  bool held() const { return held_; }

 private:
  std::atomic<int>& counter_;
  bool held_ = false;
};

Result<void> error_reply(int fd, std::string_view status, std::string_view text) {
  core::JsonObjectText body;
  body.boolean("ok", false).text("error", text);
  return write_branch_http_reply(fd, status, body.done());
}

struct Request {
  std::string method;
  std::string path;
  std::string head;
  std::string rest;
};

Request parse_request(HttpHead h) {
  Request r;
  const std::string_view line = std::string_view(h.head).substr(0, h.head.find("\r\n"));
  const auto words = core::split(line, ' ');
  if (!words.empty()) r.method = std::string(words[0]);
  if (words.size() > 1) r.path = std::string(words[1].substr(0, words[1].find('?')));
  r.head = std::move(h.head);
  r.rest = std::move(h.rest);
  return r;
}

bool host_is_ours(const std::string& head) {
  const auto host = http_header_value(head, "host");
  const std::string remote = cloud::read_remote_host_text();
  if (!host || remote.empty()) return false;
  if (core::iequals_ascii(*host, remote)) return true;
  const std::string custom = cloud::read_custom_host_text();
  return !custom.empty() && core::iequals_ascii(*host, custom);
}

std::size_t content_length(const std::string& head) {
  auto text = http_header_value(head, "content-length").value_or("");
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

struct Paired {
  std::int64_t id = 0;
  std::string name;
  std::string token;
};

Result<Paired> pair_with_code(core::Db& db, std::string_view code) {
  const std::string n = normalize_pairing_code(code);
  if (n.size() != 8) return fail(kBadCode);
  Paired p;
  bool enabled = false;
  {
    auto stmt = TRY(db.prepare("SELECT id, name, enabled FROM branches WHERE pair_hash=?1 AND pair_expires>=?2"));
    TRY(stmt.bind_all(branch_sha256_hex(n), static_cast<std::int64_t>(core::unix_now())));
    if (!TRY(stmt.step())) return fail(kBadCode);
    p.id = stmt.int64(0);
    p.name = stmt.text(1);
    enabled = stmt.int64(2) != 0;
  }
  if (!enabled) return fail("這家分店已停用，請總公司先啟用");
  p.token = TRY(auth::random_token_hex());
  TRY(db.run("UPDATE branches SET token_hash=?1, pair_hash='', pair_expires=0, paired_at=?2 WHERE id=?3",
             branch_sha256_hex(p.token), static_cast<std::int64_t>(core::unix_now()), p.id));
  close_branch_link(p.id);
  return p;
}

void serve_pairing(int fd, const std::string& db_path, Request& req, std::int64_t deadline) {
  const std::size_t length = content_length(req.head);
  if (length > kPairBodyLimit) {
    (void)error_reply(fd, "413 Payload Too Large", "too large");
    return;
  }
  std::string body = std::move(req.rest);
  while (body.size() < length) {
    char chunk[1024];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && platform::steady_ms() <= deadline))) {
      continue;
    }
    if (n <= 0) return;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  body.resize(length);
  const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  std::string code;
  if (j.is_object()) {
    if (auto it = j.find("code"); it != j.end() && it->is_string()) code = it->get<std::string>();
  }
  auto db = core::open_database(db_path);
  if (!db) {
    (void)error_reply(fd, "403 Forbidden", db.error().message);
    return;
  }
  auto paired = pair_with_code(*db, code);
  (void)core::write_audit(*db, std::nullopt, "branch_pair", paired ? "branch=" + std::to_string(paired->id) : "",
                          paired ? "ok" : "failed");
  if (!paired) {
    (void)error_reply(fd, "403 Forbidden", paired.error().message);
    return;
  }
  core::JsonObjectText ok;
  ok.boolean("ok", true).signed_number("branch_id", paired->id).text("name", paired->name).text("token", paired->token)
      .number("proto", kBranchProto);
  (void)write_branch_http_reply(fd, "200 OK", ok.done());
}

struct Admitted {
  std::int64_t id = 0;
  std::string name;
};

std::optional<Admitted> find_token(const std::string& db_path, const std::string& head) {
  const auto auth = http_header_value(head, "authorization");
  if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
  const std::string token(core::trim_ascii(std::string_view(*auth).substr(7)));
  if (token.size() != 64) return std::nullopt;
  auto db = core::open_database(db_path);
  if (!db) return std::nullopt;
  auto stmt = db->prepare("SELECT id, name FROM branches WHERE token_hash=?1 AND enabled=1");
  if (!stmt || !stmt->bind(1, branch_sha256_hex(token))) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return Admitted{stmt->int64(0), stmt->text(1)};
}

// Reads into buffer; false when the link must end (peer closed, a read error). A time-out tick is true.
bool read_more(int fd, std::string& buffer) {
  char chunk[8192];
  ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n > 0) {
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

Result<void> send_frame(LinkWriter& writer, std::uint8_t opcode, std::string_view payload) {
  std::lock_guard guard(writer.mutex);
  return write_ws_frame_tcp(writer.fd, opcode, payload);
}

void run_link(const std::string& db_path, std::int64_t branch_id, BranchLink& link, int fd, std::string& buffer) {
  std::int64_t last_frame = platform::steady_ms();
  std::int64_t last_seen = last_frame;
  while (!link.close_requested->load()) {
    for (;;) {
      auto frame = parse_ws_frame(buffer);
      if (!frame) {
        link.close_requested->exchange(true);
        break;
      }
      if (!*frame) break;
      last_frame = platform::steady_ms();
      const WsFrame& f = **frame;
      if (f.opcode == kWsText) {
        deliver_branch_reply(*link.pending, f.payload);
      } else if (f.opcode == kWsClose) {
        (void)send_frame(*link.writer, kWsClose, f.payload);
        link.close_requested->exchange(true);
        break;
      } else if (f.opcode == kWsPing) {
        if (!send_frame(*link.writer, kWsPong, f.payload)) break;
      }
    }
    if (link.close_requested->load()) break;
    const std::int64_t now = platform::steady_ms();
    if (now - last_frame > kSilenceMs) break;
    if (now - last_seen > kSeenEveryMs) {
      record_branch_seen(db_path, link.app, branch_id);
      last_seen = now;
    }
    if (!read_more(fd, buffer)) break;
  }
}

// After the 101: the hello within 10 s, then welcome, registration and the link until it ends.
void serve_link(int fd, const std::string& db_path, const Admitted& branch, std::string buffer) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  set_socket_timeout(fd, SO_RCVTIMEO, kTickMs);
  const std::int64_t start = platform::steady_ms();
  std::optional<WsFrame> first;
  while (!first) {
    auto frame = parse_ws_frame(buffer);
    if (!frame) return;
    if (*frame) {
      first = std::move(**frame);
      break;
    }
    if (platform::steady_ms() - start > kGreetingMs) return;
    if (!read_more(fd, buffer)) return;
  }
  if (first->opcode != kWsText) return;
  const auto hello = read_branch_hello(first->payload);
  if (!hello) return;
  if (!hello->proto_ok) {
    record_branch_seen(db_path, hello->app, branch.id);
    (void)write_ws_frame_tcp(fd, kWsText, branch_reject_json());
    (void)write_ws_frame_tcp(fd, kWsClose, ws_close_payload(kCloseRejected));
    return;
  }
  BranchLink link;
  link.app = hello->app;
  link.serial = next_link_serial();
  // The duplicate is closed with the last share of the writer, so an exchange still holding it never writes to
  // a handle number the process has given to another connection.
  link.writer = std::shared_ptr<LinkWriter>(new LinkWriter, [](LinkWriter* w) {
    if (w->fd >= 0) ::close(w->fd);
    delete w;
  });
  link.writer->fd = ::dup(fd);
  if (link.writer->fd < 0) return;
  set_socket_timeout(link.writer->fd, SO_SNDTIMEO, 5000);
  if (!send_frame(*link.writer, kWsText, branch_welcome_json(branch.id, branch.name))) return;
  link.connected_at = core::unix_now();
  register_branch_link(branch.id, link);
  record_branch_seen(db_path, link.app, branch.id);
  run_link(db_path, branch.id, link, fd, buffer);
  (void)send_frame(*link.writer, kWsClose, ws_close_payload(kCloseNormal));
  remove_branch_link(branch.id, link.serial);
  drop_waiting_exchanges(*link.pending);
  record_branch_seen(db_path, link.app, branch.id);
  // Exchanges that still hold the writer fail their writes at once.
  ::shutdown(fd, SHUT_RDWR);
}

void serve(int fd, const std::string& db_path, bool links_allowed) {
  const BranchEndpointLimits lim = limits();
  CountedSlot intake(g_intake, lim.max_intake);
  if (!intake.held()) return;
  set_socket_timeout(fd, SO_SNDTIMEO, 5000);
  set_socket_timeout(fd, SO_RCVTIMEO, kTickMs);
  const std::int64_t deadline = platform::steady_ms() + lim.intake_ms;
  auto head = read_http_head(fd, deadline);
  if (!head) return;
  Request req = parse_request(std::move(*head));
  if (!links_allowed || !host_is_ours(req.head)) {
    (void)error_reply(fd, "404 Not Found", "Not found");
    return;
  }
  if (req.method == "POST" && req.path == "/branch/v1/pair") {
    serve_pairing(fd, db_path, req, deadline);
    return;
  }
  if (req.method != "GET" || req.path != "/branch/v1/link") {
    (void)error_reply(fd, "404 Not Found", "Not found");
    return;
  }
  intake.release();
  const auto branch = find_token(db_path, req.head);
  if (!branch) {
    (void)error_reply(fd, "401 Unauthorized", kBadToken);
    return;
  }
  const auto upgrade = http_header_value(req.head, "upgrade");
  const auto key = http_header_value(req.head, "sec-websocket-key");
  if (!upgrade || !core::iequals_ascii(*upgrade, "websocket") || !key) {
    (void)error_reply(fd, "400 Bad Request", "需要 WebSocket");
    return;
  }
  CountedSlot counted(g_links, lim.max_links);
  if (!counted.held()) {
    (void)error_reply(fd, "503 Service Unavailable", "分店連線數已達上限");
    return;
  }
  const std::string switching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: " + ws_accept_key(*key) + "\r\n\r\n";
  if (!send_all_bytes(fd, switching)) return;
  serve_link(fd, db_path, *branch, std::move(req.rest));
}

}  // namespace

Result<void> write_branch_http_reply(int fd, std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  out.append(body);
  return send_all_bytes(fd, out);
}

void serve_branch_endpoint(int fd, const std::string& db_path, bool links_allowed) {
  serve(fd, db_path, links_allowed);
  ::close(fd);
}

void start_branch_endpoint(int fd, const std::string& db_path, bool links_allowed) {
  auto thread = platform::spawn_thread([fd, db_path, links_allowed] { serve_branch_endpoint(fd, db_path, links_allowed); });
  if (!thread) {
    ::close(fd);
    return;
  }
  thread->detach();
}

int live_link_count() { return g_links.load(); }

namespace testing {
void set_branch_endpoint_limits(const BranchEndpointLimits& l) {
  std::lock_guard guard(g_limits_mutex);
  g_limits = l;
}
}  // namespace testing

}  // namespace vorn::branch
