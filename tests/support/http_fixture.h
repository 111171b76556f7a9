#pragma once
// A small HTTP server on a loopback port the system picks, for the tests of the HTTP client and of what it
// fetches (the public holiday calendars): each request's target goes to a handler that says what to answer.
// It speaks plain HTTP, or HTTPS with a throw-away self-signed certificate made for 127.0.0.1 whose PEM file a
// test hands to the client as its only trusted authority. One connection per request; every target received is
// logged in order, and every request whole (its head and the body its Content-Length announces).
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "support/temp_dir.h"

namespace vorn::test {

struct FixtureReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
  std::string body;
  bool chunked = false;            // the body in chunks, without a Content-Length
  bool stall_before_head = false;  // answer nothing until the client gives up
  bool stall_after_head = false;   // send the head and half of the body, then nothing until the client gives up
};

inline FixtureReply json_body(std::string body) {
  FixtureReply r;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}
inline FixtureReply redirect_to(std::string location, int status = 302) {
  FixtureReply r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  return r;
}
inline FixtureReply status_only(int status) {
  FixtureReply r;
  r.status = status;
  r.body = "{}";
  return r;
}

struct FixtureRequest {
  std::string head;  // the request line and header lines, up to the blank line
  std::string body;
};

class HttpFixture {
 public:
  using Handler = std::function<FixtureReply(const std::string& target)>;
  enum class Scheme { http, https };

  explicit HttpFixture(Handler handler, Scheme scheme = Scheme::http);
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (or https).
  std::string base() const;
  // The PEM file of the throw-away certificate (https only).
  const std::string& ca_file() const { return ca_file_; }
  // The request targets received, in order.
  std::vector<std::string> targets() const;
  // The requests received, in order.
  std::vector<FixtureRequest> requests() const;
  // Bytes of reply bodies written so far, over all requests.
  std::size_t body_bytes_sent() const { return body_sent_.load(); }

 private:
  struct Tls;
  void accept_loop();
  void serve(platform::SocketHandle fd);

  Handler handler_;
  Scheme scheme_;
  TempDir dir_;
  std::string ca_file_;
  Tls* tls_ = nullptr;
  platform::SocketHandle listen_fd_ = platform::kNoSocket;
  platform::SocketDoorbell stop_;  // rung once, when the fixture goes
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> body_sent_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<FixtureRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace vorn::test
