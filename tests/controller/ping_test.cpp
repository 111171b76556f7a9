// Ping: reading the ping program's output, the addresses refused before any program starts, and the whole road
// through a stand-in ping program and through the system's own on loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller/ip_text.h"
#include "controller/ping.h"
#include "platform/ping_program.h"

namespace vorn::controller {
namespace {

// The first line with a TTL decides: in the sixth case it holds no time, and the good reply on the
// next line is not used. A time without digits, or one too large for 32 bits such as 99999999999,
// gives 0, while 4294967295 still fits.
TEST(PingOutput, ReadingTable) {
  const struct {
    const char* output;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"Reply from 192.168.1.20: bytes=32 time=3ms TTL=64", 3},
      {"Reply from 192.168.1.20: bytes=32 time<1ms TTL=128", 0},
      {"來自 10.0.0.9 的回覆: 位元組=32 時間=12ms TTL=57", 12},
      {"Reply from 10.0.0.9: bytes=32 time=5ms ttl=64", 5},
      {"Pinging 10.0.0.9:\r\nReply from 10.0.0.9: bytes=32 time=41ms TTL=64\r\n", 41},
      {"Reply from 10.0.0.9: TTL=64 no time here\nReply from 10.0.0.9: time=3ms TTL=64", std::nullopt},
      {"Request timed out.\r\n", std::nullopt},
      {"Reply from 10.0.0.1: Destination host unreachable.", std::nullopt},
      {"", std::nullopt},
      {"TTL=64 time=ms", 0},
      {"TTL=64 time=99999999999ms", 0},
      {"TTL=64 time=4294967295ms", 4294967295u},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ping_output(c.output), c.want) << c.output;
}

TEST(PingAddress, OnlyIpLiteralsPass) {
  for (const char* good : {"192.168.1.20", "0.0.0.0", "255.255.255.255", "::1", "fe80::1", "::ffff:10.0.0.1"}) {
    EXPECT_TRUE(is_ip_address_text(good)) << good;
  }
  // The whole text must be a plain address, so ports, brackets, a scope id, leading zeros and
  // surrounding white space are refused. Host names fail too, as does "-c", which ping would read
  // as an option.
  for (const char* bad : {"", "192.168.001.020", "192.168.1.20:1621", "1.2.3", "1.2.3.4.5", "256.1.1.1",
                          "localhost", "-c", "[::1]", "fe80::1%eth0", " 10.0.0.1", "1.2.3.4\n"}) {
    EXPECT_FALSE(is_ip_address_text(bad)) << bad;
  }
}

// Runs with the stand-in ping program named by the environment, restored afterwards.
class PingProgram : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv(platform::kPingProgramVariable, VORN_FAKE_PING, 1); }
  void TearDown() override { ::unsetenv(platform::kPingProgramVariable); }
};

TEST_F(PingProgram, RefusedAddressesStartNoProgram) {
  ::setenv(platform::kPingProgramVariable, "/nonexistent/ping", 1);  // would fail differently if started
  for (const char* bad : {"", "-n", "-1.2.3.4", "controller.local", "127.0.0.1 -t"}) {
    auto r = ping_device(bad);
    ASSERT_FALSE(r) << bad;
    // This message shows the refusal came from the address check; starting the nonexistent program
    // would give the other error.
    EXPECT_EQ(r.error().message, "卡機位址不是有效的 IP") << bad;
  }
  // A valid address gets past the check, proving that the broken path really is in use.
  auto missing = ping_device("127.0.0.2");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("無法執行 ping：")) << missing.error().message;
}

TEST_F(PingProgram, RepliesOfTheStandInProgram) {
  EXPECT_EQ(ping_device("127.0.0.2").value(), 3u);
  // No reply is a successful call with an empty value; an error means ping could not be run or the
  // address was refused.
  EXPECT_EQ(ping_device("127.0.0.3").value(), std::nullopt);
  EXPECT_EQ(ping_device("127.0.0.4").value(), 0u);
  EXPECT_EQ(ping_device("::1").value(), 7u);
  auto raw = platform::run_ping_program({"-n", "1", "-w", "1000", "127.0.0.2"});
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->starts_with("ARGS: -n 1 -w 1000 127.0.0.2\n")) << *raw;
}

TEST(SystemPing, LoopbackAnswers) {
  ::unsetenv(platform::kPingProgramVariable);
  auto r = ping_device("127.0.0.1");
  ASSERT_TRUE(r) << r.error().message;
  // Having no reply is not a failure here, since some systems deny ICMP to ordinary users.
  if (!*r) GTEST_SKIP() << "this machine does not let ping send ICMP echo requests";
  EXPECT_LT(**r, 1000u);
}

}  // namespace
}  // namespace vorn::controller
