// Reachability against real controllers: the station probe's order, the connection test and the probe health it
// records, the scan's field rules and a scan of 127.0.0 with simulators listening on 127.0.0.2 to 127.0.0.9.
#include "devices/reachability.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/device_routes.h"
#include "devices/door_probe.h"
#include "platform/socket.h"
#include "reachability_fixture.h"
#include "support/sim_harness.h"
#include "web/reply.h"

namespace vorn::devices {
namespace {

using nlohmann::json;

// A usable preferred station moves to the front and is not repeated, so "3" gives 3, 1, 2, 4 and
// on to 8. One from 9 to 254 makes the list nine long. 0, 255, text and a leading space are
// ignored, but a plus sign is accepted.
TEST(ProbeCandidates, PreferredStationFirstThenOneToEight) {
  const struct {
    const char* preferred;
    std::vector<std::uint8_t> want;
  } cases[] = {
      {"3", {3, 1, 2, 4, 5, 6, 7, 8}}, {"9", {9, 1, 2, 3, 4, 5, 6, 7, 8}}, {"+254", {254, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"0", {1, 2, 3, 4, 5, 6, 7, 8}}, {"255", {1, 2, 3, 4, 5, 6, 7, 8}},  {"abc", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"", {1, 2, 3, 4, 5, 6, 7, 8}},  {" 3", {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(probe_candidates(c.preferred), c.want) << c.preferred;
}

TEST_F(Reachability, ProbeTriesThePreferredStationFirstAndTouchesNoTable) {
  limits(300);
  test::SimHarness h({4}, sim::Series::E, 300);
  const std::string port = h.address().substr(h.address().rfind(':') + 1);
  // Only station 4 exists, so 3, 1 and 2 stay silent before it answers. The reply names the
  // station found, not the one asked for, and the search stops there.
  EXPECT_EQ(post(handle_device_probe_route, "/api/device/probe", "host=127.0.0.1&port=" + port + "&node=3"),
            "{\"ok\":true,\"node\":4,\"model\":\"E\",\"info\":\"VK-330Ev5/340E（型別 0xC2）\"}");
  EXPECT_EQ(stations_asked(h.sim()), (std::vector<int>{3, 1, 2, 4}));
  EXPECT_EQ(count("device_probe_health"), 0);

  test::SimHarness hs({1}, sim::Series::H, 300);
  const std::string hport = hs.address().substr(hs.address().rfind(':') + 1);
  // Without a node field the order starts at station 1, which answers at once.
  EXPECT_EQ(post(handle_device_probe_route, "/api/device/probe", "host=127.0.0.1&port=" + hport),
            "{\"ok\":true,\"node\":1,\"model\":\"H\",\"info\":\"VK-110H／120H（H 系列）\"}");

  EXPECT_EQ(post(handle_device_probe_route, "/api/device/probe", "host=0.0.0.0&port=" + port),
            refusal("不可使用未指定、廣播或多播位址"));
  // All eight candidates will stay silent below, so the shorter limit cuts the total wait.
  limits(100);
  test::SimHarness silent({20}, sim::Series::E, 100);
  const std::string sport = silent.address().substr(silent.address().rfind(':') + 1);
  // Node 0 is no usable preference, which leaves stations 1 to 8. Station 20 is there but is never
  // asked, so the probe ends in the refusal.
  EXPECT_EQ(post(handle_device_probe_route, "/api/device/probe", "host=127.0.0.1&port=" + sport + "&node=0"),
            refusal("未偵測到卡機：請確認 IP／Port 正確、卡機已上電連線，站號在 1~8 範圍內。"));
  EXPECT_EQ(stations_asked(silent.sim()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Unlike the probe, this route asks about the given station alone and saves the outcome under
// address@node, whether it succeeds or fails.
TEST_F(Reachability, ConnectionTestRecordsTheProbeHealth) {
  limits(300);
  test::SimHarness h({1}, sim::Series::E, 300);
  const std::string port = h.address().substr(h.address().rfind(':') + 1);
  EXPECT_EQ(post(handle_device_test_route, "/api/device/test", "host=127.0.0.1&port=" + port + "&node=1"),
            "{\"ok\":true,\"node\":1,\"model\":\"E\",\"info\":\"VK-330Ev5/340E（型別 0xC2）\"}");
  EXPECT_EQ(one("SELECT device_key,state,detail FROM device_probe_health"),
            h.address() + "@1|response|VK-330Ev5/340E（型別 0xC2）");
  const std::string no_answer = "無法收到此站號的有效回應；請檢查 IP、Port、卡機電源與站號。";
  // Nothing answers as station 9. The refusal text is also stored as the detail of a separate row,
  // leaving the row of station 1 alone.
  EXPECT_EQ(post(handle_device_test_route, "/api/device/test", "host=127.0.0.1&port=" + port + "&node=9"),
            refusal(no_answer));
  EXPECT_EQ(one("SELECT state,detail FROM device_probe_health WHERE device_key='" + h.address() + "@9'"),
            "transport_error|" + no_answer);
  EXPECT_EQ(post(handle_device_test_route, "/api/device/test", "host=127.0.0.1&port=" + port + "&node=0"),
            refusal("站號須為 1~254，不使用廣播站號"));
  // Without the table the station still answers but the result cannot be saved, so the route
  // refuses with a message that says so.
  exec("DROP TABLE device_probe_health");
  const std::string failed =
      post(handle_device_test_route, "/api/device/test", "host=127.0.0.1&port=" + port + "&node=1");
  EXPECT_TRUE(json::parse(failed)["msg"].get<std::string>().starts_with("測試已完成，但無法保存結果：")) << failed;
}

// Spaces and trailing dots around the subnet are dropped. An empty, unreadable or too large number
// falls back to its default, so port 70000 becomes 1621 and a first station of 300 becomes 1.
// Stations 0 and 255 are moved to 1 and 254 instead. The order of the two stations is checked
// after that, so "1" to "0" passes as 1 to 1.
TEST_F(Reachability, ScanFieldRules) {
  const struct {
    ScanForm form;
    std::string want;  // "subnet port from to", or the refusal
  } cases[] = {
      {{"192.168.1", "", "", ""}, "192.168.1 1621 1 8"},
      {{" 192.168.1.. ", "1622", "", ""}, "192.168.1 1622 1 8"},
      {{"10.0.0", "abc", "0", "255"}, "10.0.0 1621 1 254"},
      {{"10.0.0", "70000", "1", "0"}, "10.0.0 1621 1 1"},
      {{"10.0.0", "0", "5", "abc"}, "10.0.0 0 5 8"},
      {{"10.0.0", "", "300", "9"}, "10.0.0 1621 1 9"},
      {{"10.0.0", "", "5", "3"}, "站號範圍無效：起始站號不可大於結束站號"},
      {{"192.168.1.0", "", "", ""}, "網段格式需為三段數字，例如 192.168.1"},
      {{"192.168.256", "", "", ""}, "網段格式需為三段數字，例如 192.168.1"},
      {{"192.168", "", "", ""}, "網段格式需為三段數字，例如 192.168.1"},
      {{"a.b.c", "", "", ""}, "網段格式需為三段數字，例如 192.168.1"},
  };
  for (const auto& c : cases) {
    auto plan = plan_scan(c.form);
    // A plan and a refusal both become one string, so a single column of the table can hold either
    // outcome.
    const std::string got = plan ? plan->subnet + " " + std::to_string(plan->port) + " " +
                                       std::to_string(plan->node_from) + " " + std::to_string(plan->node_to)
                                 : plan.error().message;
    EXPECT_EQ(got, c.want) << c.form.subnet << " " << c.form.port << " " << c.form.node_from << " " << c.form.node_to;
  }
  // An empty subnet is this computer's own; here the route towards a loopback address gives 127.0.0.
  ReachabilityLimits l = saved_;
  l.subnet_probe_ip = "127.0.0.5";
  set_reachability_limits(l);
  EXPECT_EQ(plan_scan({"", "", "", ""}).value().subnet, "127.0.0");
  // With an address that cannot be parsed there is no route to look up, so the subnet stays
  // unknown.
  l.subnet_probe_ip = "not an address";
  set_reachability_limits(l);
  // In a form body "+" stands for a space, so the subnet arrives blank and counts as empty.
  EXPECT_EQ(post(handle_devices_scan_route, "/api/devices/scan", "subnet=+"),
            refusal("無法自動判斷網段，請手動輸入（例如 192.168.1）"));
}

// Simulators on one port of 127.0.0.2 to 127.0.0.9, with 127.0.0.1 on that port held by a socket that does not
// listen, so the scan cannot meet another test's listener there.
struct LoopbackSite {
  // sims[i] listens on 127.0.0.(i+2).
  std::vector<std::unique_ptr<sim::Simulator>> sims;
  // Stays 0 until the first simulator has started and its port is known.
  std::uint16_t port = 0;
  std::optional<platform::UniqueSocket> guard;
};

// The first simulator starts with port 0 and the port it receives is then required of all the
// others. If one of them or the guard cannot have that port, the whole site is dropped and a new
// attempt begins with another port. After 20 failed attempts the result is null, which the caller
// must check.
std::unique_ptr<LoopbackSite> start_site(const std::vector<std::pair<std::vector<std::uint8_t>, sim::Series>>& hosts) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    auto site = std::make_unique<LoopbackSite>();
    bool ok = true;
    for (std::size_t i = 0; i < hosts.size() && ok; ++i) {
      auto s =
          std::make_unique<sim::Simulator>(sim::Simulator::Options{"127.0.0." + std::to_string(i + 2), site->port});
      for (std::uint8_t station : hosts[i].first) s->add_station(station, hosts[i].second);
      ok = s->start().has_value();
      if (ok && site->port == 0) site->port = s->port();
      // A simulator that failed to start is added too, but the check after the loop discards the
      // site with it.
      site->sims.push_back(std::move(s));
    }
    if (!ok) continue;
    auto guard = platform::open_tcp_socket(false);
    if (!guard) continue;
    // The site takes the socket before the bind, so a failed bind leaves it to be released with
    // the site.
    site->guard.emplace(*guard);
    if (platform::bind_socket(*guard, platform::loopback_v4(site->port), false)) return site;
  }
  return nullptr;
}

TEST_F(Reachability, ScanOfTheLoopbackSubnetFindsTheSimulatorsInAddressOrder) {
  limits(300);
  auto site = start_site({{{1}, sim::Series::E},
                          {{1}, sim::Series::E},
                          {{2}, sim::Series::H},
                          {{1, 2, 7}, sim::Series::E},
                          {{1}, sim::Series::E},
                          {{1}, sim::Series::E},
                          {{1}, sim::Series::E},
                          {{1}, sim::Series::E}});
  ASSERT_TRUE(site) << "no common free port on 127.0.0.2 to 127.0.0.9";
  const std::string p = std::to_string(site->port);
  // Active on .3 (existing); the same controller under another port text, and a retired one, are not.
  exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('127.0.0.3:" + p + "@1','127.0.0.3:" + p +
       "',1,'a'),('127.0.0.2:0" + p + "@1','127.0.0.2:0" + p + "',1,'b'),('127.0.0.6:" + p + "@1','127.0.0.6:" + p +
       "',1,'c');UPDATE configured_devices SET retired_at=datetime('now') WHERE name='c'");
  // Must come after the insert and the update, since exec changes the tables but not controllers_.
  controllers_ = controller::list_device_addresses(db()).value();  // what the router hands the scan
  const json reply = json::parse(post(handle_devices_scan_route, "/api/devices/scan", "subnet=127.0.0.&port=" + p));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["subnet"], "127.0.0");
  EXPECT_EQ(reply["port"], site->port);
  // The results are flattened in reply order and not sorted, so the comparison below checks the
  // order as well.
  std::vector<std::string> got;
  for (const json& r : reply["results"])
    got.push_back(r["address"].get<std::string>() + "@" + std::to_string(r["node"].get<int>()) + " " +
                  r["model"].get<std::string>() + (r["existing"].get<bool>() ? " existing" : ""));
  const std::string a = "127.0.0.";
  const std::string c = ":" + p + "@";
  EXPECT_EQ(got, (std::vector<std::string>{a + "2" + c + "1 E", a + "3" + c + "1 E existing", a + "4" + c + "2 H",
                                           a + "5" + c + "1 E", a + "5" + c + "2 E", a + "6" + c + "1 E",
                                           a + "7" + c + "1 E", a + "8" + c + "1 E", a + "9" + c + "1 E"}));
  // Eight hosts, one of them with two stations found, make 9.
  EXPECT_EQ(reply["count"], 9);
  EXPECT_EQ(reply["results"][2]["info"], "VK-110H／120H（H 系列）");
  // Stations 3 to 6 are four silent ones in a row: station 7 is never asked.
  EXPECT_EQ(stations_asked(*site->sims[3]), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
}  // namespace vorn::devices
