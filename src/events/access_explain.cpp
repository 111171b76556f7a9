/*
 * Sorts one stored access event into a case by checks that run from the most general to the most
 * specific, and the first that settles the matter returns. read_event supplies the event and its
 * person; explain_access_event then looks at the controller, the person, the access row, the mode,
 * the group's doors and last the upload state. Each check relies on the earlier ones having
 * passed, so their order decides the case. Answer collects the result and turns it into JSON,
 * which handle_access_why wraps in a reply.
 */
#include "events/access_explain.h"

#include "access/access_store.h"
#include "controller/device_addresses.h"
#include "core/parse.h"
#include "sync/plan.h"
#include "sync/sync_state.h"
#include "web/form.h"
#include "web/reply.h"

namespace vorn::events {

namespace {

// Only these two codes can lead to "fixed" or "mismatch".
constexpr std::int64_t kFuncCardInvalid = 3;
constexpr std::int64_t kFuncNoDoor = 5;

struct Person {
  std::uint32_t user_no = 0;
  std::string name;
};

// Builds the explanation object member by member, in the order the screen reads them.
struct Answer {
  std::string kind;
  std::string text;
  std::optional<Person> person;
  // Inserted into the JSON as it stands, so whoever fills it must quote the text values first.
  std::string action;  // the action object's members after "kind", or empty for none

