// The verified parameter write of POST /api/params/apply. Every field is checked before anything is sent; a
// write that was sent is never repeated, whatever the read-back proved.
#include <functional>
#include <mutex>

#include "controller/address.h"
#include "controller/bytes.h"
#include "controller/device_lock.h"
#include "controller/devices.h"
#include "controller/eeprom.h"
#include "controller/exchange.h"
#include "controller/option_block.h"
#include "controller/param_read.h"
#include "controller/relay.h"
#include "core/parse.h"
#include "core/text.h"
#include "devices/param_forms.h"
#include "devices/params_routes.h"
#include "web/handler_helpers.h"
#include "web/reply.h"

namespace vorn::devices {

namespace {

using controller::WriteCheck;

constexpr std::uint8_t kEditPasswordSelector = 0x18;
constexpr std::uint16_t kHCloseDelayAddress = 28;
constexpr const char* kRelayText = "開門/警報秒數須為 0~600";

std::string refusal(std::string_view text) { return web::json_ok_msg(false, text); }
std::string outcome(WriteCheck check, std::string_view prefix = {}) {
  return web::json_ok_msg(check == WriteCheck::Matches,
                          std::string(prefix) + std::string(controller::write_check_text(check)));
}

// Sends block `selector` with its content and reads it back, both under one hold of the controller's lock.
// matches decides on the read-back's DATA (station byte first): none when it is too short to decode.
WriteCheck write_block_verified(const controller::DeviceAddressNode& d, std::uint8_t selector, controller::ByteView content,
                                const std::function<std::optional<bool>(controller::ByteView)>& matches) {
  controller::Bytes data{selector};
  data.insert(data.end(), content.begin(), content.end());
  auto lock = controller::device_lock(d.address);
  std::lock_guard guard(*lock);
  auto ack = controller::exchange_frame(d.address, controller::encode_frame(d.node, controller::kFuncParamWrite, data));
  if (!ack || !controller::is_ack_reply(*ack)) return WriteCheck::NoAck;
  auto back = controller::fetch_param_reply(d.address, d.node, selector);
  if (!back) return WriteCheck::ReadFailed;
  auto same = matches(back->data);
  if (!same) return WriteCheck::ReadFailed;
  return *same ? WriteCheck::Matches : WriteCheck::Differs;
}

std::string apply_h_series(const controller::DeviceAddressNode& d, const web::FormFields& f) {
  const std::string kind = web::form_text(f, "kind");
  controller::Bytes content;
  std::uint16_t address = 0;
  std::string label;
  if (kind == "relay") {
    auto main = form_relay_hundredths(f, "main");
    auto alarm = form_relay_hundredths(f, "alarm");
    if (!main || !alarm) return refusal(kRelayText);
    controller::put_be16(content, *main);
    controller::put_be16(content, *alarm);
    address = controller::kHOpenTimeAddress;  // the alarm time follows at 20
    label = "開門／警報時間";
  } else if (kind == "closedelay") {
    auto delay = form_relay_hundredths(f, "close_delay");
    if (!delay) return refusal("關門延遲秒數須為 0~600");
    controller::put_be16(content, *delay);
    address = kHCloseDelayAddress;
    label = "關門延遲";
  } else {
    return refusal("此項目 H 系列尚未開放（格式未經實機驗證），未傳送");
  }
  if (auto before = controller::read_h_series_params(d.address, d.node)) {
    label += "（原值 開門" + seconds_text(before->relay_main) + "s／警報" + seconds_text(before->relay_alarm) +
             "s／關門延遲" + seconds_text(before->close_delay) + "s）";
  }
  return outcome(controller::write_params_verified(d.address, d.node, address, content), label + "：");
}

std::string apply_relay(const controller::DeviceAddressNode& d, const web::FormFields& f) {
  auto main = form_relay_hundredths(f, "main");
  auto wg = form_relay_hundredths(f, "wg");
  auto alarm = form_relay_hundredths(f, "alarm");
  auto lift = form_relay_hundredths(f, "lift");
  if (!main || !wg || !alarm || !lift) return refusal(kRelayText);
  std::string label = "開門時間";
  if (auto before = controller::read_relay_time(d.address, d.node)) {
    label += "（原值 主" + seconds_text(before->relay_main) + "s/WG" + seconds_text(before->relay_wg) + "s/警報" +
             seconds_text(before->relay_alarm) + "s/電梯" + seconds_text(before->relay_lift) + "s）";
  }
  const controller::RelayTimes times{*main, *wg, *alarm, *lift};
  return outcome(controller::write_relay_time_verified(d.address, d.node, times), label + "：");
}

std::string apply_access(const controller::DeviceAddressNode& d, const web::FormFields& f) {
  auto capacity = web::form_u32(f, "capacity");
  if (!capacity || *capacity >= 3) return refusal("容量模式須為 0/1/2");
  auto pin_mode = web::form_u32(f, "pin_mode");
  if (!pin_mode || (*pin_mode != 4 && *pin_mode != 8)) return refusal("PIN 模式須為 4 或 8");
  const controller::AccessModeBlock block{form_on_flag(f, "free_main"), form_on_flag(f, "free_wg"),
                                          form_on_flag(f, "black_uid"), static_cast<std::uint8_t>(*capacity),
                                          static_cast<std::uint8_t>(*pin_mode)};
  const controller::Bytes content{block.free_main, block.free_wg, block.black_uid, block.capacity_mode,
                                  block.pin_mode};
  return outcome(write_block_verified(d, controller::kAccessSelector, content,
                                      [&](controller::ByteView data) -> std::optional<bool> {
                                        auto back = controller::decode_access_block(data);
                                        if (!back) return std::nullopt;
                                        return *back == block;
                                      }));
}

std::string apply_edit_password(const controller::DeviceAddressNode& d, const web::FormFields& f) {
  auto pw = core::parse_int<std::uint32_t>(web::form_trimmed(f, "pw"));
  if (!pw) return refusal("Edit 密碼須為數字");
  controller::Bytes content;
  controller::put_be32(content, *pw);
  return outcome(write_block_verified(d, kEditPasswordSelector, content,
                                      [&](controller::ByteView data) -> std::optional<bool> {
                                        if (data.size() < 5) return std::nullopt;
                                        return controller::be32(data, 1) == *pw;
                                      }));
}

std::string apply_master_cards(const controller::DeviceAddressNode& d, const web::FormFields& f) {
  controller::Bytes content;
  for (const char* key : {"m0", "m1", "m2"}) {
    const std::string text = web::form_trimmed(f, key);
    if (text.empty()) {
      content.insert(content.end(), 8, 0xFF);
      continue;
    }
    content.insert(content.end(), 4, 0x00);
    controller::put_be32(content, web::parse_card_text(text));
  }
  return outcome(write_block_verified(d, controller::kMasterSelector, content,
                                      [&](controller::ByteView data) -> std::optional<bool> {
                                        if (data.size() <= 24) return std::nullopt;
                                        return std::equal(content.begin(), content.end(), data.begin() + 1);
                                      }));
}

std::string apply_options(const controller::DeviceAddressNode& d, const web::FormFields& f) {
  auto main_close = form_opt_u8(f, "main_close_delay");
  auto wg_close = form_opt_u8(f, "wg_close_delay");
  auto arm = form_opt_u8(f, "arm_delay");
  auto alarm = form_opt_u8(f, "alarm_delay");
  if (!main_close || !wg_close || !arm || !alarm) return refusal("關門延遲／警戒／警報延遲須為 0~255 秒");
  const std::string duress_text = web::form_trimmed(f, "duress_code");
  std::uint16_t duress = 0;
  if (!duress_text.empty()) {
    auto v = core::parse_int<std::uint16_t>(duress_text);
    if (!v) return refusal("脅迫密碼須為數字");
    duress = *v;
  }
  auto max_error_lock = form_opt_u8(f, "max_error_lock");
  if (!max_error_lock) return refusal("連續錯誤上鎖次數須為 0~255");
  const controller::DoorOptions options{form_door_option_flags(f, "main_"),
                                        form_door_option_flags(f, "wg_"),
                                        *main_close,
                                        *wg_close,
                                        *arm,
                                        *alarm,
                                        duress,
                                        *max_error_lock};
  auto written = controller::write_door_params_verified(d.address, d.node, options);
  // The block could not be read first, so nothing was sent: that is said as such, never as a failed read-back.
  if (!written) return refusal(written.error().message);
  return outcome(*written);
}

}  // namespace

Result<void> mark_all_scans_dirty(core::Db& db) {
  TRY(db.run("UPDATE device_scans SET state='dirty' WHERE state IN ('reading','complete')"));
  return {};
}

std::string handle_params_apply(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                                const web::FormFields& f) {
  auto d = find_listed_device(controllers, web::form_text(f, "device"));
  if (!d) return refusal("指定卡機不在目前設定內，未傳送");
  if (controller::is_h_series_device(db_path, d->address, d->node)) return apply_h_series(*d, f);
  const std::string kind = web::form_text(f, "kind");
  if (kind == "relay") return apply_relay(*d, f);
  if (kind == "access") return apply_access(*d, f);
  if (kind == "editpw") return apply_edit_password(*d, f);
  if (kind == "master") return apply_master_cards(*d, f);
  if (kind == "options") return apply_options(*d, f);
  return refusal("未知的參數類型");
}

Result<std::optional<web::HttpReply>> handle_params_apply_route(web::RouteCall& call) {
  if (!mark_all_scans_dirty(call.db)) {
    return std::optional<web::HttpReply>(
        web::json_msg_reply("200 OK", false, "無法更新卡機讀取紀錄，未寫入卡機參數"));
  }
  return std::optional<web::HttpReply>(web::HttpReply{
      "200 OK", "application/json",
      handle_params_apply(call.db_path, route_controllers(call), web::parse_form_fields(call.request.body_text))});
}

}  // namespace vorn::devices
