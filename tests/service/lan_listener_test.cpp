// The LAN listener controller and its connections: the plain-HTTP redirect, starts, stops and moves with the
// firewall calls they make, a port another program holds, and the connections closed unanswered.
#include <gtest/gtest.h>

#include "lan_fixture.h"
#include "platform/firewall.h"
#include "service/lan_certs.h"
#include "support/http_client.h"
#include "web/pipeline.h"
#include "web/socket.h"

namespace vorn::service {
namespace {

// The fake netsh logs calls as argument lists, so these must match word for word. The rule name is
// the same in both, since netsh deletes rules by name.
const std::vector<std::string> kDelete{"advfirewall", "firewall", "delete", "rule", "name=Vorn Access 內網 HTTPS"};
std::vector<std::string> add_for(std::uint16_t port) {
  return {"advfirewall", "firewall",       "add", "rule", "name=Vorn Access 內網 HTTPS", "dir=in", "action=allow",
          "protocol=TCP", "localport=" + std::to_string(port), "profile=private,domain"};
}

TEST(LanRedirect, TargetTable) {
  struct Case {
    std::string line;
    bool over_long;
    std::string path;
  };
  // The limit is on the path, slash included: 1 + 2047 bytes is kept, 1 + 2048 gives "/". The cut
  // line's path has only 2041 bytes, so there it is the over_long flag alone that gives "/".
  const Case cases[] = {
      {"GET /login HTTP/1.1\r\n", false, "/login"},
      {"GET /api/lan?x=1 HTTP/1.1\r\n", false, "/api/lan?x=1"},
      {"POST  /a/b\tHTTP/1.0\n", false, "/a/b"},
      {"GET //evil.example/x HTTP/1.1\r\n", false, "/"},
      {"GET http://x/ HTTP/1.1\r\n", false, "/"},
      {"GET\r\n", false, "/"},
      {"", false, "/"},
      {"GET /caf\xc3\xa9 HTTP/1.1\r\n", false, "/"},  // a byte above 126
      {"GET /a\xff HTTP/1.1\r\n", false, "/"},          // not UTF-8: the whole line counts as empty
      {"GET /" + std::string(2047, 'a') + " HTTP/1.1", false, "/" + std::string(2047, 'a')},  // 2048 bytes
      {"GET /" + std::string(2048, 'a') + " HTTP/1.1", false, "/"},
      {"GET /" + std::string(2040, 'a'), true, "/"},  // cut at 2048 bytes: the target may be cut short
      {"GET /partial", false, "/partial"},              // the client stopped sending: what came is kept
  };
  for (const Case& c : cases) EXPECT_EQ(redirect_path(c.line, c.over_long), c.path) << c.line.substr(0, 40);
}

TEST(LanListener, PlainHttpGetsThe301AndTlsClientsTheHandler) {
  test::LanEnv env;
  const std::uint16_t port = vorn::test::free_port();
  env.lan(true, port);
  env.pass();
  ASSERT_TRUE(lan_state_snapshot().running) << lan_state_snapshot().last_error;
  EXPECT_EQ(lan_state_snapshot().last_error, "");
  EXPECT_TRUE(read_lan_cert_info(env.db_path())->cert_current);

  auto r = vorn::test::send_raw(port, "GET /login HTTP/1.1\r\nHost: evil.example\r\n\r\n");
  EXPECT_EQ(r.raw, "HTTP/1.1 301 Moved Permanently\r\nLocation: https://127.0.0.1:" + std::to_string(port) +
                       "/login\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  auto long_line = vorn::test::send_raw(port, "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(long_line.header("Location").value_or(""), "https://127.0.0.1:" + std::to_string(port) + "/");

  // Without a TLS configuration every connection is closed unanswered, plain ones too.
  store_lan_tls_config(nullptr);
  EXPECT_TRUE(vorn::test::send_raw(port, "GET /login HTTP/1.1\r\n\r\n").empty());
}

TEST(LanListener, ASilentClientIsTakenForTlsAndTimesOut) {
  test::LanEnv env;
  // Starting from the current policy keeps the loopback bind_host that LanEnv set; a fresh
  // LanListenerPolicy would lose it.
  LanListenerPolicy policy = lan_listener_policy();
  policy.socket_timeout_ms = 100;
  set_lan_listener_policy(policy);
  web::PipelineLimits limits;
  limits.io_timeout_ms = 100;
  limits.head_deadline_ms = 300;
  web::set_pipeline_limits(limits);
  const std::uint16_t port = vorn::test::free_port();
  env.lan(true, port);
  env.pass();
  vorn::test::RawClient silent(port);
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(silent.wait_closed(5000));
  EXPECT_TRUE(silent.read_response(100).empty());
  // LanEnv's destructor resets the listener policy but not the pipeline limits, which would
  // otherwise carry over into later tests of this process.
  web::set_pipeline_limits(web::PipelineLimits{});
}

TEST(LanListener, StartsStopsAndMovesWithTheFirewallRule) {
  test::LanEnv env;
  env.fake_netsh();
  const std::uint16_t a = vorn::test::free_port();
  env.lan(true, a);
  env.pass();
  // A start deletes the rule of that name before it adds its own, so that repeated starts do not
  // pile up rules.
  EXPECT_EQ(env.netsh_calls(), (std::vector<std::vector<std::string>>{kDelete, add_for(a)}));
  env.pass();  // nothing to do
  EXPECT_EQ(env.netsh_calls().size(), 2u);

  const std::uint16_t b = vorn::test::free_port();
  env.lan(true, b);
  env.pass();
  // A move is a stop and a start: the stop's delete, then the start's delete and add, three calls
  // on top of the first two.
  EXPECT_EQ(env.netsh_calls(),
            (std::vector<std::vector<std::string>>{kDelete, add_for(a), kDelete, kDelete, add_for(b)}));
  EXPECT_EQ(lan_state_snapshot().port, b);
  // The old port is closed.
  EXPECT_FALSE(vorn::test::RawClient(a).connected());

  env.lan(false, b);
  env.pass();
  EXPECT_FALSE(lan_state_snapshot().running);
  // Turned off, the state still names the last port. The stop adds one delete to the five calls,
  // making six.
  EXPECT_EQ(lan_state_snapshot().port, b);
  EXPECT_EQ(env.netsh_calls().size(), 6u);
  EXPECT_EQ(env.netsh_calls().back(), kDelete);
}

TEST(LanListener, WithoutNetshTheRuleStoreKeepsTheRule) {
  test::LanEnv env;
  setenv("PATH", "/nonexistent", 1);
  const std::uint16_t port = vorn::test::free_port();
  env.lan(true, port);
  env.pass();
  env.pass();
  std::vector<platform::FirewallRule> want{
      {"Vorn Access 內網 HTTPS", "in", "allow", "TCP", std::to_string(port), "private,domain"}};
  EXPECT_EQ(platform::firewall_rules(), want);
  env.lan(false, port);
  env.pass();
  EXPECT_TRUE(platform::firewall_rules().empty());
  // PATH is put back by hand, since LanEnv restores it only after fake_netsh has saved the old
  // one.
  setenv("PATH", "/usr/bin:/bin", 1);
}

TEST(LanListener, APortHeldElsewhereIsNamedAndTakenOnceFree) {
  test::LanEnv env;
  // Port 0 lets the system choose; the holder then keeps that port occupied until it is closed.
  auto holder = web::bind_listener(web::loopback_v4(0));
  ASSERT_TRUE(holder);
  const std::uint16_t port = holder->local_address()->port;
  env.lan(true, port);
  env.pass();
  EXPECT_FALSE(lan_state_snapshot().running);
  EXPECT_EQ(lan_state_snapshot().last_error, "無法開啟連接埠 " + std::to_string(port) + "：Address already in use (os error 98)");
  holder->close();
  // No setting has changed since the failed pass, so this shows that a later pass tries again by
  // itself.
  env.pass();
  EXPECT_TRUE(lan_state_snapshot().running);
  EXPECT_EQ(lan_state_snapshot().last_error, "");

  // A database that cannot be opened counts as off.
  std::filesystem::remove(env.db_path());
  // Removing the file is not enough, since opening a missing database creates it; a directory in
  // its place makes the open fail.
  std::filesystem::create_directory(env.db_path());
  env.pass();
  EXPECT_FALSE(lan_state_snapshot().running);
}

TEST(LanSettings, PortRules) {
  test::LanEnv env;
  auto db = core::open_database(env.db_path());
  ASSERT_TRUE(db);
  struct Case {
    const char* stored;
    std::uint16_t port;
  };
  // Ports from 1024 up are kept. Below that, above 65535 (70000), or not a plain number, the
  // setting falls back to 8443; a leading plus is read, a leading blank is not.
  for (auto [stored, port] : {Case{"80", 8443}, Case{"1023", 8443}, Case{"1024", 1024}, Case{"+9443", 9443},
                              Case{"70000", 8443}, Case{" 9443", 8443}, Case{"abc", 8443}}) {
    ASSERT_TRUE(core::set_setting(*db, "lan_https_port", stored));
    EXPECT_EQ(web::lan_settings(*db).port, port) << stored;
  }
  ASSERT_TRUE(core::set_setting(*db, "lan_https_enabled", "true"));
  EXPECT_FALSE(web::lan_settings(*db).enabled);
  ASSERT_TRUE(core::set_setting(*db, "lan_https_enabled", "1"));
  EXPECT_TRUE(web::lan_settings(*db).enabled);
  // A bare file name has no parent folder, so the result is anchored at ".".
  EXPECT_EQ(web::lan_cert_folder("vorn.db"), std::filesystem::path(".") / "lan-https");
  EXPECT_EQ(web::lan_cert_folder("/data/vorn.db"), std::filesystem::path("/data/lan-https"));
}

}  // namespace
}  // namespace vorn::service
