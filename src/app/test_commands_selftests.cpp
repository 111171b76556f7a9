// The controller self-tests: h-selftest (time zone 11, the holidays and the main-door relay time of an H-series
// controller) and options-selftest (two fields of an E-series option block). Each writes a test value, proves it
// by reading back, restores the value found before and proves the restore. A failed step marks the test failed
// and the test goes on, so the restores are always attempted; nothing is written a second time.
#include <fmt/format.h>

#include "app/test_commands.h"
#include "controller/bytes.h"
#include "controller/eeprom.h"
#include "controller/holidays.h"
#include "controller/option_block.h"
#include "controller/relay.h"
#include "controller/time_zone.h"
#include "platform/console.h"

namespace vorn::app {

namespace {

constexpr std::uint8_t kTestZone = 11;
constexpr std::uint16_t kTestZoneAddress = controller::kHZoneAddress + 32 * kTestZone;  // 9184
constexpr std::uint16_t kMainRelayAddress = 0x12;

std::array<std::uint8_t, 2> be_bytes(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace

Result<void> cmd_h_selftest(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  bool failed = false;

  auto zone_bytes = TRY(controller::read_eeprom(t.address, t.station, kTestZoneAddress, 32));
  print_line("時段 11 原值：" + controller::hex_dump(zone_bytes));
  controller::Zone test_zone;
  for (std::size_t d = 1; d <= 5; ++d) test_zone.days[d] = {480, 1080};
  test_zone.holiday_pass = true;
  print_write_check(failed, "時段 11 寫入測試值（平日 08:00-18:00、假日可通行）",
                    controller::write_time_zone_verified(t.address, t.station, kTestZone, test_zone));
  print_write_check(failed, "時段 11 還原",
                    controller::write_time_zone_verified(t.address, t.station, kTestZone, controller::decode_time_zone_record(zone_bytes)));

  auto holiday_bytes =
      TRY(controller::read_eeprom(t.address, t.station, controller::kHHolidayAddress, controller::kHHolidayImage));
  std::vector<controller::HolidayEntry> found;
  for (auto [month, day] : nonzero_byte_pairs(holiday_bytes, 2)) found.push_back({month, day});
  print_line(fmt::format("假日原有 {} 筆", found.size()));
  print_write_check(failed, "假日寫入測試（12/25、1/1）",
                    controller::write_holidays_verified(t.address, t.station, {{1, 1}, {12, 25}}));
  print_write_check(failed, "假日還原", controller::write_holidays_verified(t.address, t.station, found));

  auto params = TRY(controller::read_h_series_params(t.address, t.station));
  print_line(fmt::format("參數：開門 {}s · 警報 {}s · 關門延遲 {}s · 操作模式 {} · 主密碼 {}",
                         format_tenths(params.relay_main), format_tenths(params.relay_alarm),
                         format_tenths(params.close_delay), params.op_mode, params.edit_password));
  const auto plus_one = be_bytes(static_cast<std::uint16_t>(params.relay_main + 100));
  print_write_check(failed, "開門時間 +1 秒",
                    controller::write_params_verified(t.address, t.station, kMainRelayAddress, plus_one));
  const auto original = be_bytes(params.relay_main);
  print_write_check(failed, "開門時間還原",
                    controller::write_params_verified(t.address, t.station, kMainRelayAddress, original));

  if (failed) return fail("有項目未核對相符");
  print_line("全部讀回核對相符，並已還原");
  return {};
}

Result<void> cmd_options_selftest(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  bool failed = false;

  controller::DoorOptions o = TRY(controller::read_option_block(t.address, t.station));
  print_line(fmt::format("主門選項：一進一出 {} · 強迫開門警報 {} · 開門按鈕 {} · 關門自鎖 {} · 納入考勤 {}",
                         o.main.antipassback, o.main.force_open_alarm, o.main.egress_button, o.main.auto_lock,
                         o.main.attendance));
  print_line(fmt::format("關門延遲 主 {}s／WG {}s · 警戒延遲 {}s · 警報延遲 {}s · 脅迫密碼 {} · 連續錯誤上鎖 {}",
                         o.main_close_delay, o.wg_close_delay, o.arm_delay, o.alarm_delay, o.duress_code,
                         o.max_error_lock));

  controller::DoorOptions test = o;
  test.main.force_open_alarm = !o.main.force_open_alarm;
  test.max_error_lock = o.max_error_lock == 9 ? 8 : 9;
  print_write_check(failed, "寫入測試值（切換強迫開門警報、改上鎖次數）",
                    TRY(controller::write_door_params_verified(t.address, t.station, test)));
  print_write_check(failed, "還原", TRY(controller::write_door_params_verified(t.address, t.station, o)));

  controller::DoorOptions back = TRY(controller::read_option_block(t.address, t.station));
  if (back != o) return fail("還原後與原值不符");
  if (failed) return fail("有項目未核對相符");
  print_line("全部讀回核對相符，並已還原");
  return {};
}

}  // namespace vorn::app
