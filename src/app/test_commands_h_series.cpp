// H-series controller test subcommands: get-lift-h, get-eeprom-h, set-timezone-h, get-user-h, get-users-h and
// clear-user-h. The H series keeps its tables in an EEPROM that is read directly and written through commands.
#include <fmt/format.h>

#include "app/test_commands.h"
#include "controller/eeprom.h"
#include "controller/time_zone.h"
#include "controller/write_cmd.h"
#include "core/parse.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace vorn::app {

namespace {

constexpr std::size_t kEepromLineBytes = 32;
constexpr std::size_t kMaxEepromRead = 65536;  // the whole address space, once

std::string floor_list(std::uint32_t mask) {
  std::string out;
  for (unsigned floor : mask_positions(mask, 0, 32)) {
    if (!out.empty()) out += ' ';
    out += fmt::format("FL{}", floor);
  }
  return out.empty() ? "（無樓層）" : out;
}

bool same_slot(const controller::HSeriesUserRecord& a, const controller::HSeriesUserRecord& b) {
  return a.card == b.card && a.pin == b.pin && a.mode_flags == b.mode_flags && a.zone == b.zone;
}

}  // namespace

Result<void> cmd_get_lift_h(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto start = TRY(core::parse_int<std::uint16_t>(args[2]));
  auto count = optional_count_arg<std::uint16_t>(args, 3, 1);
  if (count < 1 || static_cast<std::uint32_t>(start) + count > controller::kLiftPositions) {
    return fail("用戶位置超出 0～1023");
  }
  auto bytes = TRY(controller::read_eeprom(t.address, t.station,
                                           static_cast<std::uint16_t>(controller::kLiftTableAddress + 4 * start),
                                           4u * count));
  auto masks = controller::decode_lift_bitmaps(bytes);
  for (std::size_t i = 0; i < masks.size(); ++i) {
    print_line(fmt::format("  用戶 {:>4}：{} [{}]", start + i, floor_list(masks[i]),
                           controller::hex_dump(controller::ByteView(bytes).subspan(4 * i, 4))));
  }
  return {};
}

Result<void> cmd_get_eeprom_h(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  std::string_view address_text = args[2];
  while (address_text.starts_with("0x")) address_text.remove_prefix(2);
  auto start = TRY(core::parse_int<std::uint16_t>(address_text, 16));
  auto length = TRY(core::parse_int<std::uint32_t>(args[3]));
  if (length > kMaxEepromRead) return fail("EEPROM 讀取長度不得超過 65536 bytes");
  // Nothing asked, nothing to print: the controller is not contacted.
  if (length == 0) return {};
  auto bytes = TRY(controller::read_eeprom(t.address, t.station, start, length));
  for (std::size_t at = 0; at < bytes.size(); at += kEepromLineBytes) {
    auto line = controller::ByteView(bytes).subspan(at, std::min(kEepromLineBytes, bytes.size() - at));
    print_line(fmt::format("{:04X}: {}", start + at, controller::hex_dump(line)));
  }
  return {};
}

Result<void> cmd_set_timezone_h(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto index = TRY(core::parse_int<std::uint8_t>(args[2]));
  auto start = TRY(core::parse_int<std::uint16_t>(args[3]));
  auto end = TRY(core::parse_int<std::uint16_t>(args[4]));
  std::uint8_t link = 127;
  if (args.size() > 5) link = TRY(core::parse_int<std::uint8_t>(args[5]));
  controller::Zone zone;
  for (std::size_t d = 1; d <= 5; ++d) zone.days[d] = {start, end};
  zone.link = link;
  auto outcome = controller::write_time_zone_verified(t.address, t.station, index, zone);
  print_line(std::string(controller::write_check_text(outcome)));
  if (outcome != controller::WriteCheck::Matches) return fail("未核對相符；未自動重送");
  return {};
}

Result<void> cmd_get_user_h(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto position = TRY(core::parse_int<std::uint16_t>(args[2]));
  auto record = TRY(controller::read_h_series_users(t.address, t.station, position));
  print_user_slot(position, record);
  return {};
}

Result<void> cmd_get_users_h(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto start = TRY(core::parse_int<std::uint16_t>(args[2]));
  auto count = TRY(core::parse_int<std::uint8_t>(args[3]));

  std::int64_t began = platform::steady_ms();
  auto batch = TRY(controller::read_users_batch(t.address, t.station, start, count));
  const std::int64_t batch_ms = platform::steady_ms() - began;
  for (std::size_t i = 0; i < batch.size(); ++i) print_user_slot(static_cast<std::uint32_t>(start + i), batch[i]);

  bool agree = true;
  began = platform::steady_ms();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto position = static_cast<std::uint16_t>(start + i);
    auto single = TRY(controller::read_h_series_users(t.address, t.station, position));
    if (!same_slot(single, batch[i])) {
      print_line(fmt::format("位置 {} 不一致：逐筆讀到", position));
      print_user_slot(position, single);
      agree = false;
    }
  }
  const std::int64_t single_ms = platform::steady_ms() - began;
  print_line(fmt::format("一次讀 {0} 筆：{1} ms；逐筆讀 {0} 次：{2} ms；兩種讀法{3}", count, batch_ms, single_ms,
                         agree ? "一致" : "不一致"));
  if (!agree) return fail("一次讀多筆與逐筆讀回不一致");
  return {};
}

Result<void> cmd_clear_user_h(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto position = TRY(core::parse_int<std::uint16_t>(args[2]));
  platform::write_stdout("清除前：");
  auto before = TRY(controller::read_h_series_users(t.address, t.station, position));
  print_user_slot(position, before);
  const bool ok = TRY(controller::write_user_slot(t.address, t.station, position));
  platform::write_stdout("清除後：");
  auto after = TRY(controller::read_h_series_users(t.address, t.station, position));
  print_user_slot(position, after);
  if (!ok) return fail("未取得 ACK 或讀回不是全 0；未自動重送");
  print_line("已清除並讀回核對相符");
  return {};
}

}  // namespace vorn::app
