// Controller test subcommands over the clock: get-clock, get-clock-info and sync-clock. sync-clock writes this
// computer's local time (shifted by an optional offset) and proves it by reading the clock back under the same
// hold of the controller's lock; it never writes twice.
#include "app/test_commands_clock.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "app/test_commands.h"
#include "controller/clock_write.h"
#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/health.h"
#include "controller/user_read.h"
#include "core/parse.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace vorn::app {

std::string clock_drift_text(const controller::ClockRecord& clock, std::int64_t host_unix_ms) {
  auto offset = controller::clock_offset_ms(clock, host_unix_ms);
  if (!offset) return "（卡機時間無效）";
  // Local time carries a fraction of a second and the controller's does not, so an equal second reads as slow.
  const bool slow = *offset < 0;
  return fmt::format("（卡機比主機{} {} 秒）", slow ? "慢" : "快", (slow ? -*offset : *offset) / 1000);
}

Result<void> cmd_get_clock(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  controller::ClockRecord r = TRY(controller::read_device_clock(t.address, t.station));
  const std::int64_t now = platform::unix_ms();
  platform::write_stdout(fmt::format("站號 {} 時鐘：{} 星期碼 {} {}\n", t.station, controller::format_device_clock(r),
                                     r.weekday, clock_drift_text(r, now)));
  return {};
}

Result<void> cmd_get_clock_info(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  Result<controller::DeviceFrame> reply;
  {
    auto lock = controller::device_lock(t.address);
    std::lock_guard guard(*lock);
    reply = controller::fetch_clock_reply(t.address, t.station);
  }
  if (!reply) return std::unexpected(reply.error());
  const controller::Bytes& d = reply->data;
  auto record = controller::decode_clock_data(d);
  if (d.size() < 13 || !record) return fail("時鐘回覆沒有完整的韌體／型別欄位");
  platform::write_stdout(fmt::format("站號 {} 時鐘：{}；韌體版本原始碼 0x{:02X}；韌體識別碼 0x{:02X}；控制器型別 0x{:02X}\n",
                                     t.station, controller::format_device_clock(*record), d[8], d[11], d[12]));
  return {};
}

Result<void> cmd_sync_clock(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  std::int64_t offset = 0;
  if (args.size() > 2) offset = TRY(core::parse_int<std::int64_t>(args[2]));

  Result<controller::ClockRecord> before;
  controller::ClockRecord written;
  controller::ClockWriteOutcome outcome;
  {
    auto lock = controller::device_lock(t.address);
    std::lock_guard guard(*lock);
    before = controller::read_clock(t.address, t.station);
    auto target = controller::host_clock_record(platform::unix_ms(), offset);
    if (!target) return fail("主機時間超出卡機可表示範圍（2000～2099）");
    written = *target;
    outcome = controller::write_clock_checked(t.address, t.station, written);
  }
  platform::write_stdout(before ? "校時前：" + controller::format_device_clock(*before) + "\n"
                                : std::string("校時前：讀取失敗\n"));
  platform::write_stdout(
      fmt::format("寫入：{}（星期碼 {}）\n", controller::format_device_clock(written), written.weekday));
  if (outcome.back) platform::write_stdout("讀回：" + controller::format_device_clock(*outcome.back) + "\n");
  platform::write_stdout(fmt::format("結果：{}\n", controller::write_check_text(outcome.check)));
  if (outcome.check != controller::WriteCheck::Matches) return fail("校時未核對相符");
  return {};
}

}  // namespace vorn::app
