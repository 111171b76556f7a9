#pragma once
// A site reached from outside for the sign-in tests: the program's request handler (route table and account
// hooks) on a temp database, its remote listener on a loopback port with the tunnel's host published and the web
// switch on, and a fake cloud service where the site is registered, so the e-mailed codes can be read back. The
// browser side keeps its cookies like a browser: a Set-Cookie with Max-Age=0 removes one.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/routes.h"
#include "app/web_wiring.h"
#include "auth/password.h"
#include "auth/sessions.h"
#include "branch/endpoint.h"
#include "cloud/remote_listener.h"
#include "cloud/remote_state.h"
#include "core/database.h"
#include "platform/thread.h"
#include "support/cloud_site.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "web/local_http.h"
#include "web/server.h"
#include "web/socket.h"

namespace vorn::test {

// One browser's cookies by name.
struct CookieJar {
  std::map<std::string, std::string> values;
  // The Set-Cookie lines of a reply, in order, applied to the jar.
  void take(const HttpResponse& r) {
    for (const auto& [name, value] : r.headers) {
      if (name != "Set-Cookie") continue;
      const auto eq = value.find('='), semi = value.find(';');
      const std::string cookie = value.substr(0, eq), v = value.substr(eq + 1, semi - eq - 1);
      if (value.find("Max-Age=0") != std::string::npos) values.erase(cookie);
      else values[cookie] = v;
    }
  }
  std::string header() const {
    std::string h;
    for (const auto& [k, v] : values) h += (h.empty() ? "" : "; ") + k + "=" + v;
    return h;
  }
};

// The Set-Cookie lines of a reply, in order.
inline std::vector<std::string> set_cookies(const HttpResponse& r) {
  std::vector<std::string> out;
  for (const auto& [name, value] : r.headers)
    if (name == "Set-Cookie") out.push_back(value);
  return out;
}

inline nlohmann::json body_json(const HttpResponse& r) {
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << r.raw;
  return doc;
}

class RemoteSite : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(core::open_database(path_));
    web::set_auth_hooks(app::server_auth_hooks());
    app::install_program_routes();
    cloud::set_dispatch_limits({.first_bytes_ms = 300});
    auto l = web::bind_listener(web::loopback_v4(0));
    ASSERT_TRUE(l);
    port_ = l->local_address()->port;
    host_ = "127.0.0.1:" + std::to_string(port_);
    cloud::publish_remote_host(host_);
    cloud::remote_web_allowed.store(true);
    auto socket = std::make_shared<web::TcpListener>(std::move(*l));
    cloud::set_branch_endpoint(branch::serve_branch_endpoint);
    ASSERT_TRUE(platform::spawn_detached(
        [socket, stop = stop_, db = path_] { cloud::accept_tunnel_connections(std::move(*socket), stop, db); }));
    site_.emplace(fake_, path_);
    site_->change([](cloud::CloudState& s) {
      s.status = "active";
      s.remote_enabled = true;
    });
  }
  void TearDown() override {
    if (local_port_ != 0) {
      // Retire the local loop so that it releases its port and stops touching the temp folder.
      web::raise_listener_generation();
      (void)web::connect_with_timeout(web::loopback_v4(local_port_), 500);
      web::testing::reset_local_listener_state();
    }
    stop_->store(true);
    cloud::remote_web_allowed.store(false);
    cloud::publish_remote_host("");
    cloud::publish_custom_host("");
    cloud::set_dispatch_limits({});
    site_.reset();
  }

  core::Db db() {
    auto db = core::open_database(path_);
    EXPECT_TRUE(db);
    return std::move(*db);
  }
  std::string one(const std::string& sql) {
    auto d = db();
    auto v = d.query_text(sql);
    EXPECT_TRUE(v) << sql;
    return v && *v ? **v : "<null>";
  }
  long long count(const std::string& from) { return std::stoll(one("SELECT COUNT(*) FROM " + from)); }

  // An account with a real password, in a group of its own with the words (comma-separated).
  std::int64_t add_account(const std::string& name, const std::string& password, const std::string& words,
                           const std::string& email = "") {
    auto d = db();
    auto hash = auth::hash_password(password);
    EXPECT_TRUE(hash);
    EXPECT_TRUE(d.run("INSERT INTO auth_accounts(username,password_hash,role,email) VALUES(?1,?2,'viewer',?3)", name,
                      *hash, email));
    const std::int64_t id = d.last_insert_rowid();
    EXPECT_TRUE(d.run("INSERT INTO auth_groups(name) VALUES(?1)", "group of " + name));
    const std::int64_t g = d.last_insert_rowid();
    EXPECT_TRUE(d.run("INSERT INTO auth_group_permissions SELECT ?1,value FROM json_each('[\"'||replace(?2,',','\",\"')||"
                      "'\"]')",
                      g, words));
    EXPECT_TRUE(d.run("INSERT INTO auth_account_groups VALUES(?1,?2)", id, g));
    return id;
  }

  // A browser request through the tunnel: the Host of the tunnel (or `host`), the site's own Origin on a POST.
  HttpResponse request(const std::string& method, const std::string& target, const std::string& form,
                       CookieJar* jar = nullptr, std::vector<std::pair<std::string, std::string>> headers = {}) {
    const std::string host = host_override_.empty() ? host_ : host_override_;
    bool has_origin = false;
    for (const auto& [k, v] : headers) has_origin = has_origin || k == "Origin";
    headers.emplace_back("Host", host);
    if (method == "POST") {
      if (!has_origin) headers.emplace_back("Origin", "https://" + host);
      headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    if (jar && !jar->values.empty()) headers.emplace_back("Cookie", jar->header());
    HttpResponse r = send_raw(port_, build_request(port_, method, target, headers, form));
    if (jar) jar->take(r);
    return r;
  }
  HttpResponse post(const std::string& target, const std::string& form, CookieJar* jar = nullptr,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    return request("POST", target, form, jar, std::move(headers));
  }

  // The site's local listener on the same database (started on first use): a request from the PC itself.
  HttpResponse local(const std::string& method, const std::string& target, const std::string& form,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    if (local_port_ == 0) {
      auto l = web::bind_listener(web::loopback_v4(0));
      EXPECT_TRUE(l);
      local_port_ = l->local_address()->port;
      EXPECT_TRUE(web::start_accept_thread(std::move(*l), path_, web::listener_generation()));
    }
    if (method == "POST") {
      headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(local_port_));
      headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    return send_raw(local_port_, build_request(local_port_, method, target, headers, form));
  }
  // The Cookie and X-CSRF-Token headers of a local session of a new account with the words.
  std::vector<std::pair<std::string, std::string>> local_caller(const std::string& name, const std::string& words) {
    const std::int64_t id = add_account(name, "a-password-of-the-admin", words, name + "@site.example");
    auto d = db();
    auto session = auth::create_session(d, id, name, "admin", web::SessionKind::local);
    EXPECT_TRUE(session);
    return {{"Cookie", session->cookie.substr(0, session->cookie.find(';'))}, {"X-CSRF-Token", session->csrf}};
  }

  void set_policy(const cloud::RemoteLoginPolicy& p) {
    site_->change([&](cloud::CloudState& s) { s.remote_login = p; });
  }

  TempDir dir_;
  std::string path_ = dir_.file("site.db");
  fake_cloud::FakeCloud fake_;
  std::optional<RegisteredCloudSite> site_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::uint16_t port_ = 0;
  std::uint16_t local_port_ = 0;
  std::string host_;
  std::string host_override_;  // another Host header the remote listener accepts (a published custom host)
};

}  // namespace vorn::test
