#pragma once
// The controller frame codec. Pure functions over bytes: no state, no input or output.
//
// Short frame (every command and reply):
//   0x7E, L, NODE, FUNC, DATA..., X, S        L = payload length + 2, whole frame L + 2 bytes, DATA <= 251 bytes
// Long frame (fingerprint and face templates only):
//   FF 00 5A A5, LEN (16-bit big-endian), NODE, FUNC (0x8F), DATA..., X, S     whole frame LEN + 6 bytes
// The payload is NODE, FUNC, DATA. X = 0xFF xor every payload byte; S = (sum of payload bytes + X) mod 256. The
// check bytes never cover the start bytes or the length.
//
// A controller answers with NODE 0. FUNC 0x03 is a data reply whose DATA[0] is the answering station; FUNC 0x04
// acknowledges a write.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controller/link_error.h"
#include "platform/result.h"

namespace vorn::controller {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kFuncDataReply = 0x03;
inline constexpr std::uint8_t kFuncAck = 0x04;
inline constexpr std::uint8_t kFuncLongFrame = 0x8F;
inline constexpr std::size_t kMaxLongPayload = 65533;

struct DeviceFrame {
  std::uint8_t node = 0;
  std::uint8_t func = 0;
  Bytes data;
  bool operator==(const DeviceFrame&) const = default;
};

// Why bytes are not a valid frame. Values as the variants carry them; message() gives the fixed text.
struct FrameError {
  enum class Kind { TooShort, BadStart, Truncated, XorMismatch, SumMismatch };
  Kind kind;
  unsigned a = 0;  // TooShort: length; BadStart: first byte; Truncated: needed; mismatches: computed
  unsigned b = 0;  // Truncated: received; mismatches: received
  std::string message() const;
  bool operator==(const FrameError&) const = default;
};

// The short frame of node, func and data (L is taken modulo 256; callers keep DATA within 251 bytes).
Bytes encode_frame(std::uint8_t node, std::uint8_t func, ByteView data = {});
// The long frame of node, FUNC 0x8F and data; fails with the payload length when it exceeds 65,533 bytes.
std::expected<Bytes, std::size_t> encode_long_frame(std::uint8_t node, ByteView data);

// Decodes a short frame at the start of the buffer; later bytes are ignored.
std::expected<DeviceFrame, FrameError> decode_short_frame(ByteView bytes);
// Decodes either form, chosen by the first byte; later bytes are ignored.
std::expected<DeviceFrame, FrameError> decode_frame(ByteView bytes);
// The total length of the frame that starts the buffer, as far as the bytes at hand tell; none when unknown.
std::optional<std::size_t> frame_length(ByteView bytes);

// Two-digit upper-case hexadecimal bytes joined by one blank.
std::string hex_dump(ByteView bytes);

// True when the bytes decode as a short frame from node 0 with FUNC 0x04 (DATA not looked at).
bool is_ack_reply(ByteView bytes);
// The data reply in the bytes: a short frame from node 0, FUNC 0x03, nothing after it. DATA[0] is not looked at.
Result<DeviceFrame> check_param_reply(ByteView bytes);
// The first decodable short frame in a reply stream that is a data reply of the station (node 0, FUNC 0x03,
// DATA[0] = station); frames of other stations and stray bytes are passed over.
std::optional<DeviceFrame> find_station_reply(ByteView bytes, std::uint8_t station);

// The link error of that kind carrying the frame error's message.
Error wrap_frame_error(LinkKind kind, const FrameError& e);

}  // namespace vorn::controller
