/*
 * Runs a real accept loop inside the test process, with accounts that the test controls. The
 * constructor prepares the database, installs the account hooks and only then starts accepting, so
 * no request meets missing hooks. Hooks and test share one fixture and take its mutex, as requests
 * run on other threads. Settings and audit rows go through the database file instead, over a
 * connection opened for each call.
 */
#include "test_server.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "web/local_http.h"
#include "web/server.h"
#include "web/socket.h"

namespace vorn::web::test {

namespace {
// For "vorn_access_session=admin; a=b" the value starts at 20 and the semicolon is at 25, giving
// the five characters "admin". Without a semicolon the rest of the header is taken; a missing name
// gives an empty string.
std::string cookie_token(std::string_view header, std::string_view name) {
  std::string want = std::string(name) + "=";
  auto pos = header.find(want);
  if (pos == std::string_view::npos) return "";
  auto end = header.find(';', pos);
  return std::string(header.substr(pos + want.size(), end == std::string_view::npos ? end : end - pos - want.size()));
}
}  // namespace

bool eventually(const std::function<bool()>& pred, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts.
    if (std::chrono::steady_clock::now() > until) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TestServer::TestServer() : db_path_(dir_.file("t.db")), accounts_(std::make_shared<FixtureAccounts>()) {
  {
    auto db = core::open_database(db_path_);
    if (!db) throw std::runtime_error("cannot prepare the test database");
  }
  // The hooks hold the fixture by shared pointer and not through this object, so they stay valid
  // after the TestServer is gone.
  std::shared_ptr<FixtureAccounts> acc = accounts_;
  AuthHooks hooks;
  hooks.session_from_cookies = [acc](core::Db&, std::string_view cookie, bool remote)
      -> Result<std::optional<WebSession>> {
    std::lock_guard lock(acc->mutex);
    // A failed lookup is an error, distinct from the empty optional that means nobody is signed
    // in.
    if (acc->session_lookup_fails) return fail("database is locked");
    std::string token = cookie_token(cookie, remote ? "__Host-vorn_access_remote" : "vorn_access_session");
    auto it = acc->sessions.find(token);
    if (token.empty() || it == acc->sessions.end()) return std::optional<WebSession>();
    return std::optional<WebSession>(it->second);
  };
  // An empty token never matches; otherwise a request without the header would pass for a session
  // without a token.
  hooks.csrf_matches = [](std::string_view header, std::string_view csrf) { return !csrf.empty() && header == csrf; };
  hooks.route_allowed = [acc](const WebSession&, std::string_view, std::string_view target) {
    std::lock_guard lock(acc->mutex);
    // Only the path is looked up: "/api/x?y=1" is refused when "/api/x" is listed, whoever is
    // signed in.
    return !acc->denied_paths.contains(std::string(target.substr(0, target.find('?'))));
  };
  hooks.needs_first_admin = [acc](core::Db&) -> Result<bool> {
    std::lock_guard lock(acc->mutex);
    return acc->needs_first_admin;
  };
  hooks.write_audit = [](core::Db& db, std::optional<std::int64_t> actor, std::string_view action,
                         std::string_view target, std::string_view outcome) -> Result<void> {
    TRY(db.run("INSERT INTO auth_audit(actor_id,action,target,outcome) VALUES(?1,?2,?3,?4)", actor, action, target,
               outcome));
    return {};
  };
  set_auth_hooks(std::move(hooks));

  auto listener = bind_listener(loopback_v4(0));
  if (!listener) throw std::runtime_error(listener.error().message);
  // Port 0 let the system choose, so the real port is read here, before the listener is moved
  // away.
  port_ = listener->local_address()->port;
  if (!start_accept_thread(std::move(*listener), db_path_, listener_generation()))
    throw std::runtime_error("cannot start the accept loop");
}

// The generation is raised before the connection is made, so that a loop woken by it finds itself
// retired.
TestServer::~TestServer() {
  // Retire this loop so that it releases its port and stops touching the temp folder.
  raise_listener_generation();
  (void)connect_with_timeout(loopback_v4(port_), 500);
  testing::reset_local_listener_state();
}

core::Db TestServer::db() {
  auto db = core::open_database(db_path_);
  if (!db) throw std::runtime_error(db.error().message);
  return std::move(*db);
}

void TestServer::set_setting(const std::string& key, const std::string& value) {
  auto d = db();
  if (!d.run("INSERT INTO app_settings(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=?2", key, value))
    throw std::runtime_error("cannot store a setting");
}

std::vector<AuditRow> TestServer::audit_rows() {
  auto d = db();
  std::vector<AuditRow> rows;
  auto stmt = d.prepare("SELECT actor_id,action,target,outcome FROM auth_audit ORDER BY id");
  // A failed query gives an empty list, and a failed step ends the list early.
  if (!stmt) return rows;
  while (stmt->step().value_or(false)) rows.push_back({stmt->opt_int64(0), stmt->text(1), stmt->text(2), stmt->text(3)});
  return rows;
}

WebSession& TestServer::add_admin() {
  WebSession s;
  s.username = "admin";
  s.role = "admin";
  s.csrf = "csrf-admin";
  s.permissions = {"system", "people", "attendance", "access", "devices", "remote", "payroll"};
  s.id = 1;
  return add_session("admin", s);
}

// An existing session with this token is replaced. The reference stays valid as more sessions are
// added, but the lock ends with this call.
WebSession& TestServer::add_session(const std::string& token, WebSession session) {
  std::lock_guard lock(accounts_->mutex);
  return accounts_->sessions[token] = std::move(session);
}

// The order matters: LocalPortTest::save overwrites the entry at index 1, which is Origin.
std::vector<std::pair<std::string, std::string>> TestServer::signed_in(const std::string& token, bool post) const {
  std::vector<std::pair<std::string, std::string>> h{{"Cookie", "vorn_access_session=" + token}};
  if (post) {
    h.emplace_back("Origin", origin());
    std::lock_guard lock(accounts_->mutex);
    auto it = accounts_->sessions.find(token);
    h.emplace_back("X-CSRF-Token", it == accounts_->sessions.end() ? "" : it->second.csrf);
  }
  return h;
}

}  // namespace vorn::web::test
