/*
 * Takes one request from the socket to its reply through a chain of steps that share one Pipeline
 * object. Each step gives true to go on, or false once the reply is written or the error is stored
 * in result_, and run() stops there. Requests with a large body cap have their host, origin and
 * session checked before the body is read; the others read the body first. The session must be
 * known before the signed-in gates, and those gates pass before the first and second dispatch
 * stages.
 */
#include "web/pipeline.h"

#include <atomic>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "controller/device_addresses.h"
#include "core/big5.h"
#include "core/connection_pool.h"
#include "core/parse.h"
#include "core/settings.h"
#include "core/text.h"
#include "platform/clock.h"
#include "platform/deadline.h"
#include "web/hsts_writer.h"
#include "web/lan_settings.h"
#include "web/modules.h"
#include "web/page_assembly.h"
#include "web/proxy.h"
#include "web/reply.h"
#include "web/request_gate.h"
#include "web/request_reader.h"
#include "web/router.h"
#include "web/session.h"

namespace vorn::web {

namespace {

// Replaced as a whole, so a reader sees one complete set of limits. A Pipeline copies the set when
// it is built, and a later change reaches only requests that start after it.
std::atomic<std::shared_ptr<const PipelineLimits>> limits_store{std::make_shared<const PipelineLimits>()};

// Counts the line ending too, since read_line keeps it in the bytes.
constexpr std::size_t kMaxLineBytes = 8192;
// The sum over the header lines, without the request line and the closing blank line: two lines of
// 8192 bytes just fit, one further byte gives 431.
constexpr std::size_t kMaxHeaderBytes = 16384;

// Runs of spaces give no empty tokens, so two spaces after the method still leave the target as
// token 1. The views point into s, which must outlive them.
std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && core::is_ascii_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !core::is_ascii_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Refusals of the remote listener by path, before the gate: what may only be done on the site's own network.
std::optional<const char*> remote_refusal(std::string_view method, std::string_view path) {
  // Works on the path without its query, so adding a query does not get round a refusal.
  if (path == "/api/auth/setup" || path.starts_with("/api/tray/")) return "這項功能只能在安裝這套軟體的電腦上使用";
  if (path == "/api/cloud/remote" || path == "/api/cloud/support" || path == "/api/cloud/custom-host")
    return "遠端網址的開關只能在內網操作";
  if (path == "/api/branches/switch" || path.starts_with("/api/branch-host/")) return "分店連線的開關只能在內網操作";
  if (path == "/api/backups/cloud/settings") return "雲端備份的開關只能在內網操作";
  if (path == "/api/legacy/export/preview" || path == "/api/legacy/export/download") return "這項設定只能在內網操作";
  // These paths are refused for POST alone; another method goes on to the later gates and routes.
  if (method == "POST" && (path == "/api/legacy/backups/reset" || path == "/api/cloud/register" ||
                           path == "/api/cloud/verify" || path == "/api/cloud/resend"))
    return "這項設定只能在內網操作";
  return std::nullopt;
}

// before_session_routes limits these routes to loopback callers without forwarding headers; a tray
// route added to the route table needs an entry here to get the same check.
bool is_tray_route(std::string_view method, std::string_view path) {
  return (method == "GET" && (path == "/api/tray/status" || path == "/api/tray/restart-preflight")) ||
         (method == "POST" && path == "/api/tray/prepare-close");
}

// Lives for one request. It keeps references to the connection, the database path and the remote
// hosts, so the caller's objects must outlive it.
class Pipeline {
 public:
  // Limits and hooks are fetched once, so a change made meanwhile does not reach a request already
  // under way.
  Pipeline(Connection& conn, const std::string& db_path, ListenerKind kind, const RemoteHosts& remote)
      : conn_(conn),
        db_path_(db_path),
        kind_(kind),
        remote_(remote),
        limits_(pipeline_limits()),
        hooks_(auth_hooks()),
        reader_(conn),
        hsts_(conn) {
    // Both lambdas capture this, so the object must stay where it was built; the deleted copy
    // operations ensure that. On the remote listener the replies pass through hsts_ on their way
    // to the connection.
    if (kind_ == ListenerKind::remote) {
      writer_ = [this](std::string_view piece) { return hsts_.write(piece); };
    } else {
      writer_ = [this](std::string_view piece) { return conn_.write_all(piece); };
    }
  }

