#include "app/test_commands.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "controller/address.h"
#include "controller/exchange.h"
#include "controller/face.h"
#include "controller/template_set.h"
#include "core/cli.h"
#include "core/parse.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace vorn::app {

Result<ControllerTarget> read_controller_target(Args args) {
  ControllerTarget t;
  t.address = controller::normalize_device_address(args[0]);
  t.station = TRY(core::parse_node_arg(args[1]));
  return t;
}

void print_line(const std::string& text) { platform::write_stdout(text + "\n"); }

template <typename Int>
Int optional_count_arg(Args args, std::size_t index, Int fallback) {
  if (args.size() <= index) return fallback;
  auto value = core::parse_int<Int>(args[index]);
  return value ? *value : fallback;
}
template std::uint8_t optional_count_arg<std::uint8_t>(Args, std::size_t, std::uint8_t);
template std::uint16_t optional_count_arg<std::uint16_t>(Args, std::size_t, std::uint16_t);

Result<float> parse_float_arg(std::string_view text) {
  if (text.empty()) return fail("cannot parse float from empty string");
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // from_chars reads no sign and no hexadecimal in the general form, so it checks the form; strtof then gives
  // the nearest float, infinity or zero for numbers beyond its range.
  double probe = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), probe, std::chars_format::general);
  if (body.empty() || body.front() == '+' || body.front() == '-' || end != body.data() + body.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return fail("invalid float literal");
  }
  float value = std::strtof(std::string(body).c_str(), nullptr);
  return negative ? -value : value;
}

std::string format_slot_time(std::uint16_t minutes) {
  if (minutes == 0) return "--:--";
  return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

std::string format_centiseconds(std::uint16_t hundredths) { return format_tenths(hundredths) + "s"; }

void print_write_check(bool& failed, std::string_view label, controller::WriteCheck outcome) {
  platform::write_stdout(fmt::format("{}：{}\n", label, controller::write_check_text(outcome)));
  if (outcome != controller::WriteCheck::Matches) failed = true;
}

void print_user_slot(std::uint32_t position, const controller::HSeriesUserRecord& r) {
  platform::write_stdout(fmt::format("位置 {}：卡號 {}:{:05} · 密碼 {:04} · 模式 0x{:02X} · 時段 {}\n", position,
                                     r.card >> 16, r.card & 0xFFFF, r.pin, r.mode_flags, r.zone));
}

Result<std::optional<controller::Bytes>> read_face_template_blocks(std::string_view address, std::uint8_t station,
                                                                   std::uint32_t position) {
  using controller::kFaceTemplate;
  controller::Bytes out;
  std::size_t offset = 0;
  while (offset < kFaceTemplate) {
    platform::sleep_ms(kFaceBlockPaceMs);
    const auto length = static_cast<std::uint16_t>(offset > 584 ? kFaceTemplate - offset : 200);
    const auto at = static_cast<std::uint16_t>(offset);
    auto frame = controller::build_face_read_frame(station, position, at, length);
    if (!frame) {
      controller::wipe_bytes(out);
      return std::unexpected(frame.error());
    }
    auto reply = controller::with_device_exchange(address, *frame);
    if (!reply) {
      controller::wipe_bytes(out);
      return std::unexpected(reply.error());
    }
    auto block = controller::check_face_read_reply(*reply, station, length);
    if (!block) {
      controller::wipe_bytes(out);
      // The controller refuses the first block (a long frame of FUNC 0x05) when it keeps no face there.
      if (offset == 0 && reply->size() >= 8 && (*reply)[7] == 0x05) return std::optional<controller::Bytes>();
      return fail(fmt::format("#{} offset {} 讀取失敗：{}", position, offset, block.error().message));
    }
    out.insert(out.end(), block->begin(), block->end());
    controller::wipe_bytes(*block);
    offset += length;
  }
  return std::optional<controller::Bytes>(std::move(out));
}

std::vector<std::array<std::uint8_t, 2>> nonzero_byte_pairs(controller::ByteView buffer, std::size_t chunk) {
  std::vector<std::array<std::uint8_t, 2>> out;
  if (chunk == 0) return out;
  for (std::size_t i = 0; i < buffer.size(); i += chunk) {
    std::size_t n = std::min(chunk, buffer.size() - i);
    if (n < 2 || buffer[i] == 0) continue;
    out.push_back({buffer[i], buffer[i + 1]});
  }
  return out;
}

std::vector<unsigned> mask_positions(std::uint32_t mask, unsigned first, unsigned end) {
  std::vector<unsigned> out;
  for (unsigned bit = first; bit < end && bit < 32; ++bit) {
    if (mask >> bit & 1u) out.push_back(bit + 1);
  }
  return out;
}

}  // namespace vorn::app
