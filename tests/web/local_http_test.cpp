// The start-up port search, runtime.json and the registry values.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/database.h"
#include "core/settings.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service_mode.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "web/local_http.h"
#include "web/socket.h"
#include "platform/environment.h"

namespace vorn::web {
namespace {

// Reads the file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test a fresh database and registry folder, and resets the process-wide listener
// state, port policy and service flag around it, since these would otherwise carry over from one
// test to the next.
class StartupPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::reset_local_listener_state();
    auto opened = core::open_database(dir.file("t.db"));
    ASSERT_TRUE(opened.has_value());
    db.emplace(std::move(*opened));
    // Registry values go to a folder inside the temporary directory, so a test can tell from the
    // folder's absence that nothing was written.
    platform::set_environment_variable("VORN_REGISTRY_DIR", dir.file("registry"));
  }
  // This also runs after a failed assertion, so a test may set the service flag or the policy
  // without undoing it.
  void TearDown() override {
    set_local_port_policy({});
    testing::reset_local_listener_state();
    platform::set_running_as_service(false);
    platform::unset_environment_variable("VORN_REGISTRY_DIR");
  }
  // A read error and a missing key both give nullopt.
  std::optional<std::string> setting(const char* key) { return core::get_setting(*db, key).value_or(std::nullopt); }
  // A port held by another listener for the whole test.
  std::uint16_t taken_port() {
    held.push_back(std::move(*bind_listener(loopback_v4(0))));
    return held.back().local_address()->port;
  }
  // Runs the start-up search and keeps the listener in held, so the port stays occupied until the
  // test ends. A failed bind is reported and gives 0.
  std::uint16_t bind_and_port(std::optional<std::string> address = std::nullopt) {
    auto l = bind_local_http(*db, dir.file("t.db"), address);
    EXPECT_TRUE(l.has_value()) << (l ? "" : l.error().message);
    if (!l) return 0;
    std::uint16_t port = l->local_address()->port;
    held.push_back(std::move(*l));
    return port;
  }

  // Members are destroyed in reverse order, so the listeners and the database close before the
  // directory that holds the database file goes.
  vorn::test::TempDir dir;
  std::optional<core::Db> db;
  std::vector<TcpListener> held;
};

TEST_F(StartupPortTest, TheFirstFreePortOfTheRangeIsChosenAndStored) {
  std::uint16_t q = vorn::test::free_port();
  // A range that starts and ends at q leaves one candidate, which makes the chosen port
  // predictable.
  set_local_port_policy({q, q, 5, 500});
  std::uint16_t port = bind_and_port();
  EXPECT_EQ(port, q);
  EXPECT_EQ(setting("local_http_port"), std::to_string(q));
  EXPECT_EQ(setting("local_http_port_notice"), std::nullopt);
  EXPECT_EQ(read_file(dir.path() / "runtime.json"),
            fmt::format("{{\"pid\":{},\"port\":{},\"url\":\"http://127.0.0.1:{}/\",\"version\":\"0.2.157\"}}", platform::process_id(),
                        q, q));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "runtime.json.tmp"));
  EXPECT_EQ(current_local_port(*db), q);
  EXPECT_FALSE(local_address_fixed());
  // Under the console command the registry is left alone.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "registry"));
}

TEST_F(StartupPortTest, ATakenStoredPortMovesToTheRangeWithANotice) {
  // Another listener holds this port, so the search cannot bind it although it is stored.
  std::uint16_t stored = taken_port();
  std::uint16_t q = vorn::test::free_port();
  set_local_port_policy({q, q, 5, 500});
  core::set_setting(*db, "local_http_port", std::to_string(stored));
  EXPECT_EQ(bind_and_port(), q);
  EXPECT_EQ(setting("local_http_port"), std::to_string(q));
  EXPECT_EQ(setting("local_http_port_notice"), fmt::format("原本的連接埠 {} 被其他程式佔用，啟動時已改用 {}。", stored, q));
}

TEST_F(StartupPortTest, AFreeStoredPortIsUsedEvenOutsideTheRange) {
  std::uint16_t stored = vorn::test::free_port();
  // The range starts above its end and so is empty: only the stored port can be chosen without
  // falling back to a system port, which would leave a notice.
  set_local_port_policy({1, 0, 5, 500});
  // The leading plus is accepted when the stored text is read as a number.
  core::set_setting(*db, "local_http_port", fmt::format("+{}", stored));
  EXPECT_EQ(bind_and_port(), stored);
  EXPECT_EQ(setting("local_http_port_notice"), std::nullopt);
}

