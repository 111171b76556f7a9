#pragma once
// The websocket layer of a branch link: whole frames only (FIN set, no extensions, no fragmentation), the accept
// key of the upgrade and the reading of an HTTP head.
// Frame: byte 0 = FIN (0x80) | opcode (1 text, 8 close, 9 ping, 10 pong); byte 1 = MASK (0x80) | length 0..125,
// 126 (then 16-bit length) or 127 (then 64-bit length), big-endian; then the 4-byte mask key when masked; then
// the payload, XORed with the key when masked. The head office's frames are unmasked; the branch host masks.
// Errors carry a controller link kind (invalid data for a malformed frame or head, unexpected end of stream for a
// connection that ends inside a head).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/socket.h"

namespace vorn::branch {

inline constexpr std::uint8_t kWsText = 1;
inline constexpr std::uint8_t kWsClose = 8;
inline constexpr std::uint8_t kWsPing = 9;
inline constexpr std::uint8_t kWsPong = 10;
// The largest payload a received frame may announce.
inline constexpr std::size_t kWsMaxPayload = 262144;
// The largest HTTP head read before its blank line.
inline constexpr std::size_t kHttpHeadLimit = 16384;

using WsMaskKey = std::array<std::uint8_t, 4>;

// One final frame, built in one allocation.
std::string encode_ws_frame(std::uint8_t opcode, std::string_view payload, std::optional<WsMaskKey> mask = {});

// Writes every byte, retrying short and interrupted writes; a broken connection is the system's error.
Result<void> send_all_bytes(platform::SocketHandle fd, std::string_view bytes);

// Writes one unmasked frame (the head office's side). Callers sharing the socket hold its lock around the call.
Result<void> write_ws_frame_tcp(platform::SocketHandle fd, std::uint8_t opcode, std::string_view payload);
// Writes one masked frame (the branch host's side; tests).
Result<void> write_masked_ws_frame(platform::SocketHandle fd, std::uint8_t opcode, std::string_view payload, std::uint32_t mask_key);

struct WsFrame {
  std::uint8_t opcode = 0;
  std::string payload;  // unmasked
};

// Takes one whole frame off the front of buffer. Empty optional: incomplete, buffer untouched. An error (FIN
// clear or a reserved bit set, or a payload over kWsMaxPayload) also leaves the buffer as it was.
Result<std::optional<WsFrame>> parse_ws_frame(std::string& buffer);

// Reads exactly one frame from a socket (tests and the scripted branch hosts of tests), with the same refusals as
// parse_ws_frame; payloads are further capped at max_payload.
Result<WsFrame> read_ws_frame(platform::SocketHandle fd, std::size_t max_payload = kWsMaxPayload);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string ws_accept_key(std::string_view client_key);

// The first header of that name (ASCII case ignored) in a request or response head, its value trimmed; the first
// line never matches.
std::optional<std::string> http_header_value(std::string_view head, std::string_view name);

struct HttpHead {
  std::string head;  // up to and including the blank line
  std::string rest;  // bytes read past it
};
// Reads a head in 2,048-byte steps; "標頭過長" past 16,384 bytes without its blank line, "連線在標頭結束前中斷"
// when the peer closes first, or the read's error. A read time-out fails it, unless a deadline (steady
// milliseconds of the process clock) is given: then time-outs are ticks until the deadline has passed.
Result<HttpHead> read_http_head(platform::SocketHandle fd, std::optional<std::int64_t> deadline_ms = std::nullopt);

// Whether a read failed only because its time-out passed with nothing to read.
bool is_read_timeout(const Error& e);

}  // namespace vorn::branch
