#include "controller/schedule_blocks.h"

#include <fmt/format.h>

#include "controller/param_read.h"

namespace vorn::controller {

namespace {

// The block of a parameter reply that must hold the station and exactly `size` bytes.
Result<Bytes> fixed_block(std::string_view address, std::uint8_t node, std::uint8_t selector, std::size_t size,
                          const char* refusal) {
  DeviceFrame frame = TRY(fetch_param_reply(address, node, selector));
  if (frame.data.size() != size + 1 || frame.data[0] != node) return link_fail(LinkKind::invalid_data, refusal);
  return Bytes(frame.data.begin() + 1, frame.data.end());
}

}  // namespace

Result<Bytes> decode_bell_reply(std::string_view address, std::uint8_t node) {
  return fixed_block(address, node, kBellSelector, kBellBlock, "定時鈴回應長度或來源不符");
}

Result<Bytes> decode_auto_open_reply(std::string_view address, std::uint8_t node) {
  return fixed_block(address, node, kAutoOpenSelector, kAutoOpenBlock, "開放時段回應長度或來源不符");
}

AutoOpenPeriod decode_auto_open_period(ByteView b, std::size_t n) {
  AutoOpenPeriod p;
  if (b.size() < kAutoOpenBlock || n > 15) return p;
  p.start = static_cast<std::uint16_t>(b[2 * n] | b[2 * n + 1] << 8);
  p.stop = static_cast<std::uint16_t>(b[32 + 2 * n] | b[33 + 2 * n] << 8);
  p.ports = static_cast<std::uint8_t>((255 - b[64 + n]) & 3);
  p.days = static_cast<std::uint8_t>(255 - b[80 + n]);
  return p;
}

std::string auto_open_period_json(const AutoOpenPeriod& p) {
  return fmt::format("{{\"start\":{},\"stop\":{},\"ports\":{},\"days\":{}}}", p.start, p.stop, p.ports, p.days);
}

std::vector<std::string> block_hex_list(ByteView block) {
  std::vector<std::string> out;
  out.reserve(block.size());
  for (std::uint8_t b : block) out.push_back(fmt::format("{:02X}", b));
  return out;
}

}  // namespace vorn::controller
