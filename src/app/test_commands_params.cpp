// Controller test subcommands over settings: get-params (option block, relay times, master cards), set-relay
// (the four relay times, verified), get-timezone and get-holidays.
#include <fmt/format.h>

#include <cmath>

#include "app/test_commands.h"
#include "controller/bytes.h"
#include "controller/holidays.h"
#include "controller/option_block.h"
#include "controller/relay.h"
#include "controller/time_zone.h"
#include "core/parse.h"
#include "platform/console.h"

namespace vorn::app {

namespace {

std::string_view model_name(std::uint8_t ctrl_type) {
  switch (ctrl_type) {
    case 0xC0: return "VK-310E";
    case 0xC1: return "VK-320Ev2";
    case 0xC2: return "VK-330Ev5/340E";
    case 0xC3: return "VK-350EFv5";
    default: return "未知";
  }
}

std::string_view access_mode_name(std::uint8_t mode) {
  if (mode == 8) return "僅4碼PIN";
  if (mode == 4) return "位址+4碼PIN";
  return "其他";
}

std::string_view capacity_mode_name(std::uint8_t mode) {
  switch (mode) {
    case 0: return "16384/64樓";
    case 1: return "32768/32樓";
    case 2: return "65536/16樓";
    default: return "?";
  }
}

// Seconds to hundredths: rounded half away from zero and held within 0..65535; not a number gives 0.
std::uint16_t to_hundredths(float seconds) {
  float h = std::round(seconds * 100.0f);
  if (std::isnan(h) || h <= 0) return 0;
  if (h >= 65535.0f) return 65535;
  return static_cast<std::uint16_t>(h);
}

constexpr std::string_view kWeekdays[7] = {"日", "一", "二", "三", "四", "五", "六"};

}  // namespace

Result<void> cmd_get_params(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  controller::OptionBlock b = TRY(controller::read_device_params(t.address, t.station));
  const controller::Bytes& q = b.q;
  print_line(fmt::format("控制器站號 {}（{}, type 0x{:02X}）", t.station, model_name(b.ctrl_type), b.ctrl_type));
  print_line(fmt::format("  門數：主門 {} / WG門 {}", b.main_door, b.wg_door));
  print_line(fmt::format("  開門(繼電器)時間：主門 {} · WG {} · 警報 {}", format_centiseconds(b.relay_main),
                         format_centiseconds(b.relay_wg), format_centiseconds(b.relay_alarm)));
  print_line(fmt::format("  關門延遲：主門 {}s · WG {}s", b.main_close_delay, b.wg_close_delay));
  print_line(fmt::format("  拒同卡間隔：{}", format_centiseconds(controller::be16(q, 23))));
  print_line(fmt::format("  存取模式：{}（{}）· 容量模式：{}", access_mode_name(b.access_mode), b.access_mode,
                         capacity_mode_name(b.capacity_mode)));
  print_line(fmt::format("  UART2／生物模組設定：{}",
                         b.biometric_mode <= 3 ? controller::biometric_mode_name(b.biometric_mode) : "無法判定"));
  print_line(fmt::format("  反潛回(主門)：{} · Egress按鈕(主門)：{}", q[31] & 0x80 ? "開" : "關",
                         q[31] & 0x10 ? "開" : "關"));
  print_line(fmt::format("  Edit密碼：{} · 一般密碼：{}", b.edit_password, b.general_password));

  // The relay and master-card blocks are reported, not required: a controller may lack either.
  if (auto relay = controller::read_relay_time(t.address, t.station)) {
    print_line(fmt::format("  [16H 複核] 開門時間 主 {} · WG {} · 警報 {} · 電梯 {}",
                           format_centiseconds(relay->relay_main), format_centiseconds(relay->relay_wg),
                           format_centiseconds(relay->relay_alarm), format_centiseconds(relay->relay_lift)));
  } else {
    print_line("  [16H] 讀取失敗: " + relay.error().message);
  }
  if (auto cards = controller::read_master_card(t.address, t.station)) {
    for (std::size_t i = 0; i < cards->size(); ++i) {
      const auto& entry = (*cards)[i];
      bool unset = true;
      for (std::uint8_t v : entry) unset = unset && v == 0xFF;
      print_line(fmt::format("  主卡{}：{}", i + 1, unset ? std::string("（未設）") : controller::hex_dump(entry)));
    }
  } else {
    print_line("  主卡讀取失敗: " + cards.error().message);
  }
  return {};
}

Result<void> cmd_set_relay(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  float seconds[4];
  for (int i = 0; i < 4; ++i) seconds[i] = TRY(parse_float_arg(args[2 + i]));
  if (auto current = controller::read_relay_time(t.address, t.station)) {
    print_line(fmt::format("寫前現值(備份)：主 {}s · WG {}s · 警報 {}s · 電梯 {}s", format_tenths(current->relay_main),
                           format_tenths(current->relay_wg), format_tenths(current->relay_alarm),
                           format_tenths(current->relay_lift)));
  }
  controller::RelayTimes times{to_hundredths(seconds[0]), to_hundredths(seconds[1]), to_hundredths(seconds[2]),
                               to_hundredths(seconds[3])};
  print_line(fmt::format("⚠️ 寫入 0x20/16H：主 {:.1f}s · WG {:.1f}s · 警報 {:.1f}s · 電梯 {:.1f}s", seconds[0], seconds[1],
                         seconds[2], seconds[3]));
  auto outcome = controller::write_relay_time_verified(t.address, t.station, times);
  const bool matches = outcome == controller::WriteCheck::Matches;
  print_line(fmt::format("讀回核對：{} · {}", matches ? "✓ 相符" : "✗ 未相符", controller::write_check_text(outcome)));
  if (!matches) return fail("繼電器時間寫入未通過讀回核對");
  return {};
}

Result<void> cmd_get_timezone(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto index = TRY(core::parse_int<std::uint8_t>(args[2]));
  controller::Zone z = TRY(controller::read_device_time_zone(t.address, t.station, index));
  print_line(fmt::format("  時段 {} · 假日可通行={} · 連結={} · 等級={}", index, z.holiday_pass, z.link, z.level));
  for (std::size_t d = 0; d < 7; ++d) {
    print_line(fmt::format("    週{} {} ~ {}", kWeekdays[d], format_slot_time(z.days[d].first),
                           format_slot_time(z.days[d].second)));
  }
  return {};
}

Result<void> cmd_get_holidays(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto count = optional_count_arg<std::uint8_t>(args, 2, 16);
  auto entries = TRY(controller::read_device_holidays(t.address, t.station, count));
  if (entries.empty()) print_line("  （無假日）");
  for (const auto& e : entries) print_line(fmt::format("  假日 {:02}/{:02}", e.month, e.day));
  return {};
}

}  // namespace vorn::app
