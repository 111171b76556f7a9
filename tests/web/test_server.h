#pragma once
// A real server for socket tests: a temp database with the tables the pipeline touches, account hooks backed by
// a fixture (sessions by cookie token, a deny list for the route gate, audit rows in the database), and a local
// accept loop on 127.0.0.1 with a system-chosen port.
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/database.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "web/session.h"

namespace vorn::web::test {

struct FixtureAccounts {
  std::mutex mutex;
  std::map<std::string, WebSession> sessions;  // by the token of the session cookie
  std::set<std::string> denied_paths;          // refused by the route gate
  bool needs_first_admin = false;
  bool session_lookup_fails = false;
};

struct AuditRow {
  std::optional<std::int64_t> actor;
  std::string action, target, outcome;
};

class TestServer {
 public:
  TestServer();
  ~TestServer();

  std::uint16_t port() const { return port_; }
  const std::string& db_path() const { return db_path_; }
  FixtureAccounts& accounts() { return *accounts_; }
  core::Db db();
  void set_setting(const std::string& key, const std::string& value);
  std::vector<AuditRow> audit_rows();

  // A signed-in administrator: cookie token "admin", CSRF token "csrf-admin", every permission word.
  WebSession& add_admin();
  WebSession& add_session(const std::string& token, WebSession session);

  // Sends the bytes, tells the server nothing more follows, and reads the reply.
  vorn::test::HttpResponse send(std::string_view raw) {
    vorn::test::RawClient c(port_);
    c.send(raw);
    c.shutdown_send();
    return c.read_response();
  }
  std::string request(std::string_view method, std::string_view target,
                      const std::vector<std::pair<std::string, std::string>>& headers = {},
                      std::string_view body = {}) const {
    return vorn::test::build_request(port_, method, target, headers, body);
  }
  // Headers of a browser POST from the local page: Origin, session cookie and CSRF token of that session.
  std::vector<std::pair<std::string, std::string>> signed_in(const std::string& token, bool post) const;
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  vorn::test::TempDir dir_;
  std::string db_path_;
  std::shared_ptr<FixtureAccounts> accounts_;
  std::uint16_t port_ = 0;
};

// Waits (polling) until pred holds or timeout_ms passes; gives pred's last value.
bool eventually(const std::function<bool()>& pred, int timeout_ms = 5000);

}  // namespace vorn::web::test
