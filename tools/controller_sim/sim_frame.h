#pragma once
// The simulator's own frame code (written apart from the system's codec, so each checks the other).
// Short frame: 7E, L (= payload + 2), NODE, FUNC, DATA, X, S; long frame: FF 00 5A A5, LEN (16-bit, = payload + 2),
// NODE, FUNC, DATA, X, S. X = FF xor payload bytes, S = (sum of payload + X) mod 256.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorn::sim {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct SimFrame {
  bool long_form = false;
  std::uint8_t node = 0;
  std::uint8_t func = 0;
  Bytes data;
};

Bytes short_frame(std::uint8_t node, std::uint8_t func, ByteView data = {});
Bytes long_frame(std::uint8_t node, std::uint8_t func, ByteView data);

// How a byte stream starts: a whole frame (its length), not enough bytes yet, or bytes that begin no frame.
enum class Scan { frame, need_more, garbage };
Scan scan_frame(ByteView buffer, std::size_t& length);
// The frame of exactly `length` bytes whose check bytes hold; none when they do not.
std::optional<SimFrame> parse_frame(ByteView frame);

std::string hex(ByteView bytes);

}  // namespace vorn::sim
