// Remote door commands and the door status read. The row goes into door_commands before the controller's lock is
// taken and its outcome after the lock is released, so collection never waits on the database here.
#include <fmt/format.h>

#include <mutex>

#include "controller/address.h"
#include "controller/device_lock.h"
#include "controller/door.h"
#include "controller/exchange.h"
#include "core/database.h"
#include "devices/door_routes.h"
#include "devices/held_doors.h"
#include "devices/param_forms.h"
#include "devices/params_routes.h"
#include "events/event_queries.h"
#include "platform/clock.h"
#include "web/reply.h"

namespace vorn::devices {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;
using controller::DoorCommand;

// How long a hold or close is given to reach the relay before its status is read back.
constexpr std::int64_t kReadBackPauseMs = 150;

// Settled before anything is sent; h chooses the frame, the read-back and the JSON form in the
// functions below.
struct DoorTarget {
  controller::DeviceAddressNode device;
  std::string key;
  bool h = false;
};

// The listed controller of the field device and its series; the refusal text otherwise.
std::variant<DoorTarget, std::string> door_target(const std::string& db_path,
                                                  const std::vector<controller::DeviceAddressNode>& controllers,
                                                  const web::FormFields& f) {
  // The key must first be in the caller's controller list; the database is asked only for the
  // model.
  const std::string key = web::form_text(f, "device");
  auto d = find_listed_device(controllers, key);
  if (!d) return std::string("指定卡機不在目前設定內");
  auto db = core::open_database(db_path);
  if (!db) return std::string("設備型號未確認；遠端操作未送出");
  auto model = db->query_text("SELECT model FROM configured_devices WHERE device_key=?1", key);
  // A query error, a missing row and an unknown model are refused alike, because the two series
  // take different frames and a guess could send the wrong one.
  if (!model || !*model || (**model != "E" && **model != "H")) return std::string("設備型號未確認；遠端操作未送出");
  return DoorTarget{*d, key, **model == "H"};
}

// t.h must agree with the alternative held in s, otherwise std::get throws. other_command keeps to
// this by choosing both from the same target.
std::string status_of(const DoorTarget& t, const std::variant<controller::IoStatus, std::uint8_t>& s) {
  if (t.h) return controller::h_status_json(std::get<std::uint8_t>(s));
  return controller::io_status_json(std::get<controller::IoStatus>(s));
}

// An E-series door command: whether its frame went out, and the I/O status the reply carried.
struct EDoorExchange {
  // Decides how a failure is reported: false allows "failed", while true means the door may have
  // moved even though status holds an error.
  bool sent = false;
  Result<controller::IoStatus> status;
};
// The caller must hold the device lock. The reply has to pass each step in turn: bytes present, a
// valid parameter reply, then an I/O status from the expected node. A failure in any of them
// leaves sent true.
EDoorExchange e_door_exchange(const DoorTarget& t, DoorCommand command, std::uint8_t argument) {
  const controller::Bytes frame =
      controller::build_door_command_frame(t.device.node, static_cast<std::uint8_t>(command), argument);
  auto exchange = controller::route_device_exchange(t.device.address, frame, controller::link_timings().exchange_timeout_ms,
                                                    controller::ReplyMode::standard());
  // An exchange that returns at all has sent its frame; only its error means nothing left.
  if (!exchange) return {false, fail(exchange.error())};
  auto bytes = controller::raw_reply_bytes(std::move(*exchange));
  if (!bytes) return {true, fail(bytes.error())};
  if (bytes->empty()) return {true, fail(controller::kNoReplyText)};
  auto reply = controller::check_param_reply(*bytes);
  if (!reply) return {true, fail(reply.error())};
  auto status = controller::decode_io_status(*reply, t.device.node);
  if (!status) return {true, fail("I/O 狀態回應長度或來源不符")};
  return {true, *status};
}

// The outcome of one stored command.
struct Outcome {
  std::string state;   // confirmed, sent_unconfirmed or failed
  std::string detail;  // empty when confirmed
  std::string body;    // the reply
};

// The reply says ok false, whereas an unconfirmed command answers ok true with confirmed false.
Outcome failed(std::string text) {
  // The body is built first because the next line moves text away.
  std::string body = web::json_ok_msg(false, text);
  return {"failed", std::move(text), std::move(body)};
}

// A message inside a hand-built reply: no double quotes, no line breaks.
std::string message_text(std::string text) {
  // A double quote becomes a single quote and a line break becomes a space; other characters pass
  // unchanged.
  std::string out;
  for (char c : text) out += c == '"' ? '\'' : c == '\n' ? ' ' : c;
  return out;
}

// Sends one opening pulse. There is no read-back: confirmation comes from the exchange itself. For
// an H target wg is not looked at, since door_open_json has already refused that door.
Outcome pulse(const DoorTarget& t, bool wg) {
  if (t.h) {
    // The lambda limits the lock to the exchange; its result outlives the guard, and the reply is
    // put together after the lock is released.
    controller::HPulseOutcome o = [&] {
      auto lock = controller::device_lock(t.device.address);
      std::lock_guard guard(*lock);
      return controller::send_h_door_pulse(t.device.address, t.device.node);
    }();
    using K = controller::HPulseOutcome::Kind;
    if (o.kind == K::failed) return failed(o.text);
    const bool confirmed = o.kind == K::confirmed;
    return {confirmed ? "confirmed" : "sent_unconfirmed", o.text,
            fmt::format(R"({{"ok":true,"confirmed":{},"msg":"H 系列單門開門命令已送出"}})", confirmed)};
  }
  EDoorExchange ex = [&] {
    auto lock = controller::device_lock(t.device.address);
    std::lock_guard guard(*lock);
    // The argument selects the door: 1 for WG, 0 for the main door.
    return e_door_exchange(t, DoorCommand::pulse, wg ? 1 : 0);
  }();
  // sent has to be tested before status, because a frame that never left also carries an error
  // status and would otherwise be reported as possibly delivered.
  if (!ex.sent) return failed(ex.status.error().message);
  // The pulse may have opened the door although no valid reply came, so the answer warns against
  // repeating it instead of calling it failed.
  if (!ex.status) {
    const std::string error = ex.status.error().message;
    return {"sent_unconfirmed", error,
            fmt::format(R"({{"ok":true,"confirmed":false,"msg":{}}})",
                        web::json_quoted("沒拿到卡機回覆，命令可能已送達：請先確認現場門鎖，不要連續重試（" + error +
                                         "）"))};
  }
  return {"confirmed", "",
          fmt::format(R"({{"ok":true,"msg":{},"status":{}}})",
                      web::json_quoted(std::string("已送出遠端開門（") + (wg ? "WG" : "主門") + "）"),
                      controller::io_status_json(*ex.status))};
}

// The label goes into both the stored row and the reply. A pulse has no label here, as
// door_open_json names it by its door.
const char* action_label(DoorCommand c) {
  switch (c) {
    case DoorCommand::hold: return "常開";
    case DoorCommand::close: return "關門";
    case DoorCommand::arm: return "警戒";
    case DoorCommand::disarm: return "解除警戒";
    default: return "";
  }
}

// Hold, close, arm or disarm, with the read-back that proves it where the series allows one. The lock is held from
// the frame to the end of the read-back so that nothing else moves the door in between.
Outcome other_command(const DoorTarget& t, DoorCommand command) {
  const std::string label = action_label(command);
  // Filled by a successful read-back; wherever held is set, seen has been set just before, which
  // the confirmed reply depends on.
  std::variant<controller::IoStatus, std::uint8_t> seen;
  std::optional<bool> held;  // what the read-back proves of the main door, when it proves the command
  std::string text;          // set when the effect is not proven
  {
    // Declared before the guard, so it is destroyed after the guard has unlocked.
    auto lock = controller::device_lock(t.device.address);
    std::lock_guard guard(*lock);
    if (t.h) {
      const controller::Bytes frame =
          controller::build_door_command_short_frame(t.device.node, static_cast<std::uint8_t>(command));
      auto exchange = controller::route_device_exchange(t.device.address, frame,
                                                        controller::link_timings().exchange_timeout_ms,
                                                        controller::ReplyMode::h_open(t.device.node));
      if (!exchange) return failed(exchange.error().message);
      // The reply only shapes the wording. Even without one the status is read back, since that
      // read is what proves the effect.
      const std::string note = controller::find_station_reply(exchange->bytes, t.device.node)
                                   ? "命令已送出且卡機有回覆"
                                   : "命令已送出、卡機未回覆";
      platform::sleep_ms(kReadBackPauseMs);
      auto status = controller::read_h_series_status(t.device.address, t.device.node);
      if (!status) {
        text = note + "，但讀回狀態失敗；結果不明，不可自動重送：" + status.error().message;
      } else {
        // A status of 0x50 has both bits set: arm and hold would then count as proven, disarm and
        // close would not.
        const bool armed = (*status & 0x10) != 0, latched = (*status & 0x40) != 0;
        // The last branch stands for close; a pulse does not come here, because door_open_json
        // hands it to pulse().
        const bool expected = command == DoorCommand::arm      ? armed
                              : command == DoorCommand::disarm ? !armed
                              : command == DoorCommand::hold   ? latched
                                                               : !latched;
        seen = *status;
        // held takes the latch bit even for arm and disarm, so a confirmed arm on an unlatched
        // door records "not held".
        if (expected) held = latched;
        else text = fmt::format("命令已送出，但讀回狀態不符（狀態位元組 0x{:02X}）；結果不明，不可自動重送", *status);
      }
    } else {
      EDoorExchange ex = e_door_exchange(t, command, 0);
      // Nothing left for the controller, so there is no effect to read back; returning here also
      // releases the lock.
      if (!ex.sent) return failed(ex.status.error().message);
      const std::string note = ex.status ? "命令已送出且卡機有回覆" : "命令已送出、卡機未回覆";
      // held stays unset on this path, so these two commands end as sent_unconfirmed even when the
      // controller replied.
      if (command == DoorCommand::arm || command == DoorCommand::disarm) {
        // The E series shows no armed state: only the access log can tell.
        text = note + "；E 系列讀回狀態看不到警戒，請在進出紀錄確認是否出現「保全｜" +
               (command == DoorCommand::arm ? "啟用" : "解除") + "」，不可自動重送";
      } else {
        platform::sleep_ms(kReadBackPauseMs);
        auto status = controller::read_io_status(t.device.address, t.device.node);
        if (!status) {
          text = note + "，但讀回狀態失敗；結果不明，不可自動重送：" + status.error().message;
        } else {
          seen = *status;
          // The relay flag is set while the door is locked. After hold, main_relay=false gives
          // open=true, which matches; after close, main_relay=true gives open=false, which matches
          // too.
          const bool open = !status->main_relay;
          if (open == (command == DoorCommand::hold)) held = open;
          else text = note + "，但讀回主門" + (status->main_relay ? "仍是上鎖" : "仍是開門中") + "；結果不明，不可自動重送";
        }
      }
    }
  }
  // Tests whether a value is present, not what it is: a proven close holds false and still enters
  // here. The lock is already released at this point.
  if (held) {
    note_door_held_state(t.key, *held);
    return {"confirmed", "",
            fmt::format(R"({{"ok":true,"confirmed":true,"msg":{},"status":{}}})",
                        web::json_quoted("已送出「" + label + "」，讀回狀態相符"), status_of(t, seen))};
  }
  // The recorded held state is left as it was, because an unproven command says nothing certain
  // about the door.
  return {"sent_unconfirmed", text,
          fmt::format(R"({{"ok":true,"confirmed":false,"msg":{}}})",
                      web::json_quoted(message_text("「" + label + "」" + text)))};
}

// A request without an action counts as open; an unknown word gives nullopt, which the caller
// refuses instead of falling back to a pulse.
std::optional<DoorCommand> parse_action(std::string_view action) {
  if (action.empty() || action == "open") return DoorCommand::pulse;
  if (action == "hold") return DoorCommand::hold;
  if (action == "close") return DoorCommand::close;
  if (action == "arm") return DoorCommand::arm;
  if (action == "disarm") return DoorCommand::disarm;
  return std::nullopt;
}

// Refusals also go out as 200 OK; the caller tells them apart by "ok" in the body.
Reply json_text(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}

}  // namespace

