// Which address the share function hands out, and why none: the tunnel's state and switch against the LAN
// listener's.
#include <gtest/gtest.h>

#include "cloud/remote_state.h"
#include "lan_fixture.h"
#include "service/share.h"
#include "support/http_client.h"

namespace vorn::service {
namespace {

using test::adapter;

// One tunnel situation as set_tunnel publishes it; an empty detail or host stands for a tunnel
// that has none.
struct Tunnel {
  const char* phase;
  const char* detail;
  bool web_allowed;
  const char* host;
};

// The tunnel state is process-wide, so each call overwrites all of it. Clearing the custom host
// name keeps one set earlier from deciding a later case.
void set_tunnel(const Tunnel& t) {
  cloud::set_tunnel_status(t.phase, t.detail, 0);
  cloud::remote_web_allowed.store(t.web_allowed);
  cloud::publish_remote_host(t.host);
  cloud::publish_custom_host("");
}

TEST(Share, DecisionTable) {
  test::LanEnv env;
  env.set_adapters({adapter("eth0", {{192, 168, 1, 20}, {10, 0, 0, 7}})});
  const std::uint16_t port = vorn::test::free_port();
  env.lan(true, port);
  env.pass();
  ASSERT_TRUE(lan_state_snapshot().running);
  const std::string lan = "https://10.0.0.7:" + std::to_string(port) + "/";
  auto db = core::open_database(env.db_path());
  ASSERT_TRUE(db);

  struct Case {
    const char* what;
    Tunnel tunnel;
    bool lan_moved;  // the port setting changed and the listener has not moved yet
    std::string url, kind, reason;
  };
  const std::string none = kNoShareAddress;
  // The first three rows leave the LAN address available, to show when the tunnel beats it. The
  // others take it away, so the url is empty and the reason shows: an error's detail is appended
  // to the text, and a tunnel still coming up is mentioned only while the web UI is allowed.
  const Case cases[] = {
      {"connected and allowed wins over LAN", {"connected", "", true, "site.vorn.example"}, false,
       "https://site.vorn.example/", "remote", ""},
      {"connected but the web UI not allowed", {"connected", "", false, "site.vorn.example"}, false, lan, "lan", ""},
      {"connected without a host name", {"connected", "", true, ""}, false, lan, "lan", ""},
      {"LAN port just changed", {"off", "", false, ""}, true, "", "", none},
      {"error with a detail", {"error", "連線逾時", false, ""}, true, "", "", "遠端網址無法使用：連線逾時"},
      {"blocked without a detail", {"blocked", "", true, ""}, true, "", "", none},
      {"connecting while allowed", {"connecting", "", true, ""}, true, "", "", "遠端網址連線中，請稍候再試"},
      {"connecting while not allowed", {"connecting", "", false, ""}, true, "", "", none},
      {"downloading while allowed", {"downloading", "", true, ""}, true, "", "", "遠端網址連線中，請稍候再試"},
  };
  for (const Case& c : cases) {
    set_tunnel(c.tunnel);
    // No pass follows this write, so with port + 1 the setting disagrees with the listener, which
    // still holds port.
    env.set("lan_https_port", std::to_string(c.lan_moved ? port + 1 : port));
    nlohmann::json got = handle_share(*db, true);
    EXPECT_EQ(got["url"], c.url) << c.what;
    EXPECT_EQ(got["kind"], c.kind) << c.what;
    EXPECT_EQ(got["reason"], c.reason) << c.what;
    EXPECT_EQ(got.contains("qr"), !c.url.empty()) << c.what;
    EXPECT_FALSE(handle_share(*db, false).contains("qr")) << c.what;
  }

  // The custom host name is preferred; members come in alphabetical order.
  set_tunnel({"connected", "", true, "abc.tunnel.example"});
  // Must follow set_tunnel, which empties the custom host name.
  cloud::publish_custom_host("door.example.com");
  env.set("lan_https_port", std::to_string(port));
  EXPECT_EQ(handle_share(*db, false).dump(), R"({"kind":"remote","reason":"","url":"https://door.example.com/"})");
  // Leaves the tunnel off for the next test, which sets no tunnel state of its own.
  set_tunnel({"off", "", false, ""});
}

TEST(Share, TheLanAddressFallsBackToTheHostNameOnlyWhenABrowserCanOpenIt) {
  test::LanEnv env;
  // 169.254.x.x is link-local, so the adapter offers no address worth sharing and the host name is
  // used.
  env.set_adapters({adapter("eth0", {{169, 254, 1, 1}})});
  const std::uint16_t port = vorn::test::free_port();
  env.lan(true, port);
  env.pass();
  auto db = core::open_database(env.db_path());
  ASSERT_TRUE(db);
  EXPECT_EQ(handle_share(*db, false)["url"], "https://office-pc:" + std::to_string(port) + "/");
  // The listener still runs; only the name changed, to one with non-ASCII characters, and that
  // alone removes the address.
  setenv("COMPUTERNAME", "會計室電腦", 1);
  EXPECT_EQ(handle_share(*db, false)["reason"], kNoShareAddress);
}

}  // namespace
}  // namespace vorn::service
