#include "devices/param_forms.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "controller/address.h"
#include "controller/relay.h"
#include "core/database.h"
#include "core/parse.h"
#include "core/text.h"

namespace vorn::devices {

bool form_on_flag(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return false;
  return it->second == "1" || it->second == "true" || it->second == "on";
}

bool form_door_flag(const web::FormFields& f, std::string_view prefix, std::string_view name) {
  return form_on_flag(f, std::string(prefix) + std::string(name));
}

controller::DoorFlags form_door_option_flags(const web::FormFields& f, std::string_view prefix) {
  controller::DoorFlags d;
  d.antipassback = form_door_flag(f, prefix, "antipassback");
  d.entry = form_door_flag(f, prefix, "entry");
  d.force_open_alarm = form_door_flag(f, prefix, "force_open_alarm");
  d.egress_button = form_door_flag(f, prefix, "egress_button");
  d.skip_pin = form_door_flag(f, prefix, "skip_pin");
  d.auto_lock = form_door_flag(f, prefix, "auto_lock");
  d.attendance = form_door_flag(f, prefix, "attendance");
  d.inhibit_keypad = form_door_flag(f, prefix, "inhibit_keypad");
  d.fp_only = form_door_flag(f, prefix, "fp_only");
  d.egress_beep = form_door_flag(f, prefix, "egress_beep");
  return d;
}

namespace {

// Digits with at most one point and at least one digit, an optional sign in front: nothing else is a number
// here (no exponent, no "inf", no hexadecimal).
bool is_decimal_text(std::string_view t) {
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  bool digit = false, point = false;
  for (char c : t) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.' && !point) point = true;
    else return false;
  }
  return digit;
}

}  // namespace

std::optional<std::uint16_t> form_relay_hundredths(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return std::nullopt;
  std::string_view t = core::trim(it->second);
  if (!is_decimal_text(t)) return std::nullopt;
  if (t.front() == '+') t.remove_prefix(1);
  float seconds = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  if (!(seconds >= 0.0f && seconds <= 600.0f)) return std::nullopt;
  const float h = std::round(seconds * 100.0f);
  return static_cast<std::uint16_t>(std::min(h, 65535.0f));
}

std::optional<std::uint8_t> form_opt_u8(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return std::nullopt;
  auto v = core::parse_int<std::uint8_t>(core::trim(it->second));
  if (!v) return std::nullopt;
  return *v;
}

std::string seconds_text(std::uint16_t hundredths) { return controller::format_tenths(hundredths); }

Result<std::vector<std::uint32_t>> form_user_list(const web::FormFields& f) {
  auto it = f.find("users");
  if (it == f.end()) return fail("請選擇人員");
  std::vector<std::uint32_t> out;
  for (std::string_view piece : core::split(it->second, ',')) {
    if (piece.empty()) continue;
    auto n = core::parse_int<std::uint32_t>(piece);
    if (!n) return fail("人員清單格式無效");
    out.push_back(*n);
  }
  return out;
}

Result<std::vector<std::string>> form_target_list(const web::FormFields& f) {
  auto it = f.find("targets");
  if (it == f.end()) return fail("請選擇目標卡機");
  std::vector<std::string> out;
  for (std::string_view piece : core::split(it->second, ','))
    if (!piece.empty()) out.emplace_back(piece);
  return out;
}

std::vector<std::string> list_template_targets(std::string_view targets, std::string_view source_key) {
  std::vector<std::string> out;
  for (std::string_view piece : core::split(targets, ',')) {
    piece = core::trim(piece);
    if (!piece.empty() && piece != source_key) out.emplace_back(piece);
  }
  return out;
}

bool is_e_series_device(const std::string& db_path, std::string_view device_key) {
  auto db = core::open_database(db_path);
  if (!db) return false;
  auto model = db->query_text("SELECT model FROM configured_devices WHERE device_key=?1", device_key);
  return model && *model && **model == "E";
}

std::string device_display_name(const std::string& db_path, std::string_view device_key) {
  auto db = core::open_database(db_path);
  if (!db) return std::string(device_key);
  auto name = db->query_text("SELECT name FROM configured_devices WHERE device_key=?1", device_key);
  if (!name || !*name) return std::string(device_key);
  return **name;
}

std::optional<controller::DeviceAddressNode> find_listed_device(const std::vector<controller::DeviceAddressNode>& list,
                                                            std::string_view key) {
  for (const auto& d : list)
    if (controller::format_device_key(d.address, d.node) == key) return d;
  return std::nullopt;
}

std::optional<AutoOpenFlags> auto_open_flags(controller::ByteView q) {
  if (q.size() < 35) return std::nullopt;
  return AutoOpenFlags{(q[31] & 0x04) != 0, (q[33] & 0x80) != 0, (q[33] & 0x08) != 0,
                       (q[32] & 0x04) != 0, (q[34] & 0x80) != 0, (q[34] & 0x08) != 0};
}

std::string schedule_token(controller::ByteView bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::optional<std::string> auto_open_flag_token(controller::ByteView q) {
  if (q.size() < 35) return std::nullopt;
  return schedule_token(q.subspan(31, 4));
}

void push_scan_address(std::deque<std::string>& list, std::string_view prefix, int host, std::uint16_t port) {
  list.push_back(fmt::format("{}.{}:{}", prefix, host, port));
}

}  // namespace vorn::devices