// Runs in a fixed order: resolve the target, check action and door, store the row, send, then
// store the outcome. Whatever is refused before the insert leaves no row and sends nothing.
std::string door_open_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                           const web::FormFields& f, std::int64_t actor_id, const std::string& actor_name) {
  auto target = door_target(db_path, controllers, f);
  if (auto* refusal = std::get_if<std::string>(&target)) return web::json_ok_msg(false, *refusal);
  const DoorTarget& t = std::get<DoorTarget>(target);

  auto command = parse_action(web::form_text(f, "action"));
  std::string door;
  bool wg = false;
  // An empty optional does not equal pulse, so an unknown action takes the else branch and is
  // refused there before it is dereferenced.
  if (command == DoorCommand::pulse) {
    const std::string port = web::form_text(f, "port");
    // An empty port and "0" both mean the main door; any other text than "1" is refused rather
    // than taken as the default.
    if (port != "" && port != "0" && port != "1") return web::json_ok_msg(false, "門別無效；未開門");
    wg = port == "1";
    if (wg && t.h) return web::json_ok_msg(false, "H 系列目前只支援主門單次脈衝；未送出命令");
    door = wg ? "WG" : "主門";
  } else {
    if (!command) return web::json_ok_msg(false, "操作無效；未送出命令");
    door = std::string("主門・") + action_label(*command);
  }

  // The connection lives only inside the lambda, so it is closed before the exchange with the
  // controller begins.
  auto id = [&]() -> Result<std::int64_t> {
    core::Db db = TRY(core::open_database(db_path));
    return events::insert_door_command(db, t.key, t.device.node, door, actor_id, actor_name);
  }();
  // Without a stored row the command is not sent, so no door is operated without a record.
  if (!id)
    return web::json_ok_msg(false, command == DoorCommand::pulse ? "無法寫入開門紀錄；未送出命令"
                                                                 : "無法寫入操作紀錄；未送出命令");

  Outcome outcome = command == DoorCommand::pulse ? pulse(t, wg) : other_command(t, *command);
  // A row that cannot be updated stays "sending": the reply still tells what happened.
  if (auto db = core::open_database(db_path)) (void)events::set_door_command_state(*db, *id, outcome.state, outcome.detail);
  return outcome.body;
}