TEST_F(StartupPortTest, InvalidStoredPortsCountAsAbsent) {
  // In turn: a port below 1024, no number, a number above 65535, and empty text.
  for (const char* stored : {"80", "abc", "70000", ""}) {
    SCOPED_TRACE(stored);
    // Each round needs a new port, since held still occupies the one bound in the round before.
    std::uint16_t q = vorn::test::free_port();
    set_local_port_policy({q, q, 5, 500});
    core::set_setting(*db, "local_http_port", stored);
    // Emptied in each round, so the value still being empty afterwards shows that an invalid
    // stored port is not reported as a taken one.
    core::set_setting(*db, "local_http_port_notice", "");
    EXPECT_EQ(bind_and_port(), q);
    EXPECT_EQ(setting("local_http_port_notice"), "");
  }
}

TEST_F(StartupPortTest, TheLanPortIsSkippedAndAFullRangeFallsBackToASystemPort) {
  std::uint16_t q = vorn::test::free_port();
  // Port q is free, but it is set aside for LAN HTTPS. As it is also the whole range, the search
  // has no candidate left and takes a system port.
  core::set_setting(*db, "lan_https_port", std::to_string(q));
  set_local_port_policy({q, q, 5, 500});
  std::uint16_t port = bind_and_port();
  EXPECT_NE(port, q);
  EXPECT_EQ(setting("local_http_port"), std::nullopt);  // a system-chosen port is not remembered
  EXPECT_EQ(setting("local_http_port_notice"),
            fmt::format("連接埠 {}～{} 都被 Windows 保留或其他程式佔用，這次暫時改用 {}；下次啟動會再試原本的連接埠。", q, q, port));

  // A stored port outside the range that is taken too is named in the notice, and stays stored.
  std::uint16_t range_port = taken_port();
  std::uint16_t stored = taken_port();
  core::set_setting(*db, "local_http_port", std::to_string(stored));
  set_local_port_policy({range_port, range_port, 5, 500});
  port = bind_and_port();
  // The temporary port does not replace the stored one, so the next start can try that one again,
  // as the notice says.
  EXPECT_EQ(setting("local_http_port"), std::to_string(stored));
  EXPECT_EQ(setting("local_http_port_notice"),
            fmt::format("連接埠 {}～{} 與 {} 都被 Windows 保留或其他程式佔用，這次暫時改用 {}；下次啟動會再試原本的連接埠。",
                        range_port, range_port, stored, port));
}

TEST_F(StartupPortTest, AnExplicitAddressIsBoundAndFixed) {
  std::uint16_t q = vorn::test::free_port();
  EXPECT_EQ(bind_and_port("127.0.0.1:" + std::to_string(q)), q);
  EXPECT_TRUE(local_address_fixed());
  EXPECT_EQ(setting("local_http_port"), std::nullopt);

  // An explicit address has no fallback: a taken port is an error here, where the search would
  // have moved on to another one.
  std::uint16_t taken = taken_port();
  EXPECT_FALSE(bind_local_http(*db, dir.file("t.db"), "127.0.0.1:" + std::to_string(taken)).has_value());
  // The .invalid top-level domain is reserved and never resolves, so this fails at the name and
  // not at the port.
  EXPECT_FALSE(bind_local_http(*db, dir.file("t.db"), std::string("no-such-host.invalid:7010")).has_value());
}

TEST_F(StartupPortTest, UnderTheServiceThePortGoesToTheRegistry) {
  platform::set_running_as_service(true);
  // Leaves an error as a failed start would; the successful bind below has to blank it, and the
  // value stays present as an empty string.
  ASSERT_TRUE(platform::write_start_error("無法開啟資料庫"));
  std::uint16_t q = vorn::test::free_port();
  set_local_port_policy({q, q, 5, 500});
  bind_and_port();
  EXPECT_EQ(platform::read_service_registry_value("Port"), platform::RegistryValue(std::uint32_t{q}));
  EXPECT_EQ(platform::read_service_registry_value("StartError"), platform::RegistryValue(std::string()));
}

// The second argument is the LAN HTTPS port. The lower bound is inclusive: 1023 is refused and
// 1024 passes.
TEST(CheckPort, RefusesLowPortsAndTheLanPort) {
  EXPECT_FALSE(check_port(1023, 8443).has_value());
  EXPECT_EQ(check_port(1023, 8443).error().message, "連接埠需介於 1024～65535");
  EXPECT_EQ(check_port(8443, 8443).error().message, "8443 已經是內網 HTTPS 的連接埠，兩者不能相同");
  EXPECT_TRUE(check_port(1024, 8443).has_value());
}

}  // namespace
}  // namespace vorn::web
