#pragma once
// The small helpers the controller parameter, template, fingerprint and scan routes share: readers of their form
// fields, look-ups of one configured controller, the auto-open bits of the E-series option block and the scan's
// candidate addresses. None of them writes anywhere; none reports an error except the two list readers.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/device_addresses.h"
#include "controller/option_block.h"
#include "web/form.h"

namespace vorn::devices {

// The field is "1", "true" or "on", compared exactly (check boxes send "on"); false when absent.
bool form_on_flag(const web::FormFields& f, std::string_view key);
// form_on_flag of the field prefix + name.
bool form_door_flag(const web::FormFields& f, std::string_view prefix, std::string_view name);
// The ten flags of one door from prefix + antipassback ... prefix + egress_beep ("main_" or "wg_").
controller::DoorFlags form_door_option_flags(const web::FormFields& f, std::string_view prefix);

// Seconds 0..600 (trimmed, a decimal number with an optional fraction, read as a 32-bit float) as hundredths,
// rounded half away from zero and held within 0..65535; none when absent or invalid.
std::optional<std::uint16_t> form_relay_hundredths(const web::FormFields& f, std::string_view key);
// The trimmed field as 0..255 with an optional leading "+"; none when absent or invalid.
std::optional<std::uint8_t> form_opt_u8(const web::FormFields& f, std::string_view key);
// Hundredths of a second shown in seconds with one decimal (1234 is "12.3").
std::string seconds_text(std::uint16_t hundredths);

// The field "users" as user positions, order and duplicates kept, empty pieces skipped: "請選擇人員" when absent,
// "人員清單格式無效" at the first piece that is not an unsigned 32-bit number.
Result<std::vector<std::uint32_t>> form_user_list(const web::FormFields& f);
// The field "targets" as device keys, the non-empty pieces unchanged: "請選擇目標卡機" when absent.
Result<std::vector<std::string>> form_target_list(const web::FormFields& f);
// The targets of a template: the trimmed non-empty pieces that are not the source's key, in order.
std::vector<std::string> list_template_targets(std::string_view targets, std::string_view source_key);

// Whether configured_devices.model of the key is 'E'; false on any database failure or without a row.
bool is_e_series_device(const std::string& db_path, std::string_view device_key);
// The controller's configured name, else the key itself.
std::string device_display_name(const std::string& db_path, std::string_view device_key);
// The first controller of the router's list whose device key equals the text.
std::optional<controller::DeviceAddressNode> find_listed_device(const std::vector<controller::DeviceAddressNode>& list,
                                                            std::string_view key);

// The auto-open switches of the option block q (q[0] the type byte): main door on (q[31] bit 2), open at the
// period's start (q[33] bit 7), time zone 62 disarms (q[33] bit 3); the same for the WG door in q[32] and q[34].
struct AutoOpenFlags {
  bool main_on = false;
  bool main_at_start = false;
  bool main_zone62_disarm = false;
  bool wg_on = false;
  bool wg_at_start = false;
  bool wg_zone62_disarm = false;
  bool operator==(const AutoOpenFlags&) const = default;
};
// None when q holds fewer than 35 bytes.
std::optional<AutoOpenFlags> auto_open_flags(controller::ByteView q);
// The bytes as lowercase hexadecimal, two digits each: the token of a schedule the browser read.
std::string schedule_token(controller::ByteView bytes);
// q[31..34] as eight lowercase hexadecimal digits, the token a flag write compares; none below 35 bytes.
std::optional<std::string> auto_open_flag_token(controller::ByteView q);

// Appends "prefix.host:port" to the scan's candidate list.
void push_scan_address(std::deque<std::string>& list, std::string_view prefix, int host, std::uint16_t port);

}  // namespace vorn::devices
