// The ping routes with a stand-in ping program: each host pinged once, never a branch controller, and a missing
// program named in the refusal.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/device_routes.h"
#include "platform/environment.h"
#include "platform/ping_program.h"
#include "reachability_fixture.h"

namespace vorn::devices {
namespace {

using nlohmann::json;

// The stand-in ping program, with every host it is asked for appended to a log.
class PingRoutes : public Reachability {
 protected:
  void SetUp() override {
    Reachability::SetUp();
    log_ = dir_.file("pings.log");
    platform::set_environment_variable(platform::kPingProgramVariable, VORN_FAKE_PING);
    platform::set_environment_variable("VORN_FAKE_PING_LOG", log_);
  }
  void TearDown() override {
    platform::unset_environment_variable(platform::kPingProgramVariable);
    platform::unset_environment_variable("VORN_FAKE_PING_LOG");
    Reachability::TearDown();
  }
  // Sorting makes the result independent of the order in which the pings ran. Duplicates stay, so
  // a host pinged twice shows up twice. A log that was never written reads as an empty list.
  std::vector<std::string> pinged() {
    std::ifstream in(log_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string log_;
};

TEST_F(PingRoutes, EveryHostOnceInHostOrderAndNeverABranchController) {
  // Each row covers one case: a and b share a host under two stations, d has another port, e is
  // bracketed IPv6, f is a name instead of an IP, g carries a branch prefix and h is retired.
  exec(
      "INSERT INTO configured_devices(device_key,address,node,name) VALUES"
      "('127.0.0.2:1621@1','127.0.0.2:1621',1,'a'),('127.0.0.2:1621@2','127.0.0.2:1621',2,'b'),"
      "('127.0.0.3:1621@1','127.0.0.3:1621',1,'c'),('127.0.0.4:1622@1','127.0.0.4:1622',1,'d'),"
      "('[::1]:1621@1','[::1]:1621',1,'e'),('controller.local:1621@1','controller.local:1621',1,'f'),"
      "('b1/10.0.0.1:1621@1','b1/10.0.0.1:1621',1,'g'),('127.0.0.9:1621@1','127.0.0.9:1621',1,'h');"
      "UPDATE configured_devices SET retired_at=datetime('now') WHERE name='h'");
  EXPECT_EQ(post(handle_devices_ping_route, "/api/devices/ping", ""),
            "{\"ok\":true,\"results\":[{\"host\":\"127.0.0.2\",\"reply\":true,\"ms\":3},"
            "{\"host\":\"127.0.0.3\",\"reply\":false},{\"host\":\"127.0.0.4\",\"reply\":true,\"ms\":0},"
            "{\"host\":\"::1\",\"reply\":true,\"ms\":7},"
            "{\"host\":\"controller.local\",\"reply\":false,\"error\":\"卡機位址不是有效的 IP\"}]}");
  // controller.local is in the reply but not in the log, so its error came without starting the
  // program. "::1" sorts last because ':' follows the digits in ASCII.
  EXPECT_EQ(pinged(), (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4", "::1"}));

  const struct {
    const char* device;
    std::string want;
  } one_device[] = {
      {"127.0.0.2%3A1621%401", "{\"ok\":true,\"reply\":true,\"ms\":3}"},
      {"127.0.0.3%3A1621%401", "{\"ok\":true,\"reply\":false}"},
      {"%5B%3A%3A1%5D%3A1621%401", "{\"ok\":true,\"reply\":true,\"ms\":7}"},
      {"b1%2F10.0.0.1%3A1621%401", refusal("分店的卡機無法從總公司 ping")},
      {"10.9.9.9%3A1621%401", refusal("找不到這台卡機")},
  };
  for (const auto& c : one_device)
    EXPECT_EQ(post(handle_device_ping_route, "/api/device/ping", std::string("device=") + c.device), c.want)
        << c.device;
  // The log keeps growing within a test: four hosts from the first call plus three single pings
  // make 7.
  EXPECT_EQ(pinged().size(), 7u);  // the branch controller and the unknown key started no program

  // This device replied above, so only the program path differs.
  platform::set_environment_variable(platform::kPingProgramVariable, "/nonexistent/ping");
  const json missing = json::parse(post(handle_device_ping_route, "/api/device/ping", "device=127.0.0.2%3A1621%401"));
  EXPECT_EQ(missing["ok"], false);
  EXPECT_TRUE(missing["msg"].get<std::string>().starts_with("無法執行 ping：")) << missing.dump();
}

}  // namespace
}  // namespace vorn::devices
