#include "devices/params_snapshot.h"

#include <fmt/format.h>

#include "controller/address.h"
#include "controller/devices.h"
#include "controller/health.h"
#include "controller/relay.h"
#include "controller/user_read.h"
#include "devices/param_forms.h"
#include "platform/clock.h"
#include "web/handler_helpers.h"
#include "web/reply.h"

namespace vorn::devices {

namespace {

const char* boolean(bool v) { return v ? "true" : "false"; }

std::string failure_object(const std::string& device, std::uint8_t node, std::string_view msg) {
  return fmt::format("{{\"device\":\"{}\",\"node\":{},\"ok\":false,\"msg\":\"{}\"}}", device, node,
                     web::json_escape(msg));
}

// ,"clock":"20YY-MM-DD hh:mm:ss","clock_drift":N: both null when the clock cannot be read, the drift null when the
// controller's time is not a valid date and time.
std::string clock_members(std::string_view address, std::uint8_t node) {
  auto clock = controller::read_device_clock(address, node);
  if (!clock) return ",\"clock\":null,\"clock_drift\":null";
  auto drift = controller::clock_drift(*clock, platform::unix_ms());
  return ",\"clock\":" + web::json_quoted(controller::format_device_clock(*clock)) +
         ",\"clock_drift\":" + (drift ? std::to_string(*drift) : "null");
}

std::string h_series_json(const std::string& device, std::string_view address, std::uint8_t node, bool secrets) {
  auto p = controller::read_h_series_params(address, node);
  if (!p) return failure_object(device, node, p.error().message);
  std::string out = fmt::format(
      "{{\"device\":\"{}\",\"node\":{},\"ok\":true,\"family\":\"H\",\"relay_main\":{},\"relay_alarm\":{},"
      "\"close_delay\":{},\"op_mode\":{}",
      device, node, seconds_text(p->relay_main), seconds_text(p->relay_alarm), seconds_text(p->close_delay),
      p->op_mode);
  if (secrets) out += ",\"edit_password\":" + std::to_string(p->edit_password);
  return out + clock_members(address, node) + "}";
}

std::string options_json(const controller::DoorOptions& o, bool secrets) {
  std::string out = "{\"main\":" + door_flags_json(o.main) + ",\"wg\":" + door_flags_json(o.wg) +
                    fmt::format(",\"main_close_delay\":{},\"wg_close_delay\":{},\"arm_delay\":{},\"alarm_delay\":{}",
                                o.main_close_delay, o.wg_close_delay, o.arm_delay, o.alarm_delay);
  if (secrets) out += ",\"duress_code\":" + std::to_string(o.duress_code);
  return out + ",\"max_error_lock\":" + std::to_string(o.max_error_lock) + "}";
}

std::string e_series_json(const std::string& device, std::string_view address, std::uint8_t node, bool secrets) {
  auto block = controller::read_device_params(address, node);
  if (!block) return failure_object(device, node, block.error().message);
  const controller::OptionBlock& b = *block;

  auto relay = controller::read_relay_time(address, node);
  controller::RelayTimes times = relay ? *relay : controller::RelayTimes{b.relay_main, b.relay_wg, 0, 0};
  auto access = controller::read_access_mode(address, node);
  controller::AccessModeBlock modes = access ? *access : controller::AccessModeBlock{};
  auto masters = controller::read_master_card(address, node);

  std::string out = fmt::format(
      "{{\"device\":\"{}\",\"node\":{},\"ok\":true,\"ctrl_type\":{},\"main_door\":{},\"wg_door\":{},"
      "\"relay_main\":{},\"relay_wg\":{},\"relay_alarm\":{},\"relay_lift\":{},\"access_mode\":{},"
      "\"capacity_mode\":{},\"biometric_mode\":\"{}\",\"free_main\":{},\"free_wg\":{},\"black_uid\":{},"
      "\"antipassback_main\":{},\"egress_main\":{}",
      device, node, b.ctrl_type, b.main_door, b.wg_door, seconds_text(times.relay_main), seconds_text(times.relay_wg),
      seconds_text(times.relay_alarm), seconds_text(times.relay_lift), b.access_mode, b.capacity_mode,
      web::json_escape(controller::biometric_mode_name(b.biometric_mode)), boolean(modes.free_main),
      boolean(modes.free_wg), boolean(modes.black_uid), boolean((b.main_flags_a & 0x80) != 0),
      boolean((b.main_flags_a & 0x10) != 0));
  if (secrets) out += fmt::format(",\"edit_password\":{},\"general_password\":{}", b.edit_password, b.general_password);

  out += ",\"masters\":[";
  for (std::size_t i = 0; i < 3; ++i) {
    if (i) out += ',';
    std::optional<std::uint32_t> card;
    if (masters) card = controller::master_card_number((*masters)[i]);
    out += card ? web::json_quoted(web::format_card_text(*card)) : "null";
  }
  out += ']';
  out += clock_members(address, node);

  auto options = controller::read_option_block(address, node);
  out += ",\"options\":" + (options ? options_json(*options, secrets) : std::string("null"));
  return out + "}";
}

std::string params_json(const std::string& db_path, std::string_view address, std::uint8_t node, bool secrets) {
  const std::string device = web::json_escape(controller::format_device_key(address, node));
  if (controller::is_h_series_device(db_path, address, node)) return h_series_json(device, address, node, secrets);
  return e_series_json(device, address, node, secrets);
}

}  // namespace

std::string door_flags_json(const controller::DoorFlags& f) {
  return fmt::format(
      "{{\"antipassback\":{},\"entry\":{},\"force_open_alarm\":{},\"egress_button\":{},\"skip_pin\":{},"
      "\"auto_lock\":{},\"attendance\":{},\"inhibit_keypad\":{},\"fp_only\":{},\"egress_beep\":{}}}",
      boolean(f.antipassback), boolean(f.entry), boolean(f.force_open_alarm), boolean(f.egress_button),
      boolean(f.skip_pin), boolean(f.auto_lock), boolean(f.attendance), boolean(f.inhibit_keypad),
      boolean(f.fp_only), boolean(f.egress_beep));
}

std::string params_snapshot_json(const std::string& db_path, std::string_view address, std::uint8_t node) {
  return params_json(db_path, address, node, true);
}

std::string params_snapshot_json_without_secrets(const std::string& db_path, std::string_view address,
                                                 std::uint8_t node) {
  return params_json(db_path, address, node, false);
}

}  // namespace vorn::devices
