// The live reads of the parameter and fingerprint pages. Nothing here writes to the database or a controller.
#include <fmt/format.h>

#include <functional>
#include <optional>
#include <set>

#include "controller/address.h"
#include "controller/devices.h"
#include "controller/model_detect.h"
#include "controller/no_answer.h"
#include "controller/user_read.h"
#include "controller/write_cmd.h"
#include "core/database.h"
#include "devices/param_forms.h"
#include "devices/params_routes.h"
#include "devices/params_snapshot.h"
#include "platform/thread.h"
#include "web/handler_helpers.h"
#include "web/reply.h"

namespace vorn::devices {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;
using Entry = std::function<std::string(const controller::DeviceAddressNode&, const std::string& escaped_key)>;

const char* boolean(bool v) { return v ? "true" : "false"; }


Reply json_text(std::string body) {
  return std::optional<web::HttpReply>(web::HttpReply{"200 OK", "application/json", std::move(body)});
}

// One worker per controller, all started before any is waited for, joined in list order. A controller in the
// offline set is answered without a worker; a worker that cannot be started gives its controller a failure entry,
// one that ends by an exception null.
std::string read_each(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& list,
                      const Entry& read, const Entry& offline) {
  const std::set<std::string> down = web::transport_error_devices(db_path);
  const std::size_t n = list.size();
  std::vector<std::optional<std::string>> entries(n);
  std::vector<std::optional<platform::Thread>> workers(n);
  for (std::size_t i = 0; i < n; ++i) {
    const controller::DeviceAddressNode& d = list[i];
    const std::string key = controller::format_device_key(d.address, d.node);
    const std::string escaped = web::json_escape(key);
    if (down.contains(key)) {
      entries[i] = offline(d, escaped);
      continue;
    }
    auto started = platform::spawn_thread(
        [&entries, &read, &d, escaped, i] {
          try {
            entries[i] = read(d, escaped);
          } catch (...) {
            entries[i].reset();  // the entry stays null; the others keep their places
          }
        },
        platform::ThreadOptions{platform::kThreadStackBytes, "params-read"});
    if (started) {
      workers[i] = std::move(*started);
    } else {
      entries[i] = fmt::format("{{\"device\":\"{}\",\"node\":{},\"ok\":false,\"msg\":\"{}\"}}", escaped, d.node,
                               web::json_escape("無法啟動讀取工作（系統資源不足），未讀取：" + started.error().message));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (workers[i]) workers[i]->join();
    if (i) out += ',';
    out += entries[i] ? *entries[i] : "null";
  }
  return out;
}

// "20YY-MM-DD" of the expiry bytes when month and day are both set, else empty.
std::string expiry_text(const std::array<std::uint8_t, 3>& e) {
  if (e[1] == 0 || e[2] == 0) return "";
  return fmt::format("20{:02}-{:02}-{:02}", e[0], e[1], e[2]);
}

constexpr std::string_view kModeNames[4] = {"不可通行", "讀卡即可", "讀卡或密碼", "讀卡加密碼"};

// After this many positions in a row that the controller did not answer, the rest are listed as not read, without
// asking: each silent position costs three full time-outs, so a controller that drops off halfway through 500
// positions would otherwise hold the request for over half an hour. Their rows say so ("not_read"), apart from
// the positions that were asked and failed.
constexpr int kSilentPositionsBeforeGivingUp = 3;

struct ControllerSide {
  std::string members;
  bool silent = false;  // the controller did not answer
};

// The controller's side of one user row, after the system's four members.
ControllerSide controller_side(const controller::DeviceAddressNode& d, bool h_series, std::int64_t user_no) {
  if (user_no < 0 || user_no > 0xFFFF) return {",\"ok\":false"};
  const auto position = static_cast<std::uint16_t>(user_no);
  if (h_series) {
    auto r = controller::read_h_series_users(d.address, d.node, position);
    if (!r) return {",\"ok\":false", controller::controller_did_not_answer(r.error())};
    return {fmt::format(",\"ok\":true,\"card\":\"{}\",\"pin\":null,\"has_pin\":{},\"mode\":\"{}\",\"zone\":{},\"alias\":null",
                        web::format_card_text(r->card), boolean(r->pin != 0), kModeNames[r->mode_flags & 3], r->zone)};
  }
  auto users = controller::read_device_users(d.address, d.node, position, 1);
  if (!users) return {",\"ok\":false", controller::controller_did_not_answer(users.error())};
  if (users->empty()) return {",\"ok\":false"};
  const controller::DeviceUserRecord& r = users->front();
  auto alias = controller::read_alias_text(d.address, d.node, position);
  return {fmt::format(
      ",\"ok\":true,\"card\":\"{}\",\"pin\":null,\"has_pin\":{},\"mode\":\"{}\",\"zone\":{},\"doors\":{},"
      "\"expire\":\"{}\",\"antipassback\":{},\"alias\":{}",
      web::format_card_text(r.card), boolean(r.pin != 0), kModeNames[r.flags >> 6], r.zone & 0x3F, r.doors,
      expiry_text(r.expiry), boolean((r.option & 0x80) != 0), alias ? web::json_quoted(*alias) : "null")};
}

}  // namespace

std::string params_read_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers) {
  if (controllers.empty()) return web::json_ok_msg(false, "未設定卡機");
  const std::string entries = read_each(
      db_path, controllers,
      [&db_path](const controller::DeviceAddressNode& d, const std::string&) {
        return params_snapshot_json(db_path, d.address, d.node);
      },
      [](const controller::DeviceAddressNode& d, const std::string& key) {
        return fmt::format("{{\"device\":\"{}\",\"node\":{},\"ok\":false,\"msg\":\"卡機離線，未讀取參數\"}}", key, d.node);
      });
  return "{\"ok\":true,\"controllers\":[" + entries + "]}";
}