// Reads the live status and stores no command row. What it learns about the door also updates the
// recorded held state.
std::string door_status_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                             const web::FormFields& f) {
  auto target = door_target(db_path, controllers, f);
  if (auto* refusal = std::get_if<std::string>(&target)) return web::json_ok_msg(false, *refusal);
  const DoorTarget& t = std::get<DoorTarget>(target);
  auto lock = controller::device_lock(t.device.address);
  // A unique_lock, so that it can be released right after the read, before the state is noted and
  // the JSON is built.
  std::unique_lock guard(*lock);
  if (t.h) {
    auto status = controller::read_h_series_status(t.device.address, t.device.node);
    guard.unlock();
    if (!status) return web::json_ok_msg(false, status.error().message);
    // The H status has its own latch bit, so this read can record either value, held or not held.
    note_door_held_state(t.key, (*status & 0x40) != 0);
    return fmt::format(R"({{"ok":true,"status":{}}})", controller::h_status_json(*status));
  }
  auto status = controller::read_io_status(t.device.address, t.device.node);
  guard.unlock();
  if (!status) return web::json_ok_msg(false, status.error().message);
  // An open relay may be a pulse in progress: a status read proves only a locked door.
  if (status->main_relay) note_door_held_state(t.key, false);
  return fmt::format(R"({{"ok":true,"status":{}}})", controller::io_status_json(*status));
}

// The fields come from the request body. Without a session the command is recorded with actor 0
// and an empty name.
Reply handle_door_open(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::int64_t actor = call.session ? call.session->id : 0;
  const std::string name = call.session ? call.session->username : std::string();
  return json_text(door_open_json(call.db_path, route_controllers(call), f, actor, name));
}

// Takes its fields from the query string, unlike the open command, which reads the body.
Reply handle_door_status(web::RouteCall& call) {
  return json_text(door_status_json(call.db_path, route_controllers(call), web::parse_form_fields(call.request.query)));
}

}  // namespace vorn::devices
