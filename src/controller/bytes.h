#pragma once
// Big-endian fields of controller payloads. Callers check the length first: these read without bounds checks.
#include <cstddef>
#include <cstdint>

#include "controller/protocol.h"

namespace vorn::controller {

// The 16-, 24- and 32-bit big-endian values that start at b[i].
inline std::uint16_t be16(ByteView b, std::size_t i) { return static_cast<std::uint16_t>(b[i] << 8 | b[i + 1]); }
inline std::uint32_t be24(ByteView b, std::size_t i) {
  return static_cast<std::uint32_t>(b[i]) << 16 | static_cast<std::uint32_t>(b[i + 1]) << 8 | b[i + 2];
}
inline std::uint32_t be32(ByteView b, std::size_t i) {
  return static_cast<std::uint32_t>(b[i]) << 24 | static_cast<std::uint32_t>(b[i + 1]) << 16 |
         static_cast<std::uint32_t>(b[i + 2]) << 8 | b[i + 3];
}

// Appends v high byte first.
inline void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_be32(Bytes& out, std::uint32_t v) {
  put_be16(out, static_cast<std::uint16_t>(v >> 16));
  put_be16(out, static_cast<std::uint16_t>(v));
}

}  // namespace vorn::controller
