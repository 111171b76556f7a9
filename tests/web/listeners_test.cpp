// The request handler as the LAN and remote listeners run it: the same pipeline with their own Host, Origin,
// cookie and refusal rules.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/thread.h"
#include "test_server.h"
#include "web/pipeline.h"
#include "web/reply.h"
#include "web/socket.h"
#include "platform/environment.h"

namespace vorn::web::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Serves one connection after another with the given listener kind; gives the port.
std::uint16_t serve_as(ListenerKind kind, RemoteHosts hosts, const std::string& db_path) {
  // Port 0 lets the system pick a free port. The listener is shared so that the detached thread
  // keeps it alive after this function has returned.
  auto listener = std::make_shared<TcpListener>(std::move(*bind_listener(loopback_v4(0))));
  std::uint16_t port = listener->local_address()->port;
  (void)platform::spawn_detached([listener, kind, hosts, db_path] {
    // Connections are served one at a time on this thread, and the result of a request is dropped,
    // so a failed one does not end the loop. Only a failed accept does.
    while (true) {
      auto s = listener->accept();
      if (!s) return;
      (void)handle_http_request(**s, db_path, kind, hosts);
    }
  });
  return port;
}

vorn::test::HttpResponse send(std::uint16_t port, std::string_view method, std::string_view target,
                              const Headers& headers, std::string_view body = {}) {
  // Each request gets its own connection. Closing the sending side tells the server that no more
  // bytes follow, while the reply can still be read.
  vorn::test::RawClient c(port);
  c.send(vorn::test::build_request(port, method, target, headers, body));
  c.shutdown_send();
  return c.read_response();
}

class RemoteListenerTest : public ::testing::Test {
 protected:
  // The limits are reset before the serving thread starts, so values set by an earlier test do not
  // reach these requests. The sessions are stored under the tokens "remote" and "support", which
  // the tests send as cookie values.
  void SetUp() override {
    set_pipeline_limits({});
    // The tunnel's name is given in mixed case while the requests send it in lower case, so these
    // tests also depend on host names being compared without regard to case.
    port = serve_as(ListenerKind::remote, {"Site.Tunnel.example", "door.company.example"}, server.db_path());
    WebSession remote;
    remote.id = 4;
    remote.csrf = "c4";
    remote.role = "admin";
    remote.kind = SessionKind::remote_verified;
    server.add_session("remote", remote);
    // The support session is a copy with the same admin role and csrf token; only its id and kind
    // differ, so a different answer cannot come from the role.
    WebSession support = remote;
    support.id = -9;
    support.kind = SessionKind::support;
    server.add_session("support", support);
  }
  // Builds the headers of a request with an accepted Host, followed by the extra ones a row needs.
  Headers host(std::initializer_list<std::pair<std::string, std::string>> more = {}) {
    Headers h{{"Host", "site.tunnel.example"}};
    h.insert(h.end(), more.begin(), more.end());
    return h;
  }
  TestServer server;
  std::uint16_t port = 0;
};

