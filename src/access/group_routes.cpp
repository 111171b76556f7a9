/*
 * Builds the catalogue of groups, controllers and time zones, counts the people a rule touches,
 * and saves or deletes groups. The two POST handlers check the form against the controllers in use
 * or the built-in group before opening an immediate transaction, and do all their writes inside
 * it, so leaving early through an error keeps the stored group as it was. The doors of the
 * built-in group are computed on each read, while other groups take theirs from
 * access_group_devices. Failures in the handlers become a 200 reply with ok false instead of an
 * error result.
 */
#include "access/group_routes.h"

#include <algorithm>
#include <map>
#include <vector>

#include "access/access_store.h"
#include "controller/address.h"
#include "controller/capacity.h"
#include "controller/device_addresses.h"
#include "core/parse.h"
#include "core/text.h"
#include "web/form.h"
#include "web/handler_helpers.h"
#include "web/reply.h"
#include "web/route_controllers.h"

namespace vorn::access {

namespace {

using Reply = Result<std::optional<web::HttpReply>>;

std::optional<web::HttpReply> json_text(std::string body) {
  return web::HttpReply{"200 OK", "application/json", std::move(body)};
}
std::optional<web::HttpReply> answer(bool ok, std::string_view msg) { return web::json_msg_reply("200 OK", ok, msg); }

// Produces keys in the same format that devices_json sends out, so a submitted key can be compared
// as plain text.
std::vector<std::string> active_keys(const std::vector<controller::DeviceAddressNode>& controllers) {
  std::vector<std::string> keys;
  for (const controller::DeviceAddressNode& d : controllers) keys.push_back(controller::format_device_key(d.address, d.node));
  return keys;
}

// Collects member counts and doors into maps first, then walks the groups once and joins them by
// id. Any failed read fails the whole list, unlike the device and time-zone lists, which fall back
// to defaults or an empty array.
Result<std::string> groups_json(core::Db& db) {
  std::map<std::int64_t, std::int64_t> members;
  {
    // The join leaves out access rows whose user no longer exists. Groups without members give no
    // row here and get 0 from the map lookup below.
    auto s = TRY(db.prepare(
        "SELECT a.group_id,COUNT(*) FROM user_access a JOIN users u ON u.user_no=a.user_no GROUP BY a.group_id"));
    while (TRY(s.step())) members[s.int64(0)] = s.int64(1);
  }
  std::map<std::int64_t, std::vector<std::pair<std::string, std::int64_t>>> doors;
  {
    auto s = TRY(db.prepare("SELECT group_id,device_key,door_bits FROM access_group_devices ORDER BY group_id,device_key"));
    while (TRY(s.step())) doors[s.int64(0)].emplace_back(s.text(1), s.int64(2));
  }
  std::vector<std::pair<std::string, std::int64_t>> every_door;
  {
    // The built-in group takes every controller that is not retired with all 16 door bits set
    // (65535), so a newly configured controller belongs to it without any row being written.
    auto s = TRY(db.prepare("SELECT device_key FROM configured_devices WHERE retired_at IS NULL ORDER BY device_key"));
    while (TRY(s.step())) every_door.emplace_back(s.text(0), 65535);
  }
  // The built-in group sorts first, the others by id.
  auto s = TRY(db.prepare(
      "SELECT id,name,builtin FROM access_groups ORDER BY CASE WHEN builtin='all' THEN 0 ELSE 1 END,id"));
  std::string out;
  while (TRY(s.step())) {
    const std::int64_t id = s.int64(0);
    const bool builtin = s.text(2) == "all";
    // For a group with no stored doors the lookup inserts an empty list, which gives empty devices
    // and door_bits.
    const auto& rows = builtin ? every_door : doors[id];
    std::string keys, bits;
    for (const auto& [key, mask] : rows) {
      // Both strings grow in step, so one emptiness test serves both commas. A key K with mask 3
      // adds "K" to devices and "K":3 to door_bits.
      if (!keys.empty()) keys += ',', bits += ',';
      keys += web::json_quoted(key);
      bits += web::json_quoted(key) + ":" + std::to_string(mask);
    }
    if (!out.empty()) out += ',';
    out += "{\"id\":" + std::to_string(id) + ",\"name\":" + web::json_quoted(s.text(1)) +
           ",\"builtin\":" + (builtin ? "\"all\"" : "\"\"") + ",\"members\":" + std::to_string(members[id]) +
           ",\"devices\":[" + keys + "],\"door_bits\":{" + bits + "}}";
  }
  return "[" + out + "]";
}

// The controller list decides which entries appear and in what order; configured_devices only
// supplies their details. A controller without a usable row is still listed, with its node number
// as name and model E.
std::string devices_json(core::Db& db, const std::vector<controller::DeviceAddressNode>& controllers) {
  struct Row {
    std::string name, area, model, door_name, direction;
    bool power_saver = false;
  };
  std::map<std::string, Row, std::less<>> rows;
  // If the statement cannot be prepared the map stays empty and all controllers get the defaults;
  // a failure while stepping keeps the rows read so far.
  if (auto s = db.prepare("SELECT device_key,name,area,model,power_saver,door_name,direction FROM configured_devices")) {
    for (auto step = s->step(); step && *step; step = s->step()) {
      bool readable = true;
      for (int c = 1; c <= 6; ++c) readable = readable && !s->is_null(c);
      if (!readable) continue;  // listed with the defaults below
      // Row puts power_saver last although it is column 4 of the query, so the column numbers here
      // do not run in order. Changing the SELECT means changing these indexes and the null check
      // above.
      rows[s->text(0)] = Row{s->text(1), s->text(2), s->text(3), s->text(5), s->text(6), s->int64(4) != 0};
    }
  }
  std::string out;
  for (const controller::DeviceAddressNode& d : controllers) {
    const std::string key = controller::format_device_key(d.address, d.node);
    auto it = rows.find(key);
    const Row row = it != rows.end() ? it->second
                                     : Row{"站號 " + std::to_string(d.node), "", "E", "", "single", false};
    if (!out.empty()) out += ',';
    // power_saver is reported as true only for model H, even if the stored flag is set for another
    // model.
    out += "{\"key\":" + web::json_quoted(key) + ",\"node\":" + std::to_string(d.node) +
           ",\"name\":" + web::json_quoted(row.name) + ",\"address\":" + web::json_quoted(d.address) +
           ",\"area\":" + web::json_quoted(row.area) + ",\"model\":" + web::json_quoted(row.model) +
           ",\"power_saver\":" + (row.power_saver && row.model == "H" ? "true" : "false") +
           ",\"door_name\":" + web::json_quoted(row.door_name) + ",\"direction\":" + web::json_quoted(row.direction) +
           "}";
  }
  return "[" + out + "]";
}

// The time zones with their retired mark; empty when they cannot be read.
std::string timezones_json(core::Db& db) {
  auto s = db.prepare(
      "SELECT z.idx,z.name,EXISTS(SELECT 1 FROM timezone_retired r WHERE r.idx=z.idx) FROM time_zones z ORDER BY z.idx");
  if (!s) return "[]";
  std::string out;
  for (;;) {
    auto step = s->step();
    // A failure halfway discards the rows already collected, so a partial list is never returned.
    if (!step) return "[]";
    if (!*step) break;
    if (!out.empty()) out += ',';
    out += "{\"idx\":" + std::to_string(s->int64(0)) + ",\"name\":" + web::json_quoted(s->text(1)) +
           ",\"retired\":" + (s->int64(2) != 0 ? "true" : "false") + "}";
  }
  return "[" + out + "]";
}

}  // namespace

// Only the controller list and the groups can refuse the page; the device details and time zones
// degrade inside their own helpers.
Reply handle_access_page(web::RouteCall& call) {
  auto controllers = web::call_controllers(call);
  if (!controllers) return answer(false, controllers.error().message);
  auto groups = groups_json(call.db);
  if (!groups) return answer(false, groups.error().message);
  return json_text("{\"ok\":true,\"groups\":" + *groups + ",\"devices\":" + devices_json(call.db, *controllers) +
                   ",\"user_capacity\":" + std::to_string(controller::user_capacity(call.db)) +
                   ",\"timezones\":" + timezones_json(call.db) + "}");
}

Reply handle_access_rule_impact(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  const std::string kind = web::form_text(f, "kind");
  // Ends in "AND " because each kind appends its own condition. People count only with a mode
  // above 0 and an active or leave_pending status.
  constexpr std::string_view kCounted =
      "SELECT COUNT(*) FROM users u JOIN user_access a ON a.user_no=u.user_no WHERE a.mode>0 "
      "AND u.employment_status IN ('active','leave_pending') AND ";
  Result<std::optional<std::int64_t>> people = std::optional<std::int64_t>();
  if (kind == "timezone") {
    // Missing, malformed or too large numbers all fall to 0 and are refused by the range check:
    // "300" does not fit in eight bits, and "64" parses but is above 63.
    const std::uint8_t idx = core::parse_int<std::uint8_t>(web::form_text(f, "idx")).value_or(0);
    if (idx < 1 || idx > 63) return answer(false, "時段索引須為 1~63");
    people = call.db.query_int(std::string(kCounted) + "a.zone=?1", idx);
  } else if (kind == "holiday") {
    // Counts people whose zone has holiday_pass set, whichever zone it is; idx is not read for
    // this kind.
    people = call.db.query_int(std::string(kCounted) +
                               "a.zone IN (SELECT idx FROM time_zones WHERE holiday_pass<>0)");
  } else {
    return answer(false, "規則類型無效");
  }
  if (!people) return answer(false, people.error().message);
  auto controllers = web::call_controllers(call);
  if (!controllers) return answer(false, controllers.error().message);
  // The devices figure is the number of all controllers in use, not of those where the counted
  // people have doors.
  return json_text("{\"ok\":true,\"people\":" + std::to_string(people->value_or(0)) +
                   ",\"devices\":" + std::to_string(controllers->size()) + "}");
}

// Everything in the form is checked before the transaction starts. With an id the group is renamed
// and its doors replaced; without one a new group is inserted, and the reply carries the id either
// way.
Reply handle_access_group_save(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::string name(core::trim(web::form_text(f, "name")));
  if (name.empty() || core::utf8_char_count(name) > kMaxGroupNameChars)
    return answer(false, "請填寫門組名稱（最多 60 字）");
  std::optional<std::int64_t> id;
  // Held in a named string because the trimmed text below is a view into it.
  const std::string id_field = web::form_text(f, "id");
  if (const std::string_view text = core::trim(id_field); !text.empty()) {
    auto parsed = core::parse_int<std::int64_t>(text);
    if (!parsed || *parsed < 1) return answer(false, "門組編號無效");
    id = *parsed;
  }
  auto controllers = web::call_controllers(call);
  if (!controllers) return answer(false, controllers.error().message);
  const std::vector<std::string> known = active_keys(*controllers);
  std::vector<std::string> keys;
  const std::string devices_field = web::form_text(f, "devices");
  for (std::string_view piece : core::split(devices_field, ',')) {
    if (piece.empty()) continue;
    // One unknown key refuses the whole request, so a group cannot gain doors on a controller that
    // is not in use.
    if (std::find(known.begin(), known.end(), piece) == known.end())
      return answer(false, "選取的卡機不在目前設定內");
    keys.emplace_back(piece);
  }
  // Sorting brings repeats together for unique to drop: "B,A,B" becomes A,B. This must finish
  // before the masks are built, since masks[i] belongs to keys[i].
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::uint16_t> masks;
  for (const std::string& key : keys) {
    auto it = f.find("doors:" + key);
    // A controller ticked without a door field gets all 16 doors.
    if (it == f.end()) {
      masks.push_back(65535);
      continue;
    }
    // Accepts 1 to 65535, one bit per door; 5 sets bits 0 and 2. Zero is refused because a ticked
    // controller with no door would grant nothing.
    auto mask = core::parse_int<std::uint16_t>(it->second);
    if (!mask || *mask == 0) return answer(false, "請為每台已勾選卡機選擇至少一扇門（1~16）");
    masks.push_back(*mask);
  }
  if (id) {
    // A failed lookup does not stop the save here; the UPDATE below still requires an empty
    // builtin, so the built-in group cannot be renamed or lose its rows.
    auto builtin = builtin_all_group_id(call.db);
    if (builtin && *builtin == *id) return answer(false, kBuiltinGroupText);
  }
  // Read, then write: an immediate transaction, so that another writer cannot slip in between.
  auto saved = [&]() -> Result<std::int64_t> {
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    std::int64_t group = 0;
    if (id) {
      // Zero changed rows means the id is gone or built in. Returning here leaves before the door
      // rows are deleted.
      if (TRY(call.db.run("UPDATE access_groups SET name=?1 WHERE id=?2 AND builtin=''", name, *id)) != 1)
        return fail(std::string(kGroupGoneText));
      group = *id;
    } else {
      TRY(call.db.run("INSERT INTO access_groups(name) VALUES(?1)", name));
      group = call.db.last_insert_rowid();
    }
    // The submitted list replaces the old one entirely; an empty list leaves the group without
    // doors.
    TRY(call.db.run("DELETE FROM access_group_devices WHERE group_id=?1", group));
    for (std::size_t i = 0; i < keys.size(); ++i)
      TRY(call.db.run("INSERT INTO access_group_devices(group_id,device_key,door_bits) VALUES(?1,?2,?3)", group,
                      keys[i], static_cast<std::int64_t>(masks[i])));
    TRY(tx.commit());
    return group;
  }();
  if (!saved) return answer(false, saved.error().message);
  return json_text("{\"ok\":true,\"id\":" + std::to_string(*saved) +
                   ",\"msg\":\"門組已儲存在電腦；到「同步卡機」才會寫到卡機\"}");
}

// Moves the members to the built-in group, then removes the group with its door and legacy mapping
// rows. The reply lists the moved user numbers.
Reply handle_access_group_delete(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.body_text);
  const std::optional<std::int64_t> id = web::form_exact_i64(f, "id");
  if (!id) return answer(false, "門組編號無效");
  auto builtin = builtin_all_group_id(call.db);
  // Unlike in saving, a failed lookup ends the request, because the built-in id is where the
  // members go.
  if (!builtin) return answer(false, builtin.error().message);
  if (*builtin == *id) return answer(false, kBuiltinGroupText);
  auto moved = [&]() -> Result<std::vector<std::int64_t>> {
    auto tx = TRY(core::Transaction::begin(call.db, core::Transaction::Kind::immediate));
    std::vector<std::int64_t> users;
    {
      // The members have to be read before the update; afterwards they could not be told apart
      // from those already in the built-in group.
      auto s = TRY(call.db.prepare("SELECT user_no FROM user_access WHERE group_id=?1 ORDER BY user_no"));
      TRY(s.bind_all(*id));
      while (TRY(s.step())) users.push_back(s.int64(0));
    }
    TRY(call.db.run("UPDATE user_access SET group_id=?1 WHERE group_id=?2", *builtin, *id));
    TRY(call.db.run("DELETE FROM access_group_devices WHERE group_id=?1", *id));
    TRY(call.db.run("DELETE FROM legacy_access_group_map WHERE group_id=?1", *id));
    // Checked last: if no such group exists, the error skips the commit and the earlier statements
    // are undone with it.
    if (TRY(call.db.run("DELETE FROM access_groups WHERE id=?1 AND builtin=''", *id)) != 1)
      return fail("找不到這個門組，可能已經刪除");
    TRY(tx.commit());
    return users;
  }();
  if (!moved) return answer(false, moved.error().message);
  const std::string count = std::to_string(moved->size());
  // The audit entry is written only after the commit, so a refused or failed delete leaves none
  // from here.
  web::audit_call(call, "group_delete", "門組 #" + std::to_string(*id), count + " 位改回全部門");
  std::string users;
  for (std::int64_t u : *moved) {
    if (!users.empty()) users += ',';
    users += std::to_string(u);
  }
  const std::string msg =
      moved->empty() ? "門組已刪除" : "門組已刪除，" + count + " 位改成全部門（ALL）；到「同步卡機」才會寫到卡機";
  return json_text("{\"ok\":true,\"users\":[" + users + "],\"msg\":" + web::json_quoted(msg) + "}");
}

}  // namespace vorn::access
