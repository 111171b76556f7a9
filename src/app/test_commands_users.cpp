// Controller test subcommands over user positions and names: get-user, set-user, set-doors, upload-user, get-alias
// and clear-user. Only set-user writes without proving it; the others report what the read-back proved and never
// send a write twice.
#include <fmt/format.h>

#include "app/test_commands.h"
#include "controller/exchange.h"
#include "controller/person_write.h"
#include "controller/user_payload.h"
#include "core/big5.h"
#include "core/cli.h"
#include "core/parse.h"
#include "platform/console.h"

namespace vorn::app {

namespace {

using controller::CtrlUser;
using controller::DeviceUserRecord;

// The record set-user and upload-user write: every door, access mode 2, nothing else set.
CtrlUser plain_user(std::uint16_t position, std::uint32_t card, std::uint16_t pin) {
  CtrlUser u;
  u.user_addr = position;
  u.card_tag = card;
  u.pin = pin;
  u.doors = 0xFFFF;
  u.access_mode = 2;
  return u;
}

std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string reply_function_name(std::uint8_t func) {
  switch (func) {
    case 0x04: return "ACK（成功）";
    case 0x05: return "NACK（被拒）";
    case 0x06: return "AUTHERR（驗證失敗）";
    default: return "其他回應";
  }
}

std::string user_fields_text(const DeviceUserRecord& r) {
  return fmt::format("Mode 0x{:02X} · Zone 0x{:02X} · 門 0x{:04X} · Level 0x{:02X} · Option 0x{:02X}", r.flags, r.zone,
                     r.doors, r.level_zone2, r.option);
}

// The record as a write of it would carry it, with new door bits and optionally a new time zone.
CtrlUser user_from_record(std::uint16_t position, const DeviceUserRecord& r, std::uint16_t doors,
                          std::optional<std::uint8_t> zone) {
  CtrlUser u;
  u.user_addr = position;
  u.card_tag = r.card;
  u.pin = r.pin;
  u.access_mode = static_cast<std::uint8_t>(r.flags >> 6);
  u.patrol = r.flags & 0x20;
  u.fp_card_omit = r.flags & 0x10;
  u.card_fp_omit = r.flags & 0x08;
  u.expire_enable = r.flags & 0x04;
  u.guest = r.flags & 0x02;
  u.pwd_change = r.flags & 0x01;
  u.zone = zone ? *zone : static_cast<std::uint8_t>(r.zone & 0x3F);
  u.doors = doors;
  u.expire = r.expiry;
  u.level = static_cast<std::uint8_t>(r.level_zone2 >> 6);
  u.zone2 = static_cast<std::uint8_t>(r.level_zone2 & 0x3F);
  u.antipassback = r.option & 0x80;
  return u;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

Result<void> cmd_get_user(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto start = TRY(core::parse_int<std::uint16_t>(args[2]));
  auto count = optional_count_arg<std::uint8_t>(args, 3, 1);
  auto records = TRY(controller::read_device_users(t.address, t.station, start, count));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const DeviceUserRecord& r = records[i];
    platform::write_stdout(fmt::format(
        "  位址 {} · 卡號 {}:{:05} (0x{:08X}) · PIN {} · Mode 0x{:02X} · Zone 0x{:02X} · 門 0x{:04X} · 期限 "
        "20{:02}-{:02}-{:02} · Level 0x{:02X} · Option 0x{:02X}{}\n",
        start + i, r.card >> 16, r.card & 0xFFFF, r.card, r.pin, r.flags, r.zone, r.doors, r.expiry[0], r.expiry[1],
        r.expiry[2], r.level_zone2, r.option, r.empty() ? "  [空槽]" : ""));
  }
  return {};
}

Result<void> cmd_set_user(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto position = TRY(core::parse_int<std::uint16_t>(args[2]));
  auto card = TRY(core::parse_card_arg(args[3]));
  auto pin = TRY(core::parse_int<std::uint16_t>(args[4]));
  controller::Bytes frame = controller::build_single_user_frame(t.station, plain_user(position, card, pin));
  platform::write_stdout("⚠️ 寫入控制器 TX(0x83): " + controller::hex_dump(frame) + "\n");
  auto reply = TRY(controller::with_device_exchange(t.address, frame));
  platform::write_stdout("RX: " + controller::hex_dump(reply) + "\n");
  if (auto f = controller::decode_short_frame(reply)) {
    platform::write_stdout(fmt::format("  回應 func=0x{:02X} → {}\n", f->func, reply_function_name(f->func)));
  }
  return {};
}

Result<void> cmd_set_doors(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto position = TRY(core::parse_int<std::uint16_t>(args[2]));
  std::string_view door_text = strip_repeated(strip_repeated(args[3], "0x"), "0X");
  auto doors = TRY(core::parse_int<std::uint16_t>(door_text, 16));
  std::optional<std::uint8_t> zone;
  if (args.size() > 4) zone = TRY(core::parse_int<std::uint8_t>(args[4]));

  auto before = TRY(controller::read_device_users(t.address, t.station, position, 1));
  if (before.empty()) return fail("讀回筆數為 0；未寫入");
  if (before.front().empty()) return fail("這個位置是空的；未寫入");
  platform::write_stdout("寫入前：" + user_fields_text(before.front()) + "\n");

  CtrlUser user = user_from_record(position, before.front(), doors, zone);
  auto reply = TRY(controller::with_device_exchange(t.address, controller::build_single_user_frame(t.station, user)));
  auto f = controller::decode_short_frame(reply);
  const bool acked = f && f->func == controller::kFuncAck;

  auto after = TRY(controller::read_device_users(t.address, t.station, position, 1));
  if (after.empty()) return fail("讀回筆數為 0");
  auto labels = controller::describe_user_fields(user, after.front());
  platform::write_stdout(fmt::format("寫入後：{} · ACK {} · 讀回{}\n", user_fields_text(after.front()),
                                     acked ? "有" : "無", labels.empty() ? "相符" : "不符：" + join(labels, "、")));
  if (!acked || !labels.empty()) return fail("未完成核對；未自動重送");
  return {};
}

Result<void> cmd_upload_user(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto position = TRY(core::parse_int<std::uint16_t>(args[2]));
  auto card = TRY(core::parse_card_arg(args[3]));
  auto pin = TRY(core::parse_int<std::uint16_t>(args[4]));
  auto check = controller::upload_person_verified(t.address, t.station, plain_user(position, card, pin), args[5]);
  platform::write_stdout(controller::person_write_outcome_text(check) + "\n");
  if (!controller::person_write_verified(check)) return fail("上傳未完成核對，請依階段結果處理");
  return {};
}

Result<void> cmd_get_alias(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto start = TRY(core::parse_int<std::uint16_t>(args[2]));
  auto count = optional_count_arg<std::uint8_t>(args, 3, 1);
  auto fields = TRY(controller::read_device_aliases(t.address, t.station, start, count));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::string_view bytes(reinterpret_cast<const char*>(fields[i].data()), fields[i].size());
    std::string name = core::decode_bom_or_big5(bytes);
    // Only blanks are padding; a NUL byte is shown as it is.
    while (!name.empty() && name.back() == ' ') name.pop_back();
    platform::write_stdout(
        fmt::format("  位址 {} · 別名 {} · hex {}\n", start + i, name, controller::hex_dump(fields[i])));
  }
  return {};
}

Result<void> cmd_clear_user(Args args) {
  ControllerTarget t = TRY(read_controller_target(args));
  auto position = TRY(core::parse_int<std::uint16_t>(args[2]));
  const bool ok = controller::write_device_person(t.address, t.station, position);
  platform::write_stdout(
      fmt::format("清除(無效化+清別名) 位址 {}: {}\n", position, ok ? "兩段皆 ACK ✓" : "未全部取得 ACK"));
  // The read-backs are a report only: a failed one prints nothing and does not change the outcome.
  if (auto users = controller::read_device_users(t.address, t.station, position, 1); users && !users->empty()) {
    platform::write_stdout(std::string("  讀回使用者: ") + (users->front().empty() ? "空槽 ✓" : "仍有資料 ✗") + "\n");
  }
  if (auto names = controller::read_device_aliases(t.address, t.station, position, 1); names && !names->empty()) {
    bool blank = true;
    for (std::uint8_t b : names->front()) blank = blank && (b == 0x00 || b == 0x20);
    platform::write_stdout(std::string("  讀回別名: ") + (blank ? "空白 ✓" : "仍有別名 ✗") + "\n");
  }
  if (!ok) return fail("清除未全部取得 ACK");
  return {};
}

}  // namespace vorn::app