TEST_F(RemoteListenerTest, HostMustBeTheTunnelsAndLanOnlyRoutesAreRefused) {
  struct Row {
    const char* name;
    std::string method, target;
    Headers headers;
    std::string status, body;
  };
  // This is the answer of a request that passed the Host, Origin and route checks and then lacked
  // a usable session.
  const std::string unauthorized = json_ok_msg(false, "請先登入");
  // The rows also fix the order of the checks. The tray route answers 403 without a cookie, so it
  // is refused before the session is looked at; /api/local-port answers 401 until a remote session
  // is sent and only then 403. Moving a check to the other side of the session lookup changes the
  // status a caller without a session sees.
  std::vector<Row> rows{
      {"foreign Host", "GET", "/api/health", {{"Host", "127.0.0.1"}}, "404 Not Found", "Not found"},
      {"custom host", "GET", "/api/devices", {{"Host", "DOOR.company.example"}}, "401 Unauthorized", unauthorized},
      {"tray route", "GET", "/api/tray/status", host(), "403 Forbidden",
       json_ok_msg(false, "這項功能只能在安裝這套軟體的電腦上使用")},
      {"remote switch read", "GET", "/api/cloud/support", host(), "403 Forbidden",
       json_ok_msg(false, "遠端網址的開關只能在內網操作")},
      {"branch host route", "GET", "/api/branch-host/x", host(), "403 Forbidden",
       json_ok_msg(false, "分店連線的開關只能在內網操作")},
      {"backup reset", "POST", "/api/legacy/backups/reset", host({{"Origin", "https://site.tunnel.example"}}),
       "403 Forbidden", json_ok_msg(false, "這項設定只能在內網操作")},
      {"roll-back package preview", "GET", "/api/legacy/export/preview?from=2024-01-01&to=2024-01-31&year=2024", host(),
       "403 Forbidden", json_ok_msg(false, "這項設定只能在內網操作")},
      {"roll-back package download", "GET", "/api/legacy/export/download?from=2024-01-01&to=2024-01-31&year=2024",
       host({{"Cookie", "__Host-vorn_access_remote=remote"}}), "403 Forbidden",
       json_ok_msg(false, "這項設定只能在內網操作")},
      {"backup reset read is not refused here", "GET", "/api/legacy/backups/reset", host(), "401 Unauthorized",
       unauthorized},
      {"POST with the public origin", "POST", "/api/x", host({{"Origin", "https://site.tunnel.example"}}),
       "401 Unauthorized", unauthorized},
      {"POST with a plain origin", "POST", "/api/x", host({{"Origin", "http://site.tunnel.example"}}), "403 Forbidden",
       json_ok_msg(false, "請從本機管理頁面重新操作")},
      {"support ticket from the vendor console", "POST", "/api/auth/support",
       host({{"Origin", "https://cloud.vorn-access.example"}}), "401 Unauthorized", unauthorized},
      {"local cookie means nothing here", "GET", "/api/local-port", host({{"Cookie", "vorn_access_session=admin"}}),
       "401 Unauthorized", unauthorized},
      {"LAN-only settings", "GET", "/api/local-port", host({{"Cookie", "__Host-vorn_access_remote=remote"}}),
       "403 Forbidden", json_ok_msg(false, "這項設定只能在內網操作")},
      {"notification settings", "GET", "/api/notify/settings", host({{"Cookie", "__Host-vorn_access_remote=remote"}}),
       "403 Forbidden", json_ok_msg(false, "通知設定只能在內網操作")},
      {"support session without support_lan", "GET", "/api/local-port",
       host({{"Cookie", "__Host-vorn_access_remote=support"}}), "403 Forbidden",
       json_ok_msg(false, "這項設定只能在內網操作")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto reply = send(port, r.method, r.target, r.headers);
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(reply.body, r.body);
  }
  // The last row's request is repeated once the setting is on. The listener is the same one, so
  // the setting takes effect without a restart.
  server.set_setting("support_lan", "1");
  auto reply = send(port, "GET", "/api/local-port", host({{"Cookie", "__Host-vorn_access_remote=support"}}));
  EXPECT_EQ(reply.status, "200 OK");
}

TEST_F(RemoteListenerTest, HealthSaysRemoteAndTheHeadCarriesHstsOnce) {
  // The server does lack its first administrator, yet the reply below says requires_setup is
  // false: a remote caller is not told that setup is open.
  server.accounts().needs_first_admin = true;
  auto r = send(port, "GET", "/api/health", host());
  EXPECT_EQ(r.body,
            "{\"ok\":true,\"requires_setup\":false,\"remote\":true,\"reset\":false,\"mode\":\"continuous\",\"version\":\"0.2.157\"}");
  // Stops the test before the fixed index below could reach past the end of a short header list.
  ASSERT_GE(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].first, "Strict-Transport-Security");
  EXPECT_EQ(r.headers[0].second, "max-age=31536000");
  // Counts over the whole head, because a second copy added further along would not show in the
  // check of the first header.
  int count = 0;
  for (const auto& h : r.headers) count += h.first == "Strict-Transport-Security";
  EXPECT_EQ(count, 1);
}

TEST(LanListener, AcceptsTheComputerNameAndExpectsHttpsOrigins) {
  set_pipeline_limits({});
  // The name is set before the listener starts, and its case differs from the Host sent below, so
  // a match needs a comparison that ignores case.
  platform::set_environment_variable("COMPUTERNAME", "Door-PC");
  TestServer server;
  std::uint16_t port = serve_as(ListenerKind::lan, {}, server.db_path());
  // The Host carries the port, as a browser sends it for a port that is not the scheme's default.
  std::string host = "DOOR-pc:" + std::to_string(port);
  auto r = send(port, "GET", "/api/health", {{"Host", host}});
  EXPECT_EQ(r.status, "200 OK");
  // Unlike the remote listener, the LAN one sends no HSTS header.
  EXPECT_TRUE(r.header("Strict-Transport-Security") == std::nullopt);
  // The test's connection is plain TCP, yet an https origin is expected: the rule follows the
  // listener kind, not the socket. This request gets as far as the login check, while the http
  // origin below is turned away before it.
  r = send(port, "POST", "/api/x", {{"Host", host}, {"Origin", "https://" + host}});
  EXPECT_EQ(r.body, json_ok_msg(false, "請先登入"));
  r = send(port, "POST", "/api/x", {{"Host", host}, {"Origin", "http://" + host}});
  EXPECT_EQ(r.body, json_ok_msg(false, "請從本機管理頁面重新操作"));
  // The right port does not help a foreign name. The refusal is JSON here, where the remote
  // listener answers a foreign Host with a plain 404 text.
  r = send(port, "GET", "/api/health", {{"Host", "other-pc:" + std::to_string(port)}});
  EXPECT_EQ(r.body, json_ok_msg(false, "Host 不受信任"));
  // The environment belongs to the whole process, so the name must not stay for later tests.
  platform::unset_environment_variable("COMPUTERNAME");
}

}  // namespace
}  // namespace vorn::web::test
