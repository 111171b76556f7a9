// The host name and the offered addresses: which adapters count, the filter, the order, the fallback to the
// host name, and the names text the server certificate is issued for.
#include <gtest/gtest.h>

#include "lan_fixture.h"
#include "service/lan_addresses.h"

namespace vorn::service {
namespace {

using test::adapter;
using Ip = platform::Ipv4;

// Runs lan_host_addresses on adapter lists and host names the tests choose, and checks which
// addresses are offered and in what order. LanEnv takes the adapter list and the name comes from
// environment variables, so results do not depend on the machine; texts turns addresses into
// strings for comparing. The host name rule and the joined names text are checked directly. The
// last test drops the substitute list and asks the real system.
std::vector<std::string> texts(const std::vector<Ip>& list) {
  std::vector<std::string> out;
  for (const Ip& a : list) out.push_back(ipv4_text(a));
  return out;
}

TEST(LanAddresses, AdapterFilterAndOrder) {
  test::LanEnv env;
  struct Case {
    const char* what;
    std::vector<platform::NetworkAdapter> adapters;
    std::vector<std::string> want;
  };
  // The first and last cases differ in one point: addresses that are all filtered out still count
  // as addresses, so only an adapter list without any leads to resolving the host name. The two
  // flags of adapter() are up and hardware; either one being false excludes it.
  const Case cases[] = {
      {"169.254 only: nothing, and no fallback since the adapters had addresses",
       {adapter("eth0", {{169, 254, 3, 4}})}, {}},
      {"the same address on two adapters is offered once",
       {adapter("eth0", {{192, 168, 1, 2}}), adapter("wlan0", {{192, 168, 1, 2}})}, {"192.168.1.2"}},
      {"ascending by octets, not by text", {adapter("eth0", {{192, 168, 1, 2}, {10, 0, 0, 5}})},
       {"10.0.0.5", "192.168.1.2"}},
      {"adapters that are down or virtual are skipped",
       {adapter("eth0", {{10, 1, 1, 1}}, false), adapter("docker0", {{172, 17, 0, 1}}, true, false),
        adapter("eth1", {{10, 2, 2, 2}})},
       {"10.2.2.2"}},
      {"0.0.0.0 and loopback are never offered", {adapter("eth0", {{0, 0, 0, 0}, {127, 0, 1, 1}, {10, 9, 9, 9}})},
       {"10.9.9.9"}},
      // Without addresses the host name is resolved: "localhost" gives loopback only, so nothing is offered.
      {"an empty result", {adapter("eth0", {})}, {}},
  };
  // A real machine name could resolve to an address on the network and make the last case depend
  // on where the test runs.
  setenv("COMPUTERNAME", "localhost", 1);
  for (const Case& c : cases) {
    env.set_adapters(c.adapters);
    EXPECT_EQ(texts(lan_host_addresses().addresses), c.want) << c.what;
  }
  // A failed listing gives an empty result, not an error for the caller to handle.
  platform::testing::set_network_adapters(Result<std::vector<platform::NetworkAdapter>>(fail("adapter list failed")));
  EXPECT_TRUE(lan_host_addresses().addresses.empty());
}

TEST(LanAddresses, HostNameAndNamesText) {
  test::LanEnv env;
  // The name is taken from COMPUTERNAME, from HOSTNAME once that is unset, and is "localhost" with
  // neither. It is lower-cased.
  setenv("COMPUTERNAME", "OFFICE-PC", 1);
  EXPECT_EQ(lan_host_addresses().host, "office-pc");
  unsetenv("COMPUTERNAME");
  setenv("HOSTNAME", "Lab-3", 1);
  EXPECT_EQ(lan_host_addresses().host, "lab-3");
  unsetenv("HOSTNAME");
  EXPECT_EQ(lan_host_addresses().host, "localhost");
  // Host first, then the addresses in the order given; without addresses there is no trailing
  // comma.
  EXPECT_EQ(lan_names_text("office-pc", {{192, 168, 1, 20}, {192, 168, 5, 3}}), "office-pc,192.168.1.20,192.168.5.3");
  EXPECT_EQ(lan_names_text("office-pc", {}), "office-pc");

  for (const char* good : {"office-pc", "a", "pc1.corp.example", "x123"}) EXPECT_TRUE(is_dns_host_name(good)) << good;
  // Letters, digits and inner hyphens only, in ASCII. An empty label is refused, which covers
  // "a..b" and the final dot of "pc.".
  for (const char* bad : {"", "辦公室電腦", "my_pc", "-pc", "pc-", "a..b", "has space", "pc."})
    EXPECT_FALSE(is_dns_host_name(bad)) << bad;
  // DNS allows 63 characters in a label, so 63 passes and 64 does not.
  EXPECT_FALSE(is_dns_host_name(std::string(64, 'a')));
  EXPECT_TRUE(is_dns_host_name(std::string(63, 'a')));
}

TEST(NetworkAdapters, TheSystemListShowsLoopbackAsNoHardware) {
  platform::testing::set_network_adapters(std::nullopt);
  auto list = platform::list_network_adapters();
  ASSERT_TRUE(list) << list.error().message;
  bool saw_loopback = false;
  for (const auto& a : *list) {
    if (a.name != "lo") continue;
    saw_loopback = true;
    EXPECT_FALSE(a.hardware);
    EXPECT_EQ(a.ipv4.front(), (Ip{127, 0, 0, 1}));
  }
  // Without this flag the loop would also pass on a list that has no loopback at all.
  EXPECT_TRUE(saw_loopback);
  EXPECT_EQ(platform::resolve_host_ipv4("localhost").front(), (Ip{127, 0, 0, 1}));
}

}  // namespace
}  // namespace vorn::service
