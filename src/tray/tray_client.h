#pragma once
// How the tray program talks to the service: plain HTTP/1.1 to the service's loopback tray API, one request per
// connection, and strict readers of the three replies it reads (the status, the answer before a close, the
// answer before a restart). Nothing is kept between calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_reader.h"

namespace vorn::tray {

// The service's address: an IPv4 or IPv6 host and a port. The tray always uses 127.0.0.1.
struct TrayAddress {
  std::string host = "127.0.0.1";
  std::uint16_t port = 7010;
  // "127.0.0.1:7010", "[::1]:7010".
  std::string text() const;
  bool operator==(const TrayAddress&) const = default;
};

// More than this counts as no reply: another program on the port must not exhaust the tray's memory.
inline constexpr std::size_t kTrayReplyCap = 4u << 20;

// The request as written on the wire: GET carries neither Origin nor Content-Length, POST carries both.
std::string tray_request_text(const TrayAddress& address, std::string_view method, std::string_view path);
// The body of a whole reply read to the end of the connection, parsed; none unless the reply is valid UTF-8,
// has its header end, begins with exactly "HTTP/1.1 200" and its body is one JSON value.
std::optional<core::JsonValue> read_tray_reply(std::string_view reply);

// Connects (2 s), writes the request, reads until the service closes (30 s per receive, at most kTrayReplyCap
// bytes) and reads the reply; none on any failure, whatever it was.
std::optional<core::JsonValue> tray_http_request(const TrayAddress& address, std::string_view method,
                                                 std::string_view path);

struct Counts {
  std::int64_t online = 0;
  std::int64_t offline = 0;
  std::int64_t todos = 0;
  std::int64_t paused = 0;
  std::int64_t held = 0;
  bool operator==(const Counts&) const = default;
};

struct Share {
  std::string url;
  std::string reason;
  bool operator==(const Share&) const = default;
};

struct Status {
  std::string version;
  Counts counts;
  std::string update;
  Share share;
  bool operator==(const Status&) const = default;
};

// A Status from the reply of GET /api/tray/status; none when a required member is missing or any member it
// names has the wrong type (a text must be a string, a count an integer within 64 bits).
std::optional<Status> read_status(const core::JsonValue& reply);
std::optional<Status> fetch_tray_status(const TrayAddress& address);

// POST /api/tray/prepare-close as the tray reads it.
struct CloseAnswer {
  bool can_close = false;  // only the JSON value true
  std::string backup;      // empty when absent or not a string
  std::string reason;      // "工作完成" when absent or not a string
};
CloseAnswer read_close_answer(const core::JsonValue& reply);

// GET /api/tray/restart-preflight as the tray reads it.
struct RestartAnswer {
  bool can_restart = false;
  std::string reason;  // "有工作正在進行" when absent or not a string
};
RestartAnswer read_restart_answer(const core::JsonValue& reply);

}  // namespace vorn::tray
