#include "platform/socket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vorn::platform {
namespace {

SocketAddress loopback(std::uint16_t port) { return loopback_v4(port); }

// A listener on a port the system picks.
struct Listener {
  SocketHandle s = kNoSocket;
  SocketAddress at;
  Listener() {
    s = open_tcp_socket(false).value();
    EXPECT_TRUE(bind_socket(s, loopback(0), true));
    EXPECT_TRUE(listen_on_socket(s, 8));
    at = local_socket_address(s).value();
  }
  ~Listener() { close_socket(s); }
};

TEST(Sockets, ConnectSendPeekReceiveAndEnd) {
  Listener listener;
  ASSERT_NE(listener.at.port, 0);
  SocketHandle client = open_tcp_socket(false).value();
  ASSERT_TRUE(connect_within(client, listener.at, 5000));
  SocketHandle server = accept_connection(listener.s).value();
  EXPECT_EQ(peer_socket_address(server)->ip, loopback(0).ip);
  EXPECT_EQ(peer_socket_address(server)->port, local_socket_address(client)->port);
  ASSERT_TRUE(set_no_delay(client, true));

  ASSERT_TRUE(send_all(client, "hello"));
  char buffer[16] = {};
  SocketWait wait{server, true, false};
  ASSERT_EQ(wait_for_sockets(std::span(&wait, 1), 5000).value(), 1);
  EXPECT_TRUE(wait.readable);
  // A peek leaves the bytes for the next receive.
  ASSERT_EQ(receive_some(server, buffer, 1, true).value(), 1u);
  EXPECT_EQ(buffer[0], 'h');
  std::string got;
  while (got.size() < 5) {
    const std::size_t n = receive_some(server, buffer, sizeof buffer).value();
    ASSERT_GT(n, 0u);
    got.append(buffer, n);
  }
  EXPECT_EQ(got, "hello");
  // The end of the client's sending reads as 0 bytes.
  shutdown_send(client);
  EXPECT_EQ(receive_some(server, buffer, sizeof buffer).value(), 0u);
  close_socket(server);
  close_socket(client);
}

TEST(Sockets, AReceiveWaitsOutItsTimeOutAndSaysSo) {
  Listener listener;
  SocketHandle client = open_tcp_socket(false).value();
  ASSERT_TRUE(connect_within(client, listener.at, 5000));
  SocketHandle server = accept_connection(listener.s).value();
  ASSERT_TRUE(set_receive_timeout(server, 20));
  char byte = 0;
  auto r = receive_some(server, &byte, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(socket_timed_out(r.error())) << r.error().message;
  EXPECT_EQ(r.error().message.rfind("timed out (os error ", 0), 0u) << r.error().message;
  close_socket(server);
  close_socket(client);
}

TEST(Sockets, AClosedPortRefusesWithTheSystemsText) {
  std::uint16_t port = 0;
  {
    Listener gone;
    port = gone.at.port;
  }
  SocketHandle client = open_tcp_socket(false).value();
  auto r = connect_within(client, loopback(port), 5000);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("(os error "), std::string::npos) << r.error().message;
  close_socket(client);
}

TEST(Sockets, AddressesReadAndPrintAsTheSystemDoes) {
  struct Case {
    const char* text;
    bool v6;
    const char* printed;  // nullptr: not an address
  };
  const Case cases[] = {
      {"127.0.0.1", false, "127.0.0.1"}, {"192.168.1.20", false, "192.168.1.20"},
      {"::1", true, "::1"},              {"fe80:0:0:0:0:0:0:1", true, "fe80::1"},
      {"256.1.1.1", false, nullptr},     {"localhost", false, nullptr},
      {"", false, nullptr},              {"1.2.3", false, nullptr},
  };
  for (const Case& c : cases) {
    auto ip = parse_ip(c.text);
    if (!c.printed) {
      EXPECT_FALSE(ip) << c.text;
      continue;
    }
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(ip->v6, c.v6) << c.text;
    EXPECT_EQ(ip->text(), c.printed) << c.text;
  }
  SocketAddress v6{*parse_ip("::1"), 7010};
  EXPECT_EQ(v6.text(), "[::1]:7010");
  EXPECT_EQ(loopback(7010).text(), "127.0.0.1:7010");
}

TEST(Sockets, LocalhostResolvesToALoopbackAddress) {
  auto found = resolve_address("localhost", 7010);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_FALSE(found->empty());
  for (const SocketAddress& a : *found) {
    EXPECT_TRUE(a.ip.is_loopback()) << a.text();
    EXPECT_EQ(a.port, 7010);
  }
}

TEST(Sockets, TheRouteToLoopbackLeavesFromLoopback) {
  auto source = route_source_ipv4(loopback(0).ip);
  ASSERT_TRUE(source);
  EXPECT_TRUE(source->is_loopback()) << source->text();
}

}  // namespace
}  // namespace vorn::platform
