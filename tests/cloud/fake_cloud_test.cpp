// The fake cloud service's own connections, over a real loopback socket: a client that stops reading must not
// hold the fake (and the test that made it) forever.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "fake_cloud/fake_cloud.h"
#include "platform/socket.h"

namespace vorn::cloud {
namespace {

TEST(FakeCloudConnections, AReplyToAPeerThatStopsReadingEndsAtTheTimeOut) {
  platform::UniqueSocket client(*platform::open_tcp_socket(false));
  std::string got;
  {
    fake_cloud::FakeCloud cloud;
    cloud.set_connection_timeout(std::chrono::milliseconds(200));
    // Far more than the loopback buffers hold, so the fake's send waits on the reader.
    cloud.set_file("/files/big.bin", std::make_shared<const std::string>(64 * 1024 * 1024, 'b'));
    ASSERT_TRUE(platform::connect_within(client.get(), platform::loopback_v4(cloud.port()), 5000));
    ASSERT_TRUE(platform::set_receive_timeout(client.get(), 5000));
    ASSERT_TRUE(platform::send_all(client.get(), "GET /files/big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    char buf[256];
    while (got.find("\r\n") == std::string::npos) {
      auto n = platform::receive_some(client.get(), buf, sizeof buf);
      ASSERT_TRUE(n && *n > 0);
      got.append(buf, *n);
    }
    // The client reads no more and keeps the connection open while the fake goes: its end returns once the
    // stuck send has waited out the connection's time-out.
  }
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
}

}  // namespace
}  // namespace vorn::cloud