  // Covers the requests that end before run_handler has returned the connection. The gate is a
  // member and is released after this body, so the database goes back while the gate is still
  // held.
  ~Pipeline() { give_back_db(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  Result<void> run();
  // Whether input may still be waiting when the request ends (the reply went out before the body was read).
  bool input_left() const { return !body_read_ && result_.has_value(); }

 private:
  bool setup();
  bool read_head();
  bool check_length();
  bool read_body();
  bool remote_checks();
  bool host_and_origin();
  bool open_db();
  bool read_session();
  bool before_session_routes();
  bool any_session_routes();
  bool signed_in_gates();
  bool second_stage();
  bool run_handler(const Route& route, bool audit_result,
                   const std::vector<controller::DeviceAddressNode>* controllers = nullptr);

  // A step that ends the request writes its reply (or closes) and gives false.
  bool reply(std::string_view status, std::string_view content_type, std::string_view body,
             std::string_view extra = {}) {
    result_ = write_http_reply(writer_, status, content_type, body, extra);
    return false;
  }
  bool reply_json(std::string_view status, std::string_view msg) {
    return reply(status, "application/json", json_ok_msg(false, msg));
  }
  // Nothing is written to the peer; the error becomes the request's result and handle_http_request
  // closes the connection.
  bool close_silently(Error error) {
    result_ = std::unexpected(std::move(error));
    return false;
  }
  // The request's connection goes back for the next request once nothing of this one needs it.
  void give_back_db() {
    if (!db_) return;
    core::give_back_database(db_path_, std::move(*db_));
    // A moved-from connection would still count as present; the reset makes a second call do
    // nothing.
    db_.reset();
  }

  Connection& conn_;
  const std::string& db_path_;
  ListenerKind kind_;
  const RemoteHosts& remote_;
  PipelineLimits limits_;
  std::shared_ptr<const AuthHooks> hooks_;
  RequestReader reader_;
  HstsWriter hsts_;
  Writer writer_;
  // Starts as success and stays so when a handler writes its own reply. input_left reads it to
  // tell a reply that went out from a failed one.
  Result<void> result_;

  SocketAddress local_;
  SocketAddress peer_;
  HttpRequest request_;
  std::uint64_t content_length_ = 0;
  std::uint64_t cap_ = kDefaultBodyCap;
  bool body_read_ = false;
  bool forwarding_header_ = false;
  bool forwarded_ = false;
  bool https_ = false;
  // The name the browser uses from outside: set by remote_checks on the remote listener, or from
  // the proxy settings for a forwarded request. The expected Origin is built from it.
  std::optional<std::string> public_host_;
  std::optional<ProxySettings> proxy_;
  // The flags record what the early order in run() has already done, so the normal order does not
  // repeat it.
  bool remote_checked_ = false;
  bool host_checked_ = false;
  bool session_read_ = false;

  // Empty until read_body, because the time allowed depends on the announced length.
  std::optional<platform::ScopedDeadline> deadline_;
  // Dropped in reverse order of acquisition when the request ends: session, database, gate.
  GateGuard gate_;
  std::optional<core::Db> db_;
  bool needs_first_admin_ = false;
  std::optional<WebSession> session_;
};

bool Pipeline::setup() {
  if (auto r = conn_.set_receive_timeout(limits_.io_timeout_ms); !r) return close_silently(r.error());
  if (auto r = conn_.set_send_timeout(limits_.io_timeout_ms); !r) return close_silently(r.error());
  auto local = conn_.local_address();
  if (!local) return close_silently(local.error());
  auto peer = conn_.peer_address();
  if (!peer) return close_silently(peer.error());
  local_ = *local;
  peer_ = *peer;
  // The socket's peer for now; remote_checks replaces it on the remote listener.
  request_.client = peer_.ip;
  reader_.set_read_timeout_ms(limits_.io_timeout_ms);
  // One limit over the whole head, beside the limit on a single read. With the defaults, a peer
  // sending one byte every four seconds stays within the 5 s read limit but is stopped after 30 s.
  reader_.set_deadline(platform::steady_ms() + limits_.head_deadline_ms);
  return true;
}

bool Pipeline::read_head() {
  // Asks for one byte more than allowed, so a line of exactly 8192 bytes can be told from a longer
  // one.
  auto line = reader_.read_line(kMaxLineBytes + 1);
  if (!line) return close_silently(line.error());
  if (!line->has_line_feed || line->bytes.size() > kMaxLineBytes)
    return reply("400 Bad Request", "text/plain", "Invalid request");
  auto tokens = split_whitespace(line->bytes);
  // A line without tokens counts as GET of "/", and a line with one token as that method on "/".
  request_.method = tokens.size() > 0 ? std::string(tokens[0]) : "GET";
  request_.target = tokens.size() > 1 ? std::string(tokens[1]) : "/";
  auto q = request_.target.find('?');
  // Without a question mark q is npos and the path is the whole target; "/a?b=1" gives path "/a"
  // and query "b=1".
  request_.path = request_.target.substr(0, q);
  request_.query = q == std::string::npos ? std::string() : request_.target.substr(q + 1);

  // Backup uploads and downloads may legitimately pause longer between reads.
  if (request_.target.starts_with("/api/legacy/backups/")) {
    if (auto r = conn_.set_receive_timeout(limits_.slow_io_timeout_ms); !r) return close_silently(r.error());
    reader_.set_read_timeout_ms(limits_.slow_io_timeout_ms);
  }

  std::size_t total = 0;
  while (true) {
    auto h = reader_.read_line(kMaxLineBytes + 1);
    if (!h) return close_silently(h.error());
    if (h->bytes.empty()) break;  // end of input ends the head
    if (h->bytes == "\r\n" || h->bytes == "\n") break;
    if (!h->has_line_feed || h->bytes.size() > kMaxLineBytes)
      return reply("431 Request Header Fields Too Large", "text/plain", "Headers too large");
    total += h->bytes.size();
    if (total > kMaxHeaderBytes) return reply("431 Request Header Fields Too Large", "text/plain", "Headers too large");
    auto colon = h->bytes.find(':');
    if (colon == std::string::npos) return reply("400 Bad Request", "text/plain", "Invalid header");
    std::string name = core::to_lower_ascii(core::trim_ascii(std::string_view(h->bytes).substr(0, colon)));
    std::string value(core::trim_ascii(std::string_view(h->bytes).substr(colon + 1)));
    // Names are already lower case here, so "Host" and "host" collide. Refusing the second leaves
    // no doubt about which value the later checks use.
    if (!request_.headers.emplace(std::move(name), std::move(value)).second)
      return reply("400 Bad Request", "text/plain", "Duplicate header");
  }
  return true;
}

// With Transfer-Encoding refused, Content-Length alone decides where the body ends; without that
// header the length is 0.
bool Pipeline::check_length() {
  if (request_.headers.contains("transfer-encoding"))
    return reply("400 Bad Request", "text/plain", "Unsupported transfer encoding");
  cap_ = body_cap_for(request_.target);
  if (auto cl = request_.header("content-length")) {
    auto n = core::parse_int<std::uint64_t>(*cl);
    // A length that does not parse gets the same 413 as one over the cap.
    if (!n || *n > cap_) return reply("413 Content Too Large", "text/plain", "Body too large");
    content_length_ = *n;
  }
  return true;
}

bool Pipeline::read_body() {
  // With the defaults, 65536 bytes give 30000 + 65536 * 1000 / 32768 = 32000 ms. The
  // multiplication cannot overflow, because check_length has already held the length to the cap.
  std::int64_t allowance = limits_.body_deadline_base_ms +
                           static_cast<std::int64_t>(content_length_ * 1000 /
                                                     static_cast<std::uint64_t>(limits_.body_bytes_per_second));
  const std::int64_t deadline = platform::steady_ms() + allowance;
  reader_.set_deadline(deadline);
  // The request's deadline: work done for it that waits its turn (password hashing) gives up here.
  deadline_.emplace(deadline);
  try {
    // Grown as the bytes arrive, so a large announced length costs memory only once it is really sent.
    if (auto r = reader_.read_exact(request_.body, content_length_); !r) return close_silently(r.error());
    // The two backup uploads stay as raw bytes; their body_text remains empty, which spares a
    // second copy of up to 128 MiB.
    bool upload = request_.path == "/api/legacy/backups/import" || request_.path == "/api/legacy/backups/switch";
    if (!upload) request_.body_text = core::utf8_decode_lossy(request_.body);
  } catch (const std::bad_alloc&) {
    return close_silently(Error("out of memory while reading the request body"));
  }
  // From here on input_left is false and the connection closes without draining.
  body_read_ = true;
  if (request_.target.starts_with("/api/legacy/backups/")) {
    (void)conn_.set_receive_timeout(limits_.slow_io_timeout_ms);
    (void)conn_.set_send_timeout(limits_.slow_io_timeout_ms);
  }
  return true;
}

// Does nothing but set its flag on the local and LAN listeners.
bool Pipeline::remote_checks() {
  remote_checked_ = true;
  if (kind_ != ListenerKind::remote) return true;
  // The socket's peer is not used as the client on this listener. The unspecified address stands
  // until the header gives a usable one, and a loopback value is ignored so that it cannot satisfy
  // the loopback checks of the tray and setup routes.
  request_.client = IpAddress::v4_any();
  if (auto cf = request_.header("cf-connecting-ip")) {
    if (auto ip = parse_ip(*cf); ip && !ip->is_loopback()) request_.client = *ip;
  }
  // The Host header must equal public_host, or custom_host when that is set as well. With an empty
  // public_host nothing matches and the reply is 404.
  std::string host = core::to_lower_ascii(remote_.public_host);
  std::string_view host_header = request_.header_or_empty("host");
  if (!host.empty() && !remote_.custom_host.empty() && core::iequals_ascii(host_header, remote_.custom_host))
    host = core::to_lower_ascii(remote_.custom_host);
  if (host.empty() || !core::iequals_ascii(host_header, host))
    return reply("404 Not Found", "text/plain; charset=utf-8", "Not found");
  public_host_ = host;
  if (auto refusal = remote_refusal(request_.method, request_.path)) return reply_json("403 Forbidden", *refusal);
  return true;
}

bool Pipeline::host_and_origin() {
  host_checked_ = true;
  proxy_ = proxy_settings();
  forwarding_header_ = has_forwarding_header(request_.headers);
  if (kind_ != ListenerKind::remote) {
    forwarded_ = forwarded_client(peer_.ip, request_.headers, proxy_);
    // forwarded_client gives false without settings, so proxy_ holds a value wherever forwarded_
    // is true.
    if (forwarded_) public_host_ = proxy_->public_host;
  }
  // The LAN and remote listeners count as HTTPS; the local one does only behind the accepted
  // proxy.
  https_ = kind_ != ListenerKind::local || forwarded_;

  std::string_view host = request_.header_or_empty("host");
  if (kind_ != ListenerKind::remote) {
    std::string port = std::to_string(local_.port);
    // The port is part of the match: on port 8080 "localhost:8080" passes and plain "localhost"
    // does not. The LAN listener also takes its own host name, in any letter case.
    bool local_form = host == "localhost:" + port || host == "127.0.0.1:" + port || host == "[::1]:" + port ||
                      host == local_.text() ||
                      (kind_ == ListenerKind::lan &&
                       core::iequals_ascii(host, lan_host_name() + ":" + port));
    // A local Host with forwarding headers passes only if forwarded_client accepted them. Another
    // Host must be the proxy's public name on a forwarded request.
    bool trusted = local_form ? !(forwarding_header_ && !forwarded_)
                              : forwarded_ && core::iequals_ascii(host, proxy_->public_host);
    if (!trusted) return reply_json("403 Forbidden", "Host 不受信任");
  }

  // Only POST is held to an Origin. The expected value is the public name behind a proxy or on the
  // remote listener, else the Host header just checked, with the listener's scheme.
  if (request_.method == "POST") {
    std::string expected;
    if (forwarded_ || kind_ == ListenerKind::remote) {
      expected = "https://" + public_host_.value_or("");
    } else {
      expected = std::string(kind_ == ListenerKind::local ? "http://" : "https://") + std::string(host);
    }
    auto origin = request_.header("origin");
    // Support tickets come from the vendor console's origin only, never from the site's own pages.
    const bool support_route = kind_ == ListenerKind::remote && request_.target == "/api/auth/support";
    const bool support_ticket = support_route && origin && *origin == kSupportConsoleOrigin;
    if (support_route && !support_ticket) return reply("403 Forbidden", "text/plain", "請從中央後台開啟遠端協助");
    // A missing Origin is refused like a wrong one, and a cross-site mark refuses even a matching
    // Origin.
    if (!support_ticket &&
        (!origin || *origin != expected || request_.header_or_empty("sec-fetch-site") == "cross-site"))
      return reply_json("403 Forbidden", "請從本機管理頁面重新操作");
  }
  return true;
}

// The early order in run() may have opened the connection already, so a second call returns at
// once.
bool Pipeline::open_db() {
  if (db_) return true;
  auto db = core::take_database(db_path_);
  if (!db) return reply_json("503 Service Unavailable", "資料庫暫時無法使用");
  db_.emplace(std::move(*db));
  auto first = hooks_->needs_first_admin(*db_);
  if (!first) return close_silently(first.error());
  needs_first_admin_ = *first;
  return true;
}

bool Pipeline::read_session() {
  session_read_ = true;
  // No session is not an error: session_ stays empty and any_session_routes decides what such a
  // caller gets. Only a failed lookup closes the connection.
  auto s = hooks_->session_from_cookies(*db_, request_.header_or_empty("cookie"), kind_ == ListenerKind::remote);
  if (!s) return close_silently(s.error());
  session_ = std::move(*s);
  return true;
}

// Needs open_db to have succeeded, and a session when audit_result is true. It ends the request in
// every case, so it gives false. The handler also receives the address of db_ and may empty it,
// which is why db_ is tested again afterwards.
bool Pipeline::run_handler(const Route& route, bool audit_result,
                           const std::vector<controller::DeviceAddressNode>* controllers) {
  RouteCall call{request_,   kind_,   db_path_, *db_,   session_ ? &*session_ : nullptr, needs_first_admin_,
                 https_,     forwarding_header_, writer_, controllers, &db_};
  auto out = route.handler(call);
  if (!out) return close_silently(out.error());
  // An empty optional means the handler has written its reply itself, as write_binary does;
  // nothing more is sent or audited here.
  if (*out) {
    // A handler that waited has closed the request's connection (close_request_database).
    if (audit_result && request_.method == "POST" && db_) {
      (void)hooks_->write_audit(*db_, session_->id, "result", core::utf8_decode_lossy(request_.target),
                                result_audit_outcome((*out)->body));
    }
    // A slow reader of the reply does not hold a connection.
    give_back_db();
    result_ = write_http_reply(writer_, **out);
  }
  return false;
}

bool Pipeline::before_session_routes() {
  if (is_tray_route(request_.method, request_.path) && !(request_.client.is_loopback() && !forwarding_header_))
    return reply_json("403 Forbidden", "此狀態僅限本機讀取");
  if (const Route* r = find_route(RouteStage::before_session, request_)) return run_handler(*r, false);
  return true;
}

// Runs for callers with and without a session. Without one it gives false on every path, which the
// early order in run() relies on.
bool Pipeline::any_session_routes() {
  if (request_.method == "POST") {
    if (request_.path == "/api/auth/support" && kind_ != ListenerKind::remote)
      return reply("403 Forbidden", "text/plain", "請從中央後台開啟遠端協助");
    if (request_.path == "/api/auth/login-code" && kind_ != ListenerKind::remote)
      return reply("404 Not Found", "application/json", json_ok_msg(false, "沒有這個功能"));
    // First setup needs a loopback client, no forwarding header and a database still without its
    // first administrator.
    if (request_.target == "/api/auth/setup" &&
        !(request_.client.is_loopback() && !forwarding_header_ && needs_first_admin_))
      return reply_json("403 Forbidden", "首次設定僅限本機且只能建立一次");
  }
  if (const Route* r = find_route(RouteStage::any_session, request_, kind_)) return run_handler(*r, false);
  // Reached when no route of this stage matched: the bare "/" shows the login page with 200,
  // anything else gets 401.
  if (!session_) {
    if (request_.target == "/") return reply("200 OK", "text/html; charset=utf-8", login_page_html());
    return reply_json("401 Unauthorized", "請先登入");
  }
  return true;
}

// Needs session_ to be set. Permissions and modules are checked after CSRF, so a POST with a bad
// token leaves no "permission_denied" entry.
bool Pipeline::signed_in_gates() {
  const WebSession& s = *session_;
  if (kind_ == ListenerKind::remote) {
    const std::string& p = request_.path;
    bool lan_only = p == "/api/notify/settings" || p == "/api/lan" || p == "/api/lan/save" ||
                    p == "/api/lan/regenerate" || p == "/api/local-port" || p == "/api/local-port/save";
    if (lan_only) {
      auto support_lan = core::get_setting(*db_, "support_lan");
      // Only a support session with support_lan stored as "1" may pass; a failed read, a missing
      // setting or another value refuses.
      bool allowed = s.is_support() && support_lan && *support_lan && **support_lan == "1";
      if (!allowed)
        return reply_json("403 Forbidden", p == "/api/notify/settings" ? "通知設定只能在內網操作" : "這項設定只能在內網操作");
    }
  }
  if (s.is_support() && request_.path != "/api/auth/me") {
    // A support request goes on only once it is on record; if the audit entry cannot be saved, the
    // request is refused.
    if (!hooks_->write_audit(*db_, s.id, "support_request", core::utf8_decode_lossy(request_.path), "started"))
      return reply_json("503 Service Unavailable", "無法保存協助操作紀錄");
  }
  if (request_.method == "POST" && !hooks_->csrf_matches(request_.header_or_empty("x-csrf-token"), s.csrf))
    return reply_json("403 Forbidden", "驗證已失效，請重新整理頁面");
  const ModuleState modules = read_usage_scenario(*db_);
  // Two chances: what route_allowed turns down may still pass by legacy_route_allowed. Only when
  // both say no is the denial recorded, and the refusal stands even if that record fails.
  if (!hooks_->route_allowed(s, request_.method, request_.target)) {
    if (!legacy_route_allowed(modules.attendance, s.permissions, request_.method, request_.target)) {
      (void)hooks_->write_audit(*db_, s.id, "permission_denied", core::utf8_decode_lossy(request_.path), "denied");
      return reply_json("403 Forbidden", route_gate_refusal(s.permissions, request_.method, request_.target));
    }
  }
  // Applies to callers who passed the permission check too, so a right does not open a module that
  // is switched off.
  if (auto refusal = module_gate(modules.attendance, modules.payroll, request_.target))
    return reply_json("403 Forbidden", *refusal);
  return true;
}

bool Pipeline::second_stage() {
  const WebSession& s = *session_;
  // The "started" entry must be saved before anything is carried out. GET requests are not
  // recorded here, except the bare /api/params.
  if (request_.method == "POST" || request_.target == "/api/params") {
    if (!hooks_->write_audit(*db_, s.id, "request", core::utf8_decode_lossy(request_.target), "started"))
      return reply_json("503 Service Unavailable", "無法保存操作紀錄，未執行操作");
  }
  auto list = controller::list_device_addresses(*db_);
  if (!list) return close_silently(list.error());
  // Lives in this frame while run_handler passes its address on, so a handler must not keep the
  // pointer after it returns.
  const std::vector<controller::DeviceAddressNode> controllers = std::move(*list);
  // Matched before employee_route_gate, so the routes of this stage do not pass through that gate.
  if (const Route* r = find_route(RouteStage::second_direct, request_)) return run_handler(*r, false, &controllers);
  if (s.person_user_no) {
    if (auto refusal = employee_route_gate(*db_, s, request_.method, request_.path))
      return reply_json("403 Forbidden", *refusal);
  }
  if (const Route* r = find_route(RouteStage::second, request_)) return run_handler(*r, true, &controllers);
  const HttpReply not_found{"404 Not Found", "text/plain; charset=utf-8", "not found"};
  // The POST already has its "started" entry, so an unmatched one gets its "result" entry as well.
  if (request_.method == "POST")
    (void)hooks_->write_audit(*db_, s.id, "result", core::utf8_decode_lossy(request_.target),
                              result_audit_outcome(not_found.body));
  result_ = write_http_reply(writer_, not_found);
  return false;
}

Result<void> Pipeline::run() {
  if (!setup() || !read_head() || !check_length()) return result_;
  // A large body is read only for a caller the server would answer anyway: the checks that refuse without a
  // body run first, so an unauthenticated peer cannot make the server take in a bulk upload.
  bool early = cap_ > kDefaultBodyCap;
  if (early) {
    if (!remote_checks() || !host_and_origin() || !open_db() || !read_session()) return result_;
    // any_session_routes writes the reply, so the body stays unread and input_left makes
    // handle_http_request drain the connection.
    if (!session_) {
      any_session_routes();
      return result_;
    }
  }
  if (!read_body()) return result_;
  if (!remote_checked_ && !remote_checks()) return result_;
  // Taken after the body has arrived, so a slow sender does not hold the gate. It is kept until
  // the Pipeline is destroyed, through the handler and its reply.
  gate_ = maintenance_gate(request_.method, request_.target);
  if (!host_checked_ && !host_and_origin()) return result_;
  if (!open_db() || !before_session_routes()) return result_;
  if (!session_read_ && !read_session()) return result_;
  if (!any_session_routes() || !signed_in_gates()) return result_;
  // Routes of the first stage skip the request audit, the device address list and the employee
  // gate of second_stage.
  if (const Route* r = find_route(RouteStage::first, request_)) {
    run_handler(*r, false);
  } else {
    second_stage();
  }
  return result_;
}

}  // namespace

void drain_before_close(Connection& conn) {
  conn.shutdown_send();
  if (!conn.set_receive_timeout(100)) return;
  char sink[8192];
  std::int64_t until = platform::steady_ms() + 200;
  std::size_t left = 1 << 20;
  while (left > 0 && platform::steady_ms() < until) {
    auto n = conn.read_some(sink, sizeof sink);
    if (!n || *n == 0) return;
    // A read may bring more than is left to take; without the min, 5000 left and 8192 read would
    // wrap the unsigned count round to a huge number.
    left -= std::min(left, *n);
  }
}

void set_pipeline_limits(const PipelineLimits& limits) {
  limits_store.store(std::make_shared<const PipelineLimits>(limits));
}

PipelineLimits pipeline_limits() { return *limits_store.load(); }

// Exact comparisons include the query, so "/api/lifts/save?x=1" falls to the default of 65536. A
// cap above the default also moves the request to the early order in run(). For the legacy import,
// 32 * 3 + 2 * 24 = 144 MiB, and the cap of 145 MiB leaves 1 MiB for the rest.
std::uint64_t body_cap_for(std::string_view t) {
  // A legacy import carries up to 32 MiB of people text, percent-encoded at up to three bytes a byte, beside two
  // texts of 24 MiB: the largest request the import accepts must not meet a 413.
  if (t.starts_with("/api/legacy/folder/") || t.starts_with("/api/legacy/install/")) return 152043520;
  if (t == "/api/legacy/backups/import" || t == "/api/legacy/backups/switch") return 134217728;
  // A lift save carries the floors of every person whose floors changed: 16 MiB holds a site of 16,000 people
  // each given all 64 floors of a car.
  if (t.starts_with("/api/attendance/workbench/") || t == "/api/lifts/save") return 16777216;
  if (t.starts_with("/api/people/import/")) return 33554432;
  // A whole-workspace replace carries 63 zones and their rules with names of 40 characters, far over 64 KiB
  // once encoded; a one-day schedule carries 200 people with notes of 60 characters, and a roster is assigned
  // to a whole site's positions at once; a batch delete may name 65,535 positions; a device sync request carries 5,000 people with their tokens.
  if (t == "/api/users/batch-access" || t == "/api/users/batch-delete" || t == "/api/jobs/create" ||
      t == "/api/apply/person" ||
      t == "/api/devices/sync" ||
      t == "/api/enroll/cards/preview" || t == "/api/enroll/cards/apply" || t == "/api/holiday/save" ||
      t == "/api/timezones/edit" || t == "/api/attendance/person-schedule/save" || t == "/api/attendance/assign" ||
      t == "/api/fingerprint/batch/preflight" || t == "/api/fingerprint/batch/create" ||
      t == "/api/fingerprint/capture")
    return 1048576;
  // A photo of 200 KiB and its thumbnail of 32 KiB, in Base64 and percent-encoded, come to about 0.35 MB.
  if (t == "/api/people/photo" || t == "/api/self/photo") return 1048576;
  return kDefaultBodyCap;
}

Result<void> handle_http_request(Connection& conn, const std::string& db_path, ListenerKind kind,
                                 const RemoteHosts& remote) {
  Result<void> result;
  bool drain = false;
  {
    // The inner block ends the Pipeline before draining, so a peer that is slow to finish holds
    // neither the gate nor a database connection.
    Pipeline pipeline(conn, db_path, kind, remote);
    result = pipeline.run();
    drain = pipeline.input_left();
  }
  if (drain) drain_before_close(conn);
  conn.close();
  return result;
}

}  // namespace vorn::web
