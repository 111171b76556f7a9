#include "branch/host_link.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "branch/host_stream.h"
#include "branch/messages.h"
#include "branch/wire.h"
#include "branch/ws.h"
#include "controller/ip_text.h"
#include "controller/link_error.h"
#include "core/base64.h"
#include "core/cli.h"
#include "platform/clock.h"
#include "platform/secure_random.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "web/socket.h"

namespace vorn::branch {

namespace {

using controller::LinkKind;

constexpr std::uint64_t kMaxBackoffS = 60;
constexpr std::uint64_t kSteadyLinkS = 60;
constexpr std::uint64_t kRefusedWaitS = 60;
constexpr std::uint64_t kOffWaitS = 5;
constexpr const char* kBroken = "連線中斷";
constexpr const char* kBadAddress = "總公司網址格式不對";
constexpr const char* kNoHead = "總公司沒有回應（TLS 或網路問題）";
constexpr const char* kUnknownData = "總公司送來無法辨識的資料";
constexpr const char* kUnknownAnswer = "總公司的回應無法辨識";
constexpr const char* kClosedByHq = "總公司關閉了連線";

std::mutex g_timings_mutex;
HostLinkTimings g_timings;
std::mutex g_in_flight_mutex;
std::shared_ptr<std::atomic<int>> g_in_flight = std::make_shared<std::atomic<int>>(0);

HostLinkTimings timings() {
  std::lock_guard guard(g_timings_mutex);
  return g_timings;
}

LinkOutcome retry(std::string text) { return {LinkEnd::retry, std::move(text)}; }
LinkOutcome refused(std::string text) { return {LinkEnd::refused, std::move(text)}; }

WsMaskKey fresh_mask() {
  WsMaskKey key{};
  (void)platform::secure_random_bytes(key);
  return key;
}

Result<void> send_frame(LinkStream& s, std::uint8_t opcode, std::string_view payload) {
  return s.write_all(encode_ws_frame(opcode, payload, fresh_mask()));
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// An IPv4 address with a port, or a bracketed IPv6 address with a port; never a host name.
bool is_ip_socket_address(std::string_view a) {
  if (a.starts_with('[')) {
    const std::size_t close = a.find("]:");
    if (close == std::string_view::npos) return false;
    const std::string_view ip = a.substr(1, close - 1);
    return ip.find(':') != std::string_view::npos && controller::is_ip_address_text(ip) &&
           parse_port(a.substr(close + 2)).has_value();
  }
  const std::size_t colon = a.rfind(':');
  if (colon == std::string_view::npos) return false;
  return controller::is_ipv4_text(a.substr(0, colon)) && parse_port(a.substr(colon + 1)).has_value();
}

std::optional<controller::ReplyMode> parse_until(std::string_view until) {
  if (until == "std") return controller::ReplyMode::standard();
  if (until == "short") return controller::ReplyMode::short_reply();
  if (!until.starts_with("h_open:")) return std::nullopt;
  const std::string_view n = until.substr(7);
  if (n.empty() || n.size() > 3 || !std::ranges::all_of(n, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  std::from_chars(n.data(), n.data() + n.size(), value);
  if (value > 255) return std::nullopt;
  return controller::ReplyMode::h_open(static_cast<std::uint8_t>(value));
}

nlohmann::json refusal(std::uint64_t id, LinkKind kind, const char* text) {
  return build_branch_reply(id, controller::link_fail(kind, text));
}

// Finished replies from the workers to the link loop; dropped with the last share when the link has ended.
// A push also rings the loop's doorbell, so that the loop's wait for the socket ends at once and a reply leaves
// without waiting out the read tick.
struct RelayReplies {
  std::mutex mutex;
  std::deque<std::string> ready;
  platform::SocketDoorbell doorbell;
  void push(const nlohmann::json& reply) {
    std::string text = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    {
      std::lock_guard guard(mutex);
      ready.push_back(std::move(text));
    }
    doorbell.ring();
  }
  std::deque<std::string> take() {
    doorbell.drain();
    std::lock_guard guard(mutex);
    return std::exchange(ready, {});
  }
};

// Waits at most one read tick for bytes on the link or a finished reply; true when the link has bytes to read.
bool wait_for_link(LinkStream& s, const RelayReplies& replies, std::int64_t tick_ms) {
  if (s.buffered()) return true;
  platform::SocketWait waits[2];
  waits[0].socket = s.fd();
  waits[0].read = true;
  waits[1].socket = replies.doorbell.handle();
  waits[1].read = true;
  const auto n = platform::wait_for_sockets(waits, static_cast<int>(tick_ms));
  return n && *n > 0 && (waits[0].readable || waits[0].failed);
}

void start_relay(const RelayRequest& request, const std::shared_ptr<RelayReplies>& replies,
                 const std::shared_ptr<std::atomic<int>>& in_flight) {
  if (in_flight->fetch_add(1) >= kMaxRelayInFlight) {
    in_flight->fetch_sub(1);
    replies->push(refusal(request.id, LinkKind::other, "分店主機同時處理的請求太多"));
    return;
  }
  auto started = platform::spawn_detached([request, replies, in_flight] {
    auto outcome = controller::exchange_tcp(request.addr, request.packet, request.timeout_ms, request.mode);
    replies->push(build_branch_reply(request.id, outcome));
    in_flight->fetch_sub(1);
  });
  if (!started) {
    // The system refused a thread: the request is still answered and the link goes on.
    in_flight->fetch_sub(1);
    replies->push(refusal(request.id, LinkKind::other, "分店主機目前無法處理這個請求"));
  }
}

struct HqAddress {
  bool https = true;
  std::string host_part;  // after "://", port included
  std::string host;
  std::uint16_t port = 443;
};

std::optional<HqAddress> split_hq(const std::string& hq) {
  const std::size_t sep = hq.find("://");
  if (sep == std::string::npos) return std::nullopt;
  const std::string scheme = hq.substr(0, sep);
  if (scheme != "https" && scheme != "http") return std::nullopt;
  HqAddress a;
  a.https = scheme == "https";
  a.host_part = hq.substr(sep + 3);
  a.host = a.host_part;
  a.port = a.https ? 443 : 80;
  if (const std::size_t colon = a.host_part.rfind(':'); colon != std::string::npos) {
    if (auto port = parse_port(std::string_view(a.host_part).substr(colon + 1))) {
      a.host = a.host_part.substr(0, colon);
      a.port = *port;
    }
  }
  return a;
}

// The reply head of the upgrade, with the bytes read past it moved into rest.
Result<std::string> read_reply_head(LinkStream& s, std::string& rest, std::int64_t deadline) {
  std::string buffer;
  for (;;) {
    if (const std::size_t end = buffer.find("\r\n\r\n"); end != std::string::npos) {
      rest = buffer.substr(end + 4);
      buffer.resize(end + 4);
      return buffer;
    }
    if (buffer.size() > kHttpHeadLimit || platform::steady_ms() > deadline) return fail(kNoHead);
    char chunk[2048];
    auto n = s.read_some(chunk, sizeof chunk);
    if (!n && is_read_timeout(n.error())) continue;
    if (!n || *n == 0) return fail(kNoHead);
    buffer.append(chunk, *n);
  }
}

std::string status_word(const std::string& head) {
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  std::size_t i = line.find(' ');
  if (i == std::string_view::npos) return "";
  while (i < line.size() && line[i] == ' ') ++i;
  const std::size_t end = line.find(' ', i);
  return std::string(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
}

std::string without_https(const std::string& hq) { return hq.starts_with("https://") ? hq.substr(8) : hq; }

// The answer to hello; on welcome, a changed branch name is saved.
std::optional<LinkOutcome> await_welcome(LinkStream& s, std::string& buffer, const HostState& state,
                                         const std::string& db_path, const HostLinkTimings& t) {
  const std::int64_t deadline = platform::steady_ms() + t.hello_ms;
  for (;;) {
    auto frame = parse_ws_frame(buffer);
    if (!frame) return retry(kUnknownData);
    if (!*frame) {
      if (platform::steady_ms() > deadline) return retry("總公司沒有回應招呼");
      char chunk[8192];
      auto n = s.read_some(chunk, sizeof chunk);
      if (!n && is_read_timeout(n.error())) continue;
      if (!n || *n == 0) return retry(kBroken);
      buffer.append(chunk, *n);
      continue;
    }
    const WsFrame& f = **frame;
    if (f.opcode == kWsClose) return retry(kClosedByHq);
    if (f.opcode != kWsText) continue;
    const nlohmann::json j = nlohmann::json::parse(f.payload, nullptr, false);
    const auto t_member = j.is_object() ? j.find("t") : j.end();
    if (!j.is_object() || t_member == j.end() || !t_member->is_string()) return retry(kUnknownAnswer);
    const std::string kind = t_member->get<std::string>();
    if (kind == "welcome") {
      if (auto name = j.find("name"); name != j.end() && name->is_string() && *name != state.branch_name) {
        HostState renamed = state;
        renamed.branch_name = name->get<std::string>();
        (void)save_host_state(db_path, renamed);
      }
      return std::nullopt;
    }
    if (kind == "reject") {
      auto reason = j.find("reason");
      return refused(reason != j.end() && reason->is_string() ? reason->get<std::string>() : "總公司拒絕連線");
    }
    return retry(kUnknownAnswer);
  }
}

LinkOutcome run_link(LinkStream& s, std::string& buffer, const HostLinkTimings& t) {
  set_link_phase("connected");
  auto replies = std::make_shared<RelayReplies>();
  auto in_flight = std::make_shared<std::atomic<int>>(0);
  {
    std::lock_guard guard(g_in_flight_mutex);
    g_in_flight = in_flight;
  }
  std::int64_t next_heartbeat = platform::steady_ms() + t.heartbeat_ms;
  bool ping_out = false;  // a ping awaits its pong, sent at ping_sent
  std::int64_t ping_sent = 0;
  std::int64_t ping_sent_us = 0;  // the same instant in microseconds: a round trip shown in whole ms would lose its decimal
  for (;;) {
    if (branch_link_restart.load()) {
      (void)send_frame(s, kWsClose, ws_close_payload(kCloseNormal));
      return {LinkEnd::restart, ""};
    }
    for (const std::string& reply : replies->take())
      if (!send_frame(s, kWsText, reply)) return retry(kBroken);
    const std::int64_t now = platform::steady_ms();
    if (!ping_out && now >= next_heartbeat) {
      if (!send_frame(s, kWsPing, "hb")) return retry(kBroken);
      ping_out = true;
      ping_sent = now;
      ping_sent_us = platform::steady_us();
    } else if (ping_out && now - ping_sent > t.pong_ms) {
      return retry("總公司 10 秒沒有回應心跳");
    }
    if (!wait_for_link(s, *replies, t.tick_ms)) continue;
    char chunk[8192];
    auto n = s.read_some(chunk, sizeof chunk);
    if (n && *n == 0) return retry(kBroken);
    if (!n && !is_read_timeout(n.error())) return retry(kBroken);
    if (n) buffer.append(chunk, *n);
    for (;;) {
      auto frame = parse_ws_frame(buffer);
      if (!frame) return retry(kUnknownData);
      if (!*frame) break;
      const WsFrame& f = **frame;
      if (f.opcode == kWsText) {
        const nlohmann::json j = nlohmann::json::parse(f.payload, nullptr, false);
        if (!j.is_object()) continue;
        auto kind = j.find("t");
        if (kind == j.end() || *kind != "x") continue;
        auto request = read_relay_request(j);
        if (!request) {
          replies->push(request.error());
        } else {
          start_relay(*request, replies, in_flight);
        }
      } else if (f.opcode == kWsPing) {
        if (!send_frame(s, kWsPong, f.payload)) return retry(kBroken);
      } else if (f.opcode == kWsPong) {
        const std::int64_t at = platform::steady_ms();
        if (ping_out) set_link_rtt(static_cast<double>(platform::steady_us() - ping_sent_us) / 1000.0);
        ping_out = false;
        next_heartbeat = at + t.heartbeat_ms;
      } else if (f.opcode == kWsClose) {
        return retry(kClosedByHq);
      }
    }
  }
}


// A JSON integer that is not negative (a parser keeps it signed or unsigned by how it was written).
std::optional<std::uint64_t> unsigned_member(const nlohmann::json& m, const char* name) {
  auto it = m.find(name);
  if (it == m.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

std::expected<RelayRequest, nlohmann::json> read_relay_request(const nlohmann::json& m) {
  RelayRequest r;
  const auto id = unsigned_member(m, "id");
  if (!id) return std::unexpected(refusal(0, LinkKind::invalid_input, "缺少編號"));
  r.id = *id;
  auto bad = [&](const char* text) { return std::unexpected(refusal(r.id, LinkKind::invalid_input, text)); };
  auto addr = m.find("addr");
  if (addr == m.end() || !addr->is_string()) return bad("缺少卡機位址");
  r.addr = addr->get<std::string>();
  if (!is_ip_socket_address(r.addr)) return bad("卡機位址不是 IP:Port");
  std::string pkt;
  if (auto p = m.find("pkt"); p != m.end()) {
    if (!p->is_string()) return bad("封包格式錯誤");
    pkt = p->get<std::string>();
  }
  auto bytes = core::base64_decode(pkt);
  if (!bytes) return bad("封包格式錯誤");
  if (bytes->empty()) return bad("封包是空的");
  r.packet.assign(bytes->begin(), bytes->end());
  const auto ms = unsigned_member(m, "ms");
  if (!ms || *ms == 0) return bad("缺少逾時");
  r.timeout_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(*ms, kMaxRelayTimeoutMs));
  auto until = m.find("until");
  std::optional<controller::ReplyMode> mode;
  if (until != m.end() && until->is_string()) mode = parse_until(until->get<std::string>());
  if (!mode) return bad("不認得的收取方式");
  r.mode = *mode;
  return r;
}

LinkOutcome connect_head_office(const HostState& state, const std::string& db_path) {
  const HostLinkTimings t = timings();
  set_link_phase_detail("connecting", "正在連到總公司 " + without_https(state.hq));
  const auto hq = split_hq(state.hq);
  if (!hq) return retry(kBadAddress);
  const std::string lookup = hq->host.find(':') != std::string::npos && !hq->host.starts_with('[')
                                 ? "[" + hq->host + "]:" + std::to_string(hq->port)
                                 : hq->host + ":" + std::to_string(hq->port);
  auto addresses = web::resolve_host_port(lookup);
  if (!addresses) return retry("找不到總公司（" + hq->host + "），請確認這台可以上網");
  if (addresses->empty()) return retry("找不到總公司");
  auto tcp = web::connect_with_timeout(addresses->front(), static_cast<int>(t.connect_ms));
  if (!tcp) return retry("連不上總公司");
  const platform::SocketHandle fd = (*tcp)->release();
  (void)platform::set_no_delay(fd, true);
  std::unique_ptr<LinkStream> stream;
  if (hq->https) {
    std::string name = hq->host;
    if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
    if (!valid_server_name(name)) {
      plain_link_stream(fd);  // closes the socket
      return retry(kBadAddress);
    }
    // The handshake gets a deadline of its own: the 20 ms read tick would fail it on any real network.
    (void)platform::set_receive_timeout(fd, static_cast<int>(t.handshake_ms));
    (void)platform::set_send_timeout(fd, static_cast<int>(t.handshake_ms));
    auto tls = tls_link_stream(fd, name);
    if (!tls) return retry(tls.error().message);
    stream = std::move(*tls);
  } else {
    stream = plain_link_stream(fd);
  }
  (void)platform::set_receive_timeout(fd, static_cast<int>(t.tick_ms));
  (void)platform::set_send_timeout(fd, 10000);

  std::uint8_t key_bytes[16] = {};
  (void)platform::secure_random_bytes(key_bytes);
  const std::string key = core::base64_encode(std::span<const std::uint8_t>(key_bytes));
  const std::string request = "GET /branch/v1/link HTTP/1.1\r\nHost: " + hq->host_part +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                              "\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer " + state.token +
                              "\r\nUser-Agent: vorn-access-branch/" + core::kProgramVersion + "\r\n\r\n";
  if (!stream->write_all(request)) return retry(kBroken);
  std::string buffer;
  auto head = read_reply_head(*stream, buffer, platform::steady_ms() + t.head_ms);
  if (!head) return retry(head.error().message);
  const std::string status = status_word(*head);
  if (status == "401")
    return refused("總公司不接受這台：可能已在總公司解除配對、停用或刪除這家分店。請到總公司確認，必要時重新配對");
  if (status == "404") return refused("總公司沒有開啟分店連線（或網址不是總公司）");
  if (status == "503") return retry("總公司的分店連線已滿");
  if (status != "101") return retry("總公司回應異常（" + status + "）");
  const auto accept = http_header_value(*head, "sec-websocket-accept");
  if (!accept || *accept != ws_accept_key(key)) return retry("總公司的回應不正確（中間可能有其他設備改寫連線）");
  if (!send_frame(*stream, kWsText, branch_hello_json(core::kProgramVersion))) return retry(kBroken);
  if (auto answer = await_welcome(*stream, buffer, state, db_path, t)) return *answer;
  return run_link(*stream, buffer, t);
}

std::uint64_t next_retry_backoff(std::uint64_t backoff, std::uint64_t lasted_s) {
  if (lasted_s >= kSteadyLinkS) backoff = 0;
  return backoff == 0 ? 1 : std::min(backoff * 2, kMaxBackoffS);
}

void supervisor_turn(const std::string& db_path, std::uint64_t& backoff, const SupervisorHooks& hooks) {
  auto wait = [&](std::uint64_t s) { hooks.wait ? hooks.wait(s) : sleep_unless_woken(s); };
  auto now = [&] { return hooks.now_ms ? hooks.now_ms() : platform::steady_ms(); };
  const auto state = load_host_state(db_path);
  if (!state) {
    set_link_phase("off");
    backoff = 0;
    wait(kOffWaitS);
    return;
  }
  branch_link_restart.exchange(false);
  const std::int64_t start = now();
  const LinkOutcome outcome = hooks.connect ? hooks.connect(*state, db_path) : connect_head_office(*state, db_path);
  const auto lasted = static_cast<std::uint64_t>(std::max<std::int64_t>(0, now() - start) / 1000);
  switch (outcome.end) {
    case LinkEnd::retry:
      backoff = next_retry_backoff(backoff, lasted);
      set_link_phase_detail("retry", outcome.text + "；" + std::to_string(backoff) + " 秒後重新連線");
      wait(backoff);
      break;
    case LinkEnd::refused:
      set_link_phase_detail("refused", outcome.text + "（" + std::to_string(kRefusedWaitS) + " 秒後再試）");
      wait(kRefusedWaitS);
      backoff = kRefusedWaitS;
      break;
    case LinkEnd::restart: backoff = 0; break;
  }
}

void run_branch_host_link(const std::string& db_path) {
  std::uint64_t backoff = 0;
  for (;;) supervisor_turn(db_path, backoff);
}

namespace testing {
void set_host_link_timings(const HostLinkTimings& t) {
  std::lock_guard guard(g_timings_mutex);
  g_timings = t;
}
int relay_in_flight() {
  std::lock_guard guard(g_in_flight_mutex);
  return g_in_flight->load();
}
}  // namespace testing

}  // namespace vorn::branch
