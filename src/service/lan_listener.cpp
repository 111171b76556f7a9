/*
 * Keeps the LAN listener in step with the stored settings and serves what it accepts. A controller
 * pass decides whether to start, stop or move; a started listener gets its own accept thread and
 * its own stop flag, so an old loop cannot be revived by a later start. Certificates are prepared
 * before the port is bound, and the firewall opens once the accept thread runs. The accept loop
 * hands a connection to a thread that chooses between TLS and the redirect; the loop counts it in
 * pending and that thread counts it out.
 */
#include "service/lan_listener.h"

#include <mutex>
#include <optional>

#include "core/database.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/firewall.h"
#include "platform/thread.h"
#include "service/lan_certs.h"
#include "web/lan_settings.h"
#include "web/pipeline.h"

namespace vorn::service {

namespace {

constexpr const char* kRuleName = "name=Vorn Access 內網 HTTPS";
constexpr std::size_t kMaxRequestLine = 2048;
constexpr unsigned char kTlsHandshakeRecord = 0x16;

// A null stop is what marks the listener as not running. The port has to stay with its flag,
// because stopping needs it to reach the blocked accept.
struct LanListenerState {
  std::mutex lock;
  std::string last_error;
  std::shared_ptr<std::atomic<bool>> stop;  // present while a listener runs
  std::uint16_t port = 0;
};

LanListenerState& state() {
  static LanListenerState s;
  return s;
}

// Separate from the state's lock, since stop_locked and start_locked read the policy while they
// hold that one.
std::mutex policy_mutex;
LanListenerPolicy current_policy;

// Connections accepted and not yet handed on or closed, over all LAN listeners.
std::atomic<int> pending{0};

// Gives back the count that accept_lan_connections took, on whichever path the connection thread
// leaves.
struct PendingGuard {
  ~PendingGuard() { pending.fetch_sub(1); }
};

// Stop, with the state's lock held.
void stop_locked(LanListenerState& s) {
  // Needs a running listener: the flag is used without a null test. The accept loop holds its own
  // reference, so the flag outlives this function.
  std::shared_ptr<std::atomic<bool>> flag = std::move(s.stop);
  s.stop.reset();
  flag->store(true);
  // The accept is blocked: one connection wakes it, it sees the flag and ends.
  if (auto addresses = web::resolve_host_port("127.0.0.1:" + std::to_string(s.port))) {
    for (const web::SocketAddress& a : *addresses) {
      if (auto c = web::connect_with_timeout(a, lan_listener_policy().wake_timeout_ms)) {
        (*c)->close();
        break;
      }
    }
  }
  set_lan_firewall_rule(false, s.port);
}

// Start, with the state's lock held.
void start_locked(LanListenerState& s, std::uint16_t port, const std::string& db_path,
                  const LanConnectionHandler& handler) {
  const LanListenerPolicy policy = lan_listener_policy();
  std::string notice;
  const std::filesystem::path folder = web::lan_cert_folder(db_path);
  std::error_code ec;
  auto info = read_lan_cert_info(db_path);
  // A failed regeneration does not end the start: the listener is still bound, and connections are
  // closed for as long as there is no TLS configuration.
  if (!(std::filesystem::exists(folder / "server.der", ec) && info && info->cert_current)) {
    auto made = handle_lan_regenerate(db_path);
    if (!made) {
      s.last_error = "憑證產生失敗：" + made.error().message;
    } else if (made->root_reissued) {
      notice = kRootReissuedText;
    }
  }
  // Covers a start with current certificates but an empty cache, as after a program start; a
  // successful regeneration has already rebuilt it.
  if (!lan_tls_config()) build_lan_tls_config(db_path);

  // A name that does not resolve, an empty address list and a failed bind all end up in listener,
  // so one test below reports them.
  auto address = web::resolve_host_port(policy.bind_host + ":" + std::to_string(port));
  Result<web::TcpListener> listener = address ? (address->empty() ? fail("invalid socket address")
                                                                  : web::bind_listener(address->front()))
                                              : Result<web::TcpListener>(std::unexpected(address.error()));
  if (!listener) {
    s.last_error = "無法開啟連接埠 " + std::to_string(port) + "：" + listener.error().message;
    return;
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<web::TcpListener>(std::move(*listener));
  auto started = platform::spawn_detached([shared, flag, handler, db_path] {
    accept_lan_connections(std::move(*shared), flag, handler, db_path);
  });
  if (!started) {
    s.last_error = "無法開啟連接埠 " + std::to_string(port) + "：" + started.error().message;
    return;
  }
  // Set only after the bind and the thread have succeeded. After an earlier return stop is still
  // null, so the next pass tries again.
  s.stop = flag;
  s.port = port;
  s.last_error = notice;
  set_lan_firewall_rule(true, port);
}

// The request line of a plain connection: bytes up to and including the first LF, at most 2048; a time-out or
// another read error keeps what was read. Gives whether the line ran past 2048 bytes without an LF.
bool read_request_line(web::TcpStream& socket, std::string& line) {
  char chunk[512];
  while (line.size() < kMaxRequestLine) {
    // The read is capped at the space left, so line never grows past 2048 bytes. Bytes after the
    // LF in the same chunk are dropped: "GET / HTTP/1.1\r\nHost" keeps the text up to the LF.
    auto n = socket.read_some(chunk, std::min(sizeof chunk, kMaxRequestLine - line.size()));
    if (!n || *n == 0) return false;
    std::string_view got(chunk, *n);
    if (auto lf = got.find('\n'); lf != std::string_view::npos) {
      line.append(got.substr(0, lf + 1));
      return false;
    }
    line.append(got);
  }
  return true;
}

}  // namespace

// Waits while a pass holds the lock, so a caller may be held up by certificate generation.
LanStateSnapshot lan_state_snapshot() {
  LanListenerState& s = state();
  std::lock_guard lock(s.lock);
  return {s.port, s.stop != nullptr, s.last_error};
}

void note_lan_error(std::string_view text) {
  LanListenerState& s = state();
  std::lock_guard lock(s.lock);
  s.last_error = text;
}

void set_lan_listener_policy(const LanListenerPolicy& policy) {
  std::lock_guard lock(policy_mutex);
  current_policy = policy;
}

LanListenerPolicy lan_listener_policy() {
  std::lock_guard lock(policy_mutex);
  return current_policy;
}

void start_lan_listener(const std::string& db_path, LanConnectionHandler handler) {
  while (true) {
    run_lan_controller_pass(db_path, handler);
    platform::sleep_ms(lan_listener_policy().pass_interval_ms);
  }
}

// Same port and running means nothing to do, so a changed bind_host takes effect only at the next
// start. A move from 8443 to 9443 is a full stop followed by a start.
void run_lan_controller_pass(const std::string& db_path, const LanConnectionHandler& handler) {
  web::LanSettings settings;
  settings.enabled = false;
  if (auto db = core::open_database(db_path)) settings = web::lan_settings(*db);
  LanListenerState& s = state();
  std::lock_guard lock(s.lock);
  const bool running = s.stop != nullptr;
  if (!settings.enabled) {
    if (running) stop_locked(s);
    return;
  }
  if (running && s.port == settings.port) return;
  if (running) stop_locked(s);
  start_locked(s, settings.port, db_path, handler);
}

// Deleting first matters because netsh adds a second rule under the same name instead of replacing
// the first; without it a move would leave the old port open. Public networks stay outside the
// rule's profiles.
void set_lan_firewall_rule(bool add, std::uint16_t port) {
  platform::run_netsh({"advfirewall", "firewall", "delete", "rule", kRuleName});
  if (add) {
    platform::run_netsh({"advfirewall", "firewall", "add", "rule", kRuleName, "dir=in", "action=allow", "protocol=TCP",
                         "localport=" + std::to_string(port), "profile=private,domain"});
  }
}

void accept_lan_connections(web::TcpListener listener, std::shared_ptr<std::atomic<bool>> stop,
                            LanConnectionHandler handler, std::string db_path) {
  while (true) {
    auto accepted = listener.accept();
    if (!accepted) {
      // A lasting error (out of descriptors) must not spin the loop at full speed.
      platform::sleep_ms(lan_listener_policy().accept_error_pause_ms);
      continue;
    }
    std::unique_ptr<web::TcpStream> socket = std::move(*accepted);
    // The flag is looked at only after an accept returns, which is why stop_locked sets it before
    // making its wake connection.
    if (stop->load()) {
      socket->close();
      listener.close();
      return;
    }
    // Fetched for every connection, so a regenerated certificate is used without restarting the
    // listener.
    TlsConfig config = lan_tls_config();
    // fetch_add gives the count before this connection: with a limit of 256, 255 is let in and 256
    // is refused. Without a configuration the count was never raised, so it is lowered only when
    // config is set.
    if (!config || pending.fetch_add(1) >= lan_listener_policy().max_pending) {
      if (config) pending.fetch_sub(1);
      socket->close();
      continue;
    }
    // The shared holder makes the lambda copyable and leaves the socket within reach here if the
    // thread does not start.
    auto shared = std::make_shared<std::unique_ptr<web::TcpStream>>(std::move(socket));
    auto started = platform::run_on_kept_thread([shared, config, handler, db_path] {
      run_https_redirect(std::move(*shared), config, handler, db_path);
    });
    if (!started) {
      // No PendingGuard exists when the thread did not start, so the count is given back by hand.
      pending.fetch_sub(1);
      if (*shared) (*shared)->close();
    }
  }
}

void run_https_redirect(std::unique_ptr<web::TcpStream> socket, TlsConfig config, const LanConnectionHandler& handler,
                        const std::string& db_path) {
  // Takes over the count raised by the accept loop, so a caller must have raised pending first.
  std::optional<PendingGuard> held(std::in_place);
  const LanListenerPolicy policy = lan_listener_policy();
  (void)socket->set_receive_timeout(policy.socket_timeout_ms);
  (void)socket->set_send_timeout(policy.socket_timeout_ms);
  auto first = socket->peek_byte();
  // The byte is only peeked at, so the handshake still finds it in the socket. A failed peek goes
  // the TLS way too.
  if (!first || !*first || **first == kTlsHandshakeRecord) {
    auto stream = TlsStream::create(std::move(socket), std::move(config), web::pipeline_limits().head_deadline_ms);
    if (!stream) return;  // the socket closes with the failed attempt
    // Released before the handler runs, so long requests do not use up max_pending. The handshake
    // itself happens at the stream's first read or write.
    held.reset();
    handler(std::move(*stream), db_path);
    return;
  }
  auto local = socket->local_address();
  if (!local) {
    socket->close();
    return;
  }
  std::string line;
  bool over_long = read_request_line(*socket, line);
  // The host comes from the socket's own address, not from anything the client sent.
  std::string reply = "HTTP/1.1 301 Moved Permanently\r\nLocation: https://" + local->text() +
                      redirect_path(line, over_long) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)socket->write_all(reply);
  socket->close();
}

// The result goes straight into a Location header. "GET /a?b=1 HTTP/1.1" gives "/a?b=1"; "GET"
// alone gives "/".
std::string redirect_path(std::string_view line, bool over_long) {
  if (over_long || !platform::is_valid_utf8(line)) return "/";
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size() && words.size() < 2) {
    while (i < line.size() && core::is_ascii_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !core::is_ascii_space(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  if (words.size() < 2) return "/";
  std::string_view target = words[1];
  // A target such as "//host/x" would be read by a browser as another host, so it falls back to
  // "/".
  if (!target.starts_with("/") || target.starts_with("//") || target.size() > kMaxRequestLine) return "/";
  // Keeps control characters out of the reply's header; bytes above 126 are refused even when they
  // are valid UTF-8.
  for (unsigned char c : target)
    if (c < 33 || c > 126) return "/";
  return std::string(target);
}

namespace testing {
void reset_lan_listener() {
  LanListenerState& s = state();
  std::lock_guard lock(s.lock);
  if (s.stop) stop_locked(s);
  s.last_error.clear();
  s.port = 0;
}
}  // namespace testing

}  // namespace vorn::service