std::string fingerprint_devices_json(const std::string& db_path,
                                     const std::vector<controller::DeviceAddressNode>& controllers) {
  const std::string entries = read_each(
      db_path, controllers,
      [](const controller::DeviceAddressNode& d, const std::string&) {
        return controller::fingerprint_device_json(d.address, d.node);
      },
      [](const controller::DeviceAddressNode&, const std::string& key) {
        return "{\"device\":\"" + key + "\",\"ctrl_type\":null,\"mode\":\"卡機離線，未讀取\",\"supported\":false}";
      });
  return "{\"ok\":true,\"devices\":[" + entries + "]}";
}

std::string params_users_json(const std::string& db_path, const std::vector<controller::DeviceAddressNode>& controllers,
                              const web::FormFields& f) {
  auto d = find_listed_device(controllers, web::form_text(f, "device"));
  if (!d) return web::json_ok_msg(false, "請選擇使用中的卡機");
  const bool h_series = controller::is_h_series_device(db_path, d->address, d->node);

  struct Row {
    std::int64_t user_no;
    std::string name, card, alias;
  };
  std::vector<Row> rows;
  auto read = [&]() -> Result<void> {
    core::Db db = TRY(core::open_database(db_path));
    auto stmt = TRY(db.prepare(
        "SELECT user_no,COALESCE(name,''),COALESCE(card_display,''),COALESCE(alias,'') FROM users "
        "ORDER BY user_no LIMIT 500"));
    while (TRY(stmt.step())) rows.push_back({stmt.int64(0), stmt.text(1), stmt.text(2), stmt.text(3)});
    return {};
  }();
  if (!read) return web::json_ok_msg(false, read.error().message);

  std::string users;
  int silent = 0;
  for (const Row& row : rows) {
    if (!users.empty()) users += ',';
    users += fmt::format("{{\"user_no\":{},\"name\":{},\"prog_card\":{},\"prog_alias\":{}", row.user_no,
                         web::json_quoted(row.name), web::json_quoted(row.card), web::json_quoted(row.alias));
    if (silent >= kSilentPositionsBeforeGivingUp) {
      users += ",\"ok\":false,\"not_read\":true}";
      continue;
    }
    ControllerSide side = controller_side(*d, h_series, row.user_no);
    silent = side.silent ? silent + 1 : 0;
    users += side.members + "}";
  }
  return fmt::format("{{\"ok\":true,\"model\":\"{}\",\"users\":[{}]}}", h_series ? "H" : "E", users);
}

const std::vector<controller::DeviceAddressNode>& route_controllers(const web::RouteCall& call) {
  static const std::vector<controller::DeviceAddressNode> kNone;
  return call.controllers ? *call.controllers : kNone;
}

Reply handle_params_read(web::RouteCall& call) { return json_text(params_read_json(call.db_path, route_controllers(call))); }

Reply handle_fingerprint_devices(web::RouteCall& call) {
  return json_text(fingerprint_devices_json(call.db_path, route_controllers(call)));
}

Reply handle_params_users(web::RouteCall& call) {
  return json_text(params_users_json(call.db_path, route_controllers(call), web::parse_form_fields(call.request.query)));
}

}  // namespace vorn::devices
