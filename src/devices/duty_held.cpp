// The duty table read (GET /api/params/duty) and the doors held open (GET /api/door/held), with the in-memory
// record of door read-backs the latter weighs against the stored commands.
#include <fmt/format.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "controller/device_lock.h"
#include "controller/duty.h"
#include "controller/exchange.h"
#include "controller/retry.h"
#include "core/database.h"
#include "core/parse.h"
#include "core/text.h"
#include "devices/held_doors.h"
#include "devices/param_forms.h"
#include "devices/params_routes.h"
#include "platform/clock.h"
#include "web/reply.h"

namespace vorn::devices {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

Reply json_text(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}
Reply refusal(std::string_view text) { return std::optional<web::HttpReply>(web::json_msg_reply("200 OK", false, text)); }

// Guards only a copy or a one-entry change of the map.
std::mutex g_held_mutex;
std::map<std::string, HeldDoorObservation>& held_map() {
  static std::map<std::string, HeldDoorObservation> map;
  return map;
}

// A count field: digits with an optional "+", no blanks; none otherwise.
std::optional<std::uint8_t> count_field(const web::FormFields& f, std::string_view key) {
  auto it = f.find(std::string(key));
  if (it == f.end()) return std::nullopt;
  auto v = core::parse_int<std::uint8_t>(it->second);
  if (!v) return std::nullopt;
  return *v;
}

// One weekday's record: up to three attempts, each of which must get a reply through the exchange, pass the
// parameter reply check and decode as one 40-byte record from the station; 80 ms after every failed attempt, the
// third included. The last attempt's error counts. The caller holds the controller's lock.
Result<controller::DutyDay> read_duty_weekday(const controller::DeviceAddressNode& d, std::uint8_t weekday) {
  const controller::Bytes request = controller::build_duty_read_frame(d.node, weekday);
  return controller::with_read_retries([&]() -> Result<controller::DutyDay> {
    const controller::Bytes reply = TRY(controller::exchange_frame(d.address, request));
    const controller::DeviceFrame frame = TRY(controller::check_param_reply(reply));
    auto day = controller::parse_duty_reply(frame, d.node, weekday);
    if (!day) return fail("值班時段回應長度或來源不符");
    return std::move(*day);
  });
}

}  // namespace

void note_door_held_state(std::string_view device_key, bool held) {
  HeldDoorObservation seen{held, core::format_local_datetime(platform::unix_ms() / 1000)};
  std::string key(device_key);
  std::lock_guard guard(g_held_mutex);
  held_map().insert_or_assign(std::move(key), std::move(seen));
}

std::map<std::string, HeldDoorObservation> held_door_observations() {
  std::lock_guard guard(g_held_mutex);
  return held_map();
}

void forget_door_held_state(std::string_view device_key) {
  std::lock_guard guard(g_held_mutex);
  if (auto it = held_map().find(std::string(device_key)); it != held_map().end()) held_map().erase(it);
}

Reply handle_params_duty_read(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const std::string key = web::form_text(f, "device");
  auto d = find_listed_device(route_controllers(call), key);
  if (!d) return refusal("指定卡機不在目前設定內");
  if (!is_e_series_device(call.db_path, key)) return refusal("值班時段目前僅支援 E 系列");
  const unsigned index = count_field(f, "index").value_or(0);
  unsigned records = count_field(f, "records").value_or(0);
  if (records == 0 || records > 7) records = 7;
  if (index > 6 || index + records > 7) return refusal("index 須 0~6，且 index+records 不超過 7");

  std::string token, days;
  for (unsigned w = index; w < index + records; ++w) {
    Result<controller::DutyDay> day = [&] {
      // Held for one weekday's attempts only: collection gets its turn between weekdays.
      auto lock = controller::device_lock(d->address);
      std::lock_guard guard(*lock);
      return read_duty_weekday(*d, static_cast<std::uint8_t>(w));
    }();
    if (!day) return refusal(fmt::format("讀取週{}失敗：{}", w, day.error().message));
    const auto& r = day->records.front();
    const std::string day_token = schedule_token(r);
    token += day_token;
    std::string sections;
    for (std::size_t s = 0; s < 8; ++s) {
      if (s) sections += ',';
      const std::uint8_t code = r[32 + s];
      sections += fmt::format(R"({{"sh":{},"sm":{},"eh":{},"em":{},"holiday":{},"workday":{}}})", r[4 * s],
                              r[4 * s + 1], r[4 * s + 2], r[4 * s + 3], code >> 4, code & 0x0F);
    }
    if (!days.empty()) days += ',';
    days += fmt::format(R"({{"weekday":{},"token":"{}","sections":[{}]}})", w, day_token, sections);
  }
  return json_text(fmt::format(R"({{"ok":true,"index":{},"records":{},"token":"{}","days":[{}]}})", index, records,
                               token, days));
}

Reply handle_door_held(web::RouteCall& call) {
  const auto seen = held_door_observations();
  auto listing = [&]() -> Result<std::string> {
    core::Db db = TRY(core::open_database(call.db_path));
    auto stmt = TRY(db.prepare(
        "SELECT d.device_key,d.name,COALESCE(d.door_name,''),d.node,c.door,c.state,c.created_at,c.actor_name\n"
        "             FROM configured_devices d\n"
        "             LEFT JOIN door_commands c ON c.id=(SELECT MAX(id) FROM door_commands\n"
        "               WHERE device_key=d.device_key AND door IN ('主門・常開','主門・關門') AND state<>'failed')\n"
        "             WHERE d.retired_at IS NULL ORDER BY d.node"));
    nlohmann::json doors = nlohmann::json::array();
    while (TRY(stmt.step())) {
      const std::string key = stmt.text(0);
      const bool command = !stmt.is_null(4);
      const bool hold = command && stmt.text(4) == "主門・常開";
      const std::string created_at = stmt.text(6);
      nlohmann::json at = nullptr, actor = nullptr;
      bool confirmed = false;
      auto obs = seen.find(key);
      if (obs != seen.end() && (!command || obs->second.observed_at > created_at)) {
        // A read-back newer than the last command has the last word.
        if (!obs->second.held) continue;
        confirmed = true;
        if (hold) at = created_at, actor = stmt.is_null(7) ? nlohmann::json(nullptr) : nlohmann::json(stmt.text(7));
      } else {
        if (!hold) continue;
        confirmed = stmt.text(5) == "confirmed";
        at = created_at;
        actor = stmt.is_null(7) ? nlohmann::json(nullptr) : nlohmann::json(stmt.text(7));
      }
      doors.push_back({{"actor", actor},
                       {"at", at},
                       {"confirmed", confirmed},
                       {"device", key},
                       {"door_name", stmt.text(2)},
                       {"name", stmt.text(1)},
                       {"node", stmt.int64(3)}});
    }
    return nlohmann::json{{"doors", doors}, {"ok", true}}.dump(-1, ' ', false,
                                                                nlohmann::json::error_handler_t::replace);
  }();
  if (!listing) return refusal("無法讀取常開狀態");
  return json_text(*listing);
}

}  // namespace vorn::devices
