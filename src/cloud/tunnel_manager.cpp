#include "cloud/tunnel_manager.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "cloud/cloud_client.h"
#include "cloud/manifest.h"
#include "cloud/remote_listener.h"
#include "cloud/remote_state.h"
#include "core/http_client.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "web/socket.h"

namespace vorn::cloud {

namespace {

constexpr std::int64_t kBindRetryMs = 30'000;
constexpr std::int64_t kRequestRetryMs = 60'000;
constexpr std::int64_t kStartRetryMs = 300'000;
constexpr std::int64_t kReleaseRetryMs = 900'000;
constexpr std::int64_t kSteadyReadyMs = 60'000;
constexpr std::uint64_t kMaxBackoffS = 300;

bool default_probe(std::uint16_t port) {
  core::HttpGetOptions o;
  o.total = std::chrono::milliseconds(2000);
  o.max_body = 4096;
  o.max_redirects = 0;
  o.error_status_fails = false;
  auto reply = core::http_get("http://127.0.0.1:" + std::to_string(port) + "/ready", o);
  return reply && reply->status == 200;
}

// A port the system picks on 127.0.0.1, released again at once; 0 when none can be had.
std::uint16_t free_loopback_port() {
  auto l = web::bind_listener(web::loopback_v4(0));
  if (!l) return 0;
  auto a = l->local_address();
  return a ? a->port : 0;
}

std::string custom_host_of(const CloudState& s) {
  if (const core::JsonValue* h = s.remote_custom.find("host"); h && h->is_string()) return h->text;
  return "";
}

// A load, change and save of cloud.json under the lock; failures are the caller's to ignore.
template <typename Change>
Result<void> change_cloud_state(const std::string& db_path, Change change) {
  std::lock_guard lock(cloud_state_lock());
  auto s = load_cloud_state(db_path);
  if (!s) return fail(kCloudNotRegistered);
  change(*s);
  return save_cloud_state(db_path, *s);
}

}  // namespace

std::filesystem::path connector_path(const std::string& db_path) {
  return platform::file_beside(db_path, "connector") / "cloudflared.exe";
}

TunnelManager::TunnelManager(std::string db_path, TunnelManagerOptions options)
    : db_path_(std::move(db_path)), options_(std::move(options)) {
  if (!options_.probe_ready) options_.probe_ready = default_probe;
  if (options_.connector_keys.empty()) options_.connector_keys = update_signing_keys();
  const std::int64_t start = now();
  listener_deadline_ = request_deadline_ = start_deadline_ = release_deadline_ = start;
}

TunnelManager::~TunnelManager() {
  stop_connector();
  stop_remote_listener();
}

std::int64_t TunnelManager::now() const { return options_.now_ms ? options_.now_ms() : platform::steady_ms(); }

void TunnelManager::stop_connector() {
  if (connector_pid_ < 0) return;
  platform::stop_child_process(connector_pid_);
  connector_pid_ = -1;
  ready_since_.reset();
}

void TunnelManager::stop_remote_listener() {
  if (!listener_) return;
  listener_->stop->store(true);
  listener_.reset();
}

bool TunnelManager::take_wake() {
  if (!tunnel_wake.exchange(false)) return false;
  const std::int64_t t = now();
  listener_deadline_ = request_deadline_ = start_deadline_ = release_deadline_ = t;
  backoff_s_ = 0;
  return true;
}

void TunnelManager::pass() {
  const std::string base = cloud_base_url();
  const std::int64_t t = now();
  std::optional<CloudState> state = load_cloud_state(db_path_);
  const bool active = state && (state->remote_enabled || state->branch_enabled) && !state->remote_blocked &&
                      state->status != "disabled";
  if (!active) {
    stand_down(state, base, t);
    return;
  }
  remote_web_allowed.exchange(state->remote_enabled);
  remote_branch_allowed.exchange(state->branch_enabled);
  const auto port = ensure_listener(*state, t);
  if (!port) return;
  if (!state->tunnel_ready || state->tunnel_port != *port || state->tunnel_token.empty()) {
    if (t < request_deadline_) return;
    stop_connector();
    set_tunnel_status("starting", kTunnelStarting, *port);
    if (auto granted = request_tunnel(base, *port); !granted) {
      set_tunnel_status("error", granted.error().message, *port);
      request_deadline_ = t + kRequestRetryMs;
      return;
    }
    state = load_cloud_state(db_path_);
    if (!state) return;
  }
  publish_remote_host(state->remote_host);
  publish_custom_host(custom_host_of(*state));
  if (connector_pid_ < 0) {
    start_connector(*state, *port, t);
  } else {
    watch_connector(*port, t);
  }
}

void TunnelManager::stand_down(const std::optional<CloudState>& state, const std::string& base, std::int64_t t) {
  remote_web_allowed.exchange(false);
  remote_branch_allowed.exchange(false);
  stop_connector();
  stop_remote_listener();
  publish_remote_host("");
  publish_custom_host("");
  if (!state) {
    set_tunnel_status("off", "", 0);
  } else if (state->remote_enabled || state->branch_enabled) {
    set_tunnel_status("blocked", kTunnelBlocked, 0);  // a blocked tunnel is kept at the cloud: no release
  } else {
    set_tunnel_status("off", "", 0);
    if (state->tunnel_ready && t >= release_deadline_) release_tunnel(base, t);
  }
}

void TunnelManager::release_tunnel(const std::string& base, std::int64_t t) {
  std::lock_guard lock(cloud_state_lock());
  auto s = load_cloud_state(db_path_);
  bool released = false;
  if (s) {
    auto reply = cloud_request(base, "DELETE", kTunnelPath, credentials_of(*s), "");
    if (reply && cloud_reply_flag(*reply, "ok")) {
      s->tunnel_ready = false;
      s->tunnel_token.clear();
      released = save_cloud_state(db_path_, *s).has_value();
    }
  }
  if (!released) release_deadline_ = t + kReleaseRetryMs;
}

std::optional<std::uint16_t> TunnelManager::ensure_listener(const CloudState& state, std::int64_t t) {
  if (listener_ && state.remote_port != 0 && state.remote_port != listener_->port) {
    stop_connector();
    stop_remote_listener();
  }
  if (listener_) return listener_->port;
  if (t < listener_deadline_) return std::nullopt;
  Result<web::TcpListener> bound = fail("");
  std::string detail;
  if (state.remote_port != 0) {
    bound = web::bind_listener(web::loopback_v4(state.remote_port));
    if (!bound)
      detail = "遠端專用埠 " + std::to_string(state.remote_port) + " 已被其他程式使用，請換一個或改成自動";
  } else {
    if (state.remote_bound != 0) bound = web::bind_listener(web::loopback_v4(state.remote_bound));
    if (!bound) {
      bound = web::bind_listener(web::loopback_v4(0));
      if (!bound) detail = "無法開啟遠端專用埠：" + bound.error().message;
    }
  }
  if (!bound) {
    set_tunnel_status("error", detail, 0);
    listener_deadline_ = t + kBindRetryMs;
    return std::nullopt;
  }
  auto address = bound->local_address();
  if (!address) return std::nullopt;  // the socket closes with `bound`
  const std::uint16_t port = address->port;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto socket = std::make_shared<web::TcpListener>(std::move(*bound));
  auto started = platform::spawn_detached(
      [socket, stop, db = db_path_] { accept_tunnel_connections(std::move(*socket), stop, db); });
  if (!started) {
    set_tunnel_status("error", "無法開啟遠端專用埠：" + started.error().message, 0);
    listener_deadline_ = t + kBindRetryMs;
    return std::nullopt;
  }
  listener_ = Listener{port, stop};
  if (port != state.remote_bound)
    (void)change_cloud_state(db_path_, [port](CloudState& s) { s.remote_bound = port; });
  return port;
}

Result<void> TunnelManager::request_tunnel(const std::string& base, std::uint16_t port) {
  std::lock_guard lock(cloud_state_lock());
  auto s = load_cloud_state(db_path_);
  if (!s) return fail(kCloudNotRegistered);
  auto reply = cloud_request(base, "POST", kTunnelPath, credentials_of(*s), "{\"port\":" + std::to_string(port) + "}");
  if (!reply) return fail(reply.error());
  if (!cloud_reply_flag(*reply, "ok")) return fail(cloud_reply_msg(*reply, kCloudRefused));
  const std::string token = cloud_reply_text(*reply, "token");
  const std::string host = core::to_lower_ascii(cloud_reply_text(*reply, "hostname"));
  if (token.empty() || host.empty()) return fail("雲端服務的回應缺少遠端網址資料");
  s->tunnel_token = token;
  s->remote_host = host;
  s->tunnel_port = port;
  s->remote_blocked = false;
  s->tunnel_ready = true;
  if (const core::JsonValue* c = reply->find("connector"); c && c->is_object()) {
    const core::JsonValue* m = c->find("manifest");
    const core::JsonValue* g = c->find("sig");
    if (m && g && m->is_string() && g->is_string()) {
      s->connector_manifest = m->text;
      s->connector_sig = g->text;
    }
  }
  return save_cloud_state(db_path_, *s);
}

void TunnelManager::start_connector(const CloudState& state, std::uint16_t port, std::int64_t t) {
  if (t < start_deadline_) return;
  metrics_port_ = free_loopback_port();
  auto pid = prepare_and_start(state, port);
  if (!pid) {
    set_tunnel_status("error", pid.error().message, port);
    start_deadline_ = t + kStartRetryMs;
    return;
  }
  connector_pid_ = *pid;
  ready_since_.reset();
  set_tunnel_status("connecting", kTunnelConnecting, port);
}

Result<int> TunnelManager::prepare_and_start(const CloudState& state, std::uint16_t port) {
  if (state.connector_manifest.empty()) return fail("安裝廠商尚未提供連線程式，請稍後再試");
  const ConnectorManifest manifest = TRY(parse_connector_manifest(state.connector_manifest));
  TRY(verify_connector_signature(state.connector_manifest, state.connector_sig, options_.connector_keys));
  const std::filesystem::path program = connector_path(db_path_);
  if (!verify_download(program, manifest)) {
    set_tunnel_status("downloading", "正在下載連線程式 " + manifest.version, port);
    std::error_code ec;
    std::filesystem::create_directories(program.parent_path(), ec);
    if (ec) return fail("無法建立連線程式資料夾：" + ec.message());
    if (auto got = download_verified(manifest, program, std::nullopt); !got)
      return fail("連線程式下載失敗：" + got.error().message);
  }
  const std::vector<std::pair<std::string, std::string>> environment{
      {"TUNNEL_TOKEN", state.tunnel_token},
      {"NO_AUTOUPDATE", "true"},
      {"TUNNEL_METRICS", "127.0.0.1:" + std::to_string(metrics_port_)}};
  auto pid = platform::start_child_process(program, {"tunnel", "run"}, environment);
  if (!pid) return fail("連線程式無法啟動：" + pid.error().message);
  return *pid;
}

void TunnelManager::watch_connector(std::uint16_t port, std::int64_t t) {
  auto ended = platform::child_has_ended(connector_pid_);
  if (ended && !*ended) {
    if (options_.probe_ready(metrics_port_)) {
      if (!ready_since_) ready_since_ = t;
      if (t - *ready_since_ >= kSteadyReadyMs) backoff_s_ = 0;
      set_tunnel_status("connected", "", port);
    } else {
      ready_since_.reset();
      set_tunnel_status("connecting", kTunnelConnecting, port);
    }
    return;
  }
  if (!ended) platform::stop_child_process(connector_pid_);
  connector_pid_ = -1;
  ready_since_.reset();
  backoff_s_ = backoff_s_ == 0 ? 5 : std::min(backoff_s_ * 2, kMaxBackoffS);
  start_deadline_ = t + static_cast<std::int64_t>(backoff_s_) * 1000;
  set_tunnel_status("error", "連線程式意外結束，" + std::to_string(backoff_s_) + " 秒後重新啟動", port);
}

void run_remote_tunnel(const std::string& db_path) {
  TunnelManager manager(db_path);
  for (;;) {
    manager.pass();
    for (int nap = 0; nap < 10; ++nap) {
      if (manager.take_wake()) break;
      platform::sleep_ms(200);
    }
  }
}

}  // namespace vorn::cloud
