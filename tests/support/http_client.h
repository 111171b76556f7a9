#pragma once
// A small HTTP/1.1 test client over real loopback sockets: it sends bytes exactly as given (so a test can send
// what no well-behaved client would) and reads the reply until the server closes the connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace vorn::test {

struct HttpResponse {
  std::string raw;          // every byte received
  std::string status;       // after "HTTP/1.1 ": "200 OK"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent, names as sent
  std::string body;

  bool empty() const { return raw.empty(); }
  // The first header of that name (case-insensitive), none when absent.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

HttpResponse parse_response(std::string raw);

// One connection to 127.0.0.1:port.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ != platform::kNoSocket; }
  // Sends all bytes; false when the connection broke.
  bool send(std::string_view bytes);
  // Tells the server nothing more will be sent.
  void shutdown_send();
  // Reads until the peer closes (or timeout_ms passes) and parses what came.
  HttpResponse read_response(int timeout_ms = 10000);
  // Whether the peer closed the connection within timeout_ms (data received meanwhile is kept).
  bool wait_closed(int timeout_ms);
  void close();

 private:
  platform::SocketHandle fd_ = platform::kNoSocket;
  std::string received_;
};

// Sends the bytes on a fresh connection and reads the reply.
HttpResponse send_raw(std::uint16_t port, std::string_view request, int timeout_ms = 10000);

// A request text: the request line, a Host header of 127.0.0.1:port unless headers name a host, the headers,
// Content-Length when the body is not empty, the empty line and the body.
std::string build_request(std::uint16_t port, std::string_view method, std::string_view target,
                          const std::vector<std::pair<std::string, std::string>>& headers = {},
                          std::string_view body = {});

// A port that was free a moment ago on 127.0.0.1.
std::uint16_t free_port();

}  // namespace vorn::test