  std::string json() const {
    std::string out = "{\"ok\":true,\"case\":" + web::json_quoted(kind) + ",\"text\":" + web::json_quoted(text);
    // Left out when the answer is reached before a users row was found.
    if (person)
      out += ",\"person\":{\"user_no\":" + std::to_string(person->user_no) +
             ",\"name\":" + web::json_quoted(person->name) + "}";
    if (!action.empty()) out += ",\"action\":{" + action + "}";
    return out + "}";
  }
};

std::string action_kind(std::string_view kind) { return "\"kind\":" + web::json_quoted(kind); }
// Shared by "not_applied" and "mismatch", so both carry the same members; door is the display
// name, device the key.
std::string apply_action(std::string_view device, std::string_view door, std::uint32_t user_no) {
  return action_kind("apply") + ",\"device\":" + web::json_quoted(device) +
         ",\"device_name\":" + web::json_quoted(door) + ",\"user_no\":" + std::to_string(user_no);
}

// A func of -1 stands for a stored NULL, and a person of 0 for nobody.
struct Event {
  std::int64_t func = -1;
  std::optional<std::string> device;
  std::uint32_t person = 0;
  std::string created_at;
};

Result<Event> read_event(core::Db& db, std::int64_t id) {
  // For a refused card the explanation is about who holds the card now, not who was recorded with the event.
  auto stmt = TRY(db.prepare(
      "SELECT COALESCE(e.func_code,-1),e.source_device,"
      "CASE WHEN e.func_code IN (0,3) THEN CASE WHEN e.card_tag IS NULL OR e.card_tag IN (0,4294967295) THEN 0 "
      "ELSE COALESCE((SELECT MIN(u.user_no) FROM users u WHERE u.card_tag=e.card_tag),0) END "
      "ELSE COALESCE(e.user_no,0) END,COALESCE(e.created_at,'') FROM access_events e WHERE e.id=?1"));
  TRY(stmt.bind_all(id));
  if (!TRY(stmt.step())) return fail("找不到這筆通行紀錄");
  Event e;
  e.func = stmt.int64(0);
  e.device = stmt.opt_text(1);
  const std::int64_t person = stmt.int64(2);
  // A number outside 32 bits becomes nobody instead of wrapping: 4294967297 would otherwise be
  // cast to 1 and explain another person's rights.
  e.person = person > 0 && person <= 0xFFFFFFFF ? static_cast<std::uint32_t>(person) : 0;
  e.created_at = stmt.text(3);
  return e;
}

}  // namespace

// At UTC+8 an event at 09:00:00 is compared as 01:00:00, so a write finished at 01:00:05 counts
// and one at exactly 01:00:00 does not. An empty local_time makes datetime() NULL, which matches
// no row, so the result is false.
Result<bool> verified_write_after(core::Db& db, std::uint32_t user_no, std::string_view device_key,
                                  std::string_view local_time) {
  // Event times are local and the evidence is UTC: SQLite's own 'utc' turns one into the other.
  auto found = TRY(db.query_int("SELECT 1 FROM device_upload_attempts WHERE user_no=?1 AND device_key=?2 AND "
                                "state='verified' AND COALESCE(finished_at,started_at)>datetime(?3,'utc') LIMIT 1",
                                user_no, device_key, local_time));
  return found.has_value();
}

Result<std::string> explain_access_event(core::Db& db, std::int64_t event_id) {
  const Event ev = TRY(read_event(db, event_id));
  Answer a;
  if (!ev.device) {
    a.kind = "other";
    a.text = "這筆紀錄沒有可辨識的卡機，無法判斷原因。";
    return a.json();
  }
  const std::string& device = *ev.device;
  const std::string door = controller::door_display_name(db, device);
  if (ev.person == 0) {
    a.kind = "unknown_card";
    a.text = "這張卡沒有登記給任何人員。";
    a.action = action_kind("new_person");
    return a.json();
  }

  // The LEFT JOINs keep a person who has no access row, who is then answered as "disabled" below
  // and not as missing from the system.
  auto stmt = TRY(db.prepare(
      "SELECT COALESCE(u.name,''),a.user_no IS NOT NULL,a.mode,a.group_id,COALESCE(g.name,''),g.builtin "
      "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no LEFT JOIN access_groups g ON g.id=a.group_id "
      "WHERE u.user_no=?1"));
  TRY(stmt.bind_all(ev.person));
  if (!TRY(stmt.step())) {
    a.kind = "unknown_card";
    a.text = "這筆紀錄的人員已不在系統裡。";
    a.action = action_kind("new_person");
    return a.json();
  }
  const Person person{ev.person, stmt.text(0)};
  a.person = person;
  // Tested before the mode, so that a missing row, mode or group is reported as not set up and not
  // as mode 0.
  const bool has_access = stmt.int64(1) != 0 && !stmt.is_null(2) && !stmt.is_null(3);
  const std::int64_t mode = stmt.int64(2);
  const std::int64_t group_id = stmt.int64(3);
  const std::string group_name = stmt.text(4);
  const bool builtin_all = stmt.opt_text(5) == std::optional<std::string>("all");
  const std::string person_action = action_kind("person") + ",\"user_no\":" + std::to_string(person.user_no);
  if (!has_access) {
    a.kind = "disabled";
    a.text = person.name + " 還沒設定通行狀態與門組。";
    a.action = person_action;
    return a.json();
  }
  if (mode == 0) {
    a.kind = "disabled";
    a.text = person.name + " 目前設為不可通行（或已離職）。";
    a.action = person_action;
    return a.json();
  }

  // The builtin "all" group opens the door without a look at access_group_devices. For another
  // group a row whose door_bits is 0 counts as no right.
  bool opens = builtin_all;
  if (!opens)
    opens = TRY(db.query_int("SELECT 1 FROM access_group_devices WHERE group_id=?1 AND device_key=?2 AND door_bits<>0",
                             group_id, device))
                .has_value();
  if (!opens) {
    // The join leaves out access rows whose person is gone; the person being explained is counted.
    const std::int64_t members =
        TRY(db.query_int("SELECT COUNT(*) FROM user_access a JOIN users u ON u.user_no=a.user_no WHERE a.group_id=?1",
                         group_id))
            .value_or(0);
    a.kind = "no_door";
    a.text = person.name + " 沒有這扇門的權限：門組「" + group_name + "」沒有包含「" + door + "」。";
    a.action = action_kind("add_group") + ",\"group_id\":" + std::to_string(group_id) +
               ",\"group_name\":" + web::json_quoted(group_name) + ",\"members\":" + std::to_string(members) +
               ",\"device\":" + web::json_quoted(device) + ",\"device_name\":" + web::json_quoted(door) +
               ",\"user_no\":" + std::to_string(person.user_no);
    return a.json();
  }

  const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
  // Not wrapped in TRY: a plan that fails to load becomes an "other" answer that still names the
  // person, not an error.
  auto plan = sync::load_person_apply_plan(db, controllers, person.user_no);
  if (!plan) {
    a.kind = "other";
    a.text = plan.error().message;
    return a.json();
  }
  const auto states = TRY(sync::person_device_upload_states(db, *plan));
  // Stays empty when the plan's states do not include this controller; the case then remains
  // "other".
  std::optional<sync::DeviceSyncStatus> state;
  for (const auto& [key, s] : states)
    if (key == device) state = s;

  // False for an empty state too, so the branches below must test state again before treating it
  // as synced.
  const bool unwritten = state && *state != sync::DeviceSyncStatus::synced;
  const std::string not_applied = person.name + " 有「" + door + "」的權限，但還沒套用到這台卡機。";
  a.kind = "other";
  if (ev.func == kFuncCardInvalid || ev.func == kFuncNoDoor) {
    if (unwritten) {
      a.kind = "not_applied";
      a.text = not_applied;
      a.action = apply_action(device, door, person.user_no);
    } else if (state) {
      // The state says synced, yet the card was refused. A verified write later than the event
      // explains that, as the refusal came before it; without one, the controller's data is taken
      // to differ.
      if (TRY(verified_write_after(db, person.user_no, device, ev.created_at))) {
        a.kind = "fixed";
        a.text = "刷卡之後已重新套用，" + person.name + " 目前可以進出「" + door + "」。";
      } else {
        a.kind = "mismatch";
        a.text = person.name + " 有「" + door + "」的權限，但卡機上的資料和本系統不一致，請套用到這台卡機。";
        a.action = apply_action(device, door, person.user_no);
      }
    }
  } else if (unwritten) {
    a.kind = "not_applied";
    a.text = not_applied;
    a.action = apply_action(device, door, person.user_no);
  }
  return a.json();
}

// Failures also go out as "200 OK", with the error message in the JSON body.
Result<std::optional<web::HttpReply>> handle_access_why(web::RouteCall& call) {
  const web::FormFields f = web::parse_form_fields(call.request.query);
  auto it = f.find("id");
  // A missing id is parsed as empty text, so the end iterator is not dereferenced.
  auto id = core::parse_int<std::int64_t>(it == f.end() ? std::string_view() : std::string_view(it->second));
  if (!id) return web::json_msg_reply("200 OK", false, "紀錄編號無效");
  auto text = explain_access_event(call.db, *id);
  if (!text) return web::json_msg_reply("200 OK", false, text.error().message);
  return web::HttpReply{"200 OK", "application/json", std::move(*text)};
}

}  // namespace vorn::events
