#pragma once
// The bell and auto-open blocks of an E-series controller and their hexadecimal form for the pages.
//   Bell, selector 2: the data reply holds the station and exactly 80 bytes.
//   Auto-open, selector 1: the station and exactly 96 bytes; 16 periods n = 0..15: start at 2n and stop at 32 + 2n
//   (16-bit, least significant byte first), ports at 64 + n and days at 80 + n, both stored inverted.
// No lock is taken: the pages hold it around each read, edit and write.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/protocol.h"

namespace vorn::controller {

inline constexpr std::uint8_t kBellSelector = 0x02;
inline constexpr std::uint8_t kAutoOpenSelector = 0x01;
inline constexpr std::size_t kBellBlock = 80;
inline constexpr std::size_t kAutoOpenBlock = 96;

struct AutoOpenPeriod {
  std::uint16_t start = 0;
  std::uint16_t stop = 0;
  std::uint8_t ports = 0;  // which doors the period opens
  std::uint8_t days = 0;   // weekday bits
  bool operator==(const AutoOpenPeriod&) const = default;
};

// The 80-byte bell block ("定時鈴回應長度或來源不符" for a reply of another length or station).
Result<Bytes> decode_bell_reply(std::string_view address, std::uint8_t node);
// The 96-byte auto-open block ("開放時段回應長度或來源不符").
Result<Bytes> decode_auto_open_reply(std::string_view address, std::uint8_t node);
// Period n (0..15) of a 96-byte auto-open block.
AutoOpenPeriod decode_auto_open_period(ByteView block, std::size_t n);
// {"start":N,"stop":N,"ports":N,"days":N}
std::string auto_open_period_json(const AutoOpenPeriod& period);
// Each byte as two upper-case hexadecimal digits, in order.
std::vector<std::string> block_hex_list(ByteView block);

}  // namespace vorn::controller
