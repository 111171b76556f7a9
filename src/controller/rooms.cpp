/*
 * Produces the JSON view of the rooms with power saver units and saves changes to their names and
 * order. The view joins each unit with its latest event and link records, sorts the rows by the
 * layout stored in the rooms_layout setting, then counts them. A save runs in one transaction over
 * the device rows and that setting, raises the change number after the commit and answers with a
 * fresh view. Layout text is read by one set of shape readers, leniently from storage and strictly
 * from a request.
 */
#include "controller/rooms.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "controller/change_seq.h"
#include "core/natural_compare.h"
#include "core/settings.h"
#include "core/text.h"

namespace vorn::controller {

namespace {
using nlohmann::json;

// The display order: floors holds floor names, rooms holds device keys, and the place in each list
// is the rank.
struct RoomsLayout {
  std::vector<std::string> floors;
  std::vector<std::string> rooms;
};

// A list member of a layout document: missing is empty, anything but an array of strings is unreadable.
bool read_string_list(const json* value, std::vector<std::string>& out) {
  // A null pointer means the member is absent. A JSON null is a value that is no array, so it
  // fails. On failure out may already hold some items, which the callers throw away.
  if (!value) return true;
  if (!value->is_array()) return false;
  for (const json& item : *value) {
    if (!item.is_string()) return false;
    out.push_back(item.get<std::string>());
  }
  return true;
}

// The two lenient shapes of a layout: an object with floors and rooms, or an array [floors, rooms].
template <typename ReadFloors, typename ReadRooms>
bool read_layout_shape(const json& doc, ReadFloors read_floors, ReadRooms read_rooms) {
  if (doc.is_object()) {
    auto f = doc.find("floors");
    auto r = doc.find("rooms");
    return read_floors(f == doc.end() ? nullptr : &*f) && read_rooms(r == doc.end() ? nullptr : &*r);
  }
  // An empty array is a valid layout with both lists empty.
  if (doc.is_array() && doc.size() <= 2)
    return read_floors(doc.size() > 0 ? &doc[0] : nullptr) && read_rooms(doc.size() > 1 ? &doc[1] : nullptr);
  return false;
}

RoomsLayout parse_stored_layout(const std::optional<std::string>& text) {
  RoomsLayout layout;
  if (!text) return layout;
  json doc = json::parse(*text, nullptr, false);
  // Parsing is told not to throw, so broken text arrives as a discarded value. Here and below a
  // new empty layout is returned, as the local one may be half filled; the view then falls back to
  // natural order.
  if (doc.is_discarded()) return {};
  if (!read_layout_shape(
          doc, [&](const json* v) { return read_string_list(v, layout.floors); },
          [&](const json* v) { return read_string_list(v, layout.rooms); }))
    return {};
  return layout;
}

struct RoomCustomItem {
  std::string key;
  std::optional<std::string> floor;  // none: unchanged
  std::optional<std::string> room;
};

// The same outer shape as a stored layout, but each room is an item that can also carry new texts
// for its unit.
struct RoomCustomPayload {
  std::vector<std::string> floors;
  std::vector<RoomCustomItem> rooms;
};

// A floor or room value of an item: missing or null leaves it unchanged, a string sets it.
bool read_optional_text(const json* value, std::optional<std::string>& out) {
  // Null and an empty string differ: null keeps the stored value, while "" is kept as a value and
  // clears it.
  if (!value || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

bool read_custom_item(const json& item, RoomCustomItem& out) {
  if (item.is_object()) {
    auto k = item.find("key");
    if (k == item.end() || !k->is_string()) return false;
    out.key = k->get<std::string>();
    auto f = item.find("floor");
    auto r = item.find("room");
    return read_optional_text(f == item.end() ? nullptr : &*f, out.floor) &&
           read_optional_text(r == item.end() ? nullptr : &*r, out.room);
  }
  // The array form is [key, floor, room] with the tail optional: ["k", null, "101"] sets the room
  // and leaves the floor alone.
  if (item.is_array() && !item.empty() && item.size() <= 3) {
    if (!item[0].is_string()) return false;
    out.key = item[0].get<std::string>();
    return read_optional_text(item.size() > 1 ? &item[1] : nullptr, out.floor) &&
           read_optional_text(item.size() > 2 ? &item[2] : nullptr, out.room);
  }
  return false;
}

// One unreadable item makes the whole payload unreadable, so a save never applies a part of a
// malformed list.
std::optional<RoomCustomPayload> parse_payload(std::string_view text) {
  RoomCustomPayload payload;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  auto read_rooms = [&](const json* v) {
    if (!v) return true;
    if (!v->is_array()) return false;
    for (const json& item : *v) {
      RoomCustomItem parsed;
      if (!read_custom_item(item, parsed)) return false;
      payload.rooms.push_back(std::move(parsed));
    }
    return true;
  };
  if (!read_layout_shape(doc, [&](const json* v) { return read_string_list(v, payload.floors); }, read_rooms))
    return std::nullopt;
  return payload;
}

// Counts code points and not bytes, so the limit of 60 treats Chinese and Latin names alike: "三樓"
// counts as 2, not as its 6 UTF-8 bytes.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0, pos = 0;
  while (pos < text.size()) {
    core::next_code_point(text, pos);
    ++n;
  }
  return n;
}

Result<std::string> normalize_floor(std::string_view text) {
  std::string_view t = core::trim_unicode_space(text);
  if (char_count(t) > 60) return fail("樓層名稱最多 60 字");
  // The view shows kNoFloor for a unit with an empty area. Turning it back into an empty text lets
  // a client return what it was shown without storing the label as a real floor.
  if (t == kNoFloor) return std::string();
  return std::string(t);
}

Result<std::string> normalize_room(std::string_view text) {
  std::string_view t = core::trim_unicode_space(text);
  if (char_count(t) > 60) return fail("房號最多 60 字");
  return std::string(t);
}

std::string trimmed(std::string_view text) { return std::string(core::trim_unicode_space(text)); }

// One source's last result and its time; either may be missing, and then it cannot prove a link.
struct Health {
  std::optional<std::string> state;
  std::optional<std::string> checked_at;
};

// The link of one unit: unknown unless collection is fresh and the unit is not held; then the fresher of the
// probe and the transport record decides.
std::string link_state(bool collection_fresh, bool held, const Health& transport, const Health& probe,
                       const std::string& limit) {
  // Times are compared as text here, which follows time order only while they share the form that
  // SQLite's datetime() gives.
  if (!collection_fresh || held) return "unknown";
  const bool probe_fresh = probe.checked_at && *probe.checked_at >= limit;
  // On equal times the probe wins. With a limit of 10:00, a probe at 10:03 and a transport record
  // at 10:04, the transport record decides.
  const bool use_probe = probe_fresh && (!transport.checked_at || *transport.checked_at <= *probe.checked_at);
  const Health& chosen = use_probe ? probe : transport;
  // The transport record has not been tested against the limit yet, so the chosen one is tested
  // here whichever it is.
  if (!chosen.checked_at || *chosen.checked_at < limit || !chosen.state) return "unknown";
  if (*chosen.state == "response") return "online";
  if (*chosen.state == "transport_error") return "offline";
  return "unknown";
}

// "HH:MM" of a "YYYY-MM-DD HH:MM..." or "YYYY-MM-DDTHH:MM..." text, else empty.
std::string since_text(std::string_view event_time) {
  std::string_view t = core::trim_unicode_space(event_time);
  if (t.size() < 16 || (t[10] != 'T' && t[10] != ' ')) return "";
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // Both ends of the cut must fall on character borders, or the result could hold broken UTF-8,
  // which the JSON library refuses to dump by default. The digits themselves are not checked.
  if (continuation(t[11]) || (t.size() > 16 && continuation(t[16]))) return "";
  return std::string(t.substr(11, 5));
}

struct RoomEntry {
  json value;
  std::string floor;
  std::string room;
  std::string key;
  // Sort keys by the stored layout: (0, its place) for a listed floor, (1, 0) for another, (2, 0) for none; the
  // room's place in the layout, if listed.
  std::pair<int, std::size_t> floor_rank;
  std::optional<std::size_t> room_position;
};

// Position of a text in a list by its first occurrence.
std::optional<std::size_t> position_in(const std::vector<std::string>& list, const std::string& text) {
  auto it = std::find(list.begin(), list.end(), text);
  if (it == list.end()) return std::nullopt;
  return static_cast<std::size_t>(it - list.begin());
}

// Columns are read by number, 0 to 16, in rooms_view_json, so any change to the list must be
// matched there. The inner MAX(x.id) picks a unit's latest event of func_code 49 instead of
// joining its whole history, and the left joins keep units that have no event, health record or
// hold.
constexpr const char* kUnitsSql = R"(
SELECT d.device_key, d.name, d.door_name, d.area, d.node,
       e.event_name, e.event_time, e.user_no,
       CASE WHEN e.user_no > 0 THEN u.name END, e.name_snapshot,
       h.state, h.checked_at, h.last_response_at,
       p.state, p.checked_at,
       q.reason,
       (SELECT MAX(r.last_seen) FROM event_receipts r WHERE r.source_device = d.device_key)
FROM configured_devices d
LEFT JOIN access_events e
  ON e.id = (SELECT MAX(x.id) FROM access_events x WHERE x.source_device = d.device_key AND x.func_code = 49)
LEFT JOIN users u ON u.user_no = e.user_no
LEFT JOIN event_transport_health h ON h.source_device = d.device_key
LEFT JOIN device_probe_health p ON p.device_key = d.device_key
LEFT JOIN queue_holds q ON q.device = d.device_key
WHERE d.retired_at IS NULL AND d.power_saver = 1 AND d.model = 'H')";

json opt_json(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }
}  // namespace

bool has_power_saver_units(core::Db& db) {
  // A failed query counts as having no units.
  auto r = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM configured_devices WHERE retired_at IS NULL AND power_saver=1 AND model='H')");
  return r && r->value_or(0) != 0;
}

Result<json> rooms_view_json(core::Db& db) {
  // Taken before any data is read: a change during the reads then leaves the view with the older
  // number, never old rows under the new number.
  const std::uint64_t seq = change_seq();
  RoomsLayout layout;
  // A setting that cannot be read leaves the layout empty and does not fail the view.
  if (auto stored = core::get_setting(db, "rooms_layout")) layout = parse_stored_layout(*stored);

  const std::string limit = TRY(db.query_text("SELECT datetime('now','-5 minutes')")).value_or("");
  auto newest = TRY(db.query_text(
      "SELECT MAX(h.checked_at) FROM event_transport_health h JOIN configured_devices d "
      "ON d.device_key=h.source_device WHERE d.retired_at IS NULL"));
  // The newest transport record of any device in service, whatever its model, tells whether
  // collection is running. If it is older than five minutes or absent, every unit shows "unknown",
  // so a stopped collector does not make all rooms look offline.
  const bool collection_fresh = newest && *newest >= limit;

  std::vector<RoomEntry> entries;
  auto stmt = TRY(db.prepare(kUnitsSql));
  while (TRY(stmt.step())) {
    const std::int64_t node = stmt.int64(4);
    // One bad row fails the whole view, so no unit is silently left out or shown with a wrong
    // station.
    if (stmt.is_null(4) || node < 0 || node > 255) return fail("節電器的站號無法讀取", SQLITE_MISMATCH);
    // The type is asked before the value is read, because SQLite leaves it undefined after a
    // conversion. Without the test a text that is no number would be read as user 0.
    const int user_type = sqlite3_column_type(stmt.raw(), 7);
    if (user_type != SQLITE_NULL && user_type != SQLITE_INTEGER)
      return fail("節電器事件的用戶編號無法讀取", SQLITE_MISMATCH);

    RoomEntry entry;
    entry.key = stmt.text(0);
    const std::string name = stmt.text(1);
    const std::string door_name = stmt.text(2);
    entry.floor = trimmed(stmt.text(3));
    if (entry.floor.empty()) entry.floor = kNoFloor;
    entry.room = trimmed(door_name);
    // A unit without a door name shows under its device name.
    if (entry.room.empty()) entry.room = trimmed(name);

    const std::optional<std::string> event_name = stmt.opt_text(5);
    const std::optional<std::string> event_time = stmt.opt_text(6);
    const std::int64_t user_no = stmt.is_null(7) ? 0 : stmt.int64(7);
    std::string state = "none";
    // Only these two exact names give a state; a missing event or another name leaves "none",
    // which also blanks event_at and since below.
    if (event_name == "節電器｜啟動") state = "occupied";
    else if (event_name == "節電器｜關閉") state = "vacant";
    std::string person;
    if (state == "occupied") {
      // The user's present name comes first; the name recorded with the event serves when that
      // user is gone or unnamed.
      person = trimmed(stmt.text(8));
      if (person.empty()) person = trimmed(stmt.text(9));
    }

    const Health transport{stmt.opt_text(10), stmt.opt_text(11)};
    const std::optional<std::string> last_response = stmt.opt_text(12);
    const Health probe{stmt.opt_text(13), stmt.opt_text(14)};
    const bool held = !stmt.is_null(15);
    const std::optional<std::string> last_receipt = stmt.opt_text(16);
    std::optional<std::string> last_received = last_response;
    // The later of the last response and the last event receipt, either of which may be missing.
    if (last_receipt && (!last_received || *last_receipt > *last_received)) last_received = last_receipt;
    const std::string link = link_state(collection_fresh, held, transport, probe, limit);

    json& v = entry.value;
    v["door_name"] = door_name;
    v["event_at"] = state == "none" ? json(nullptr) : opt_json(event_time);
    v["floor"] = entry.floor;
    v["key"] = entry.key;
    v["last_received_at"] = opt_json(last_received);
    v["link"] = link;
    v["name"] = name;
    v["node"] = node;
    v["offline"] = link == "offline";
    v["online"] = link == "online";
    v["person"] = person;
    v["room"] = entry.room;
    v["since"] = state != "none" && event_time ? since_text(*event_time) : std::string();
    v["state"] = state;
    v["user_no"] = state == "occupied" && user_no > 0 ? json(user_no) : json(nullptr);
    entries.push_back(std::move(entry));
  }

  for (RoomEntry& e : entries) {
    // With the floors 3F, 1F in the layout, 3F ranks (0,0), 1F (0,1), an unlisted 2F (1,0) and no
    // floor (2,0). The list is searched first, so kNoFloor can be given a place of its own among
    // the floors.
    if (auto at = position_in(layout.floors, e.floor)) e.floor_rank = {0, *at};
    else e.floor_rank = {e.floor == kNoFloor ? 2 : 1, 0};
    e.room_position = position_in(layout.rooms, e.key);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const RoomEntry& a, const RoomEntry& b) {
    if (a.floor_rank != b.floor_rank) return a.floor_rank < b.floor_rank;
    // Unlisted floors all share the rank (1,0), so their names must separate them or their rooms
    // would mix. An equal rank in the other groups already means the same floor.
    if (a.floor_rank.first == 1) {
      if (int c = core::natural_compare(a.floor, b.floor); c != 0) return c < 0;
    }
    const auto& ra = a.room_position;
    const auto& rb = b.room_position;
    // Within a floor, rooms placed by the layout come before the rest; the rest go by natural room
    // order, with the device key settling equal names.
    if (ra || rb) {
      if (ra && rb) return *ra < *rb;
      return ra.has_value();
    }
    if (int c = core::natural_compare(a.room, b.room); c != 0) return c < 0;
    return a.key < b.key;
  });

  json rooms = json::array();
  std::int64_t none = 0, occupied = 0, vacant = 0, offline = 0;
  for (RoomEntry& e : entries) {
    // This reference points into e.value, so the counting must be done before the value is moved
    // out below.
    const std::string& state = e.value["state"].get_ref<const std::string&>();
    // Each comparison adds 0 or 1. The three states sum to the total, while offline is counted
    // beside them and overlaps with any state.
    none += state == "none";
    occupied += state == "occupied";
    vacant += state == "vacant";
    offline += e.value["offline"].get<bool>();
    rooms.push_back(std::move(e.value));
  }
  json view;
  // The total is taken from rooms here, before the array is moved into the view.
  view["counts"] = {{"none", none},
                    {"occupied", occupied},
                    {"offline", offline},
                    {"total", static_cast<std::int64_t>(rooms.size())},
                    {"vacant", vacant}};
  // The stored list as it is, so floors without a unit appear and unlisted floors of units do not.
  view["floors"] = layout.floors;
  view["ok"] = true;
  view["rooms"] = std::move(rooms);
  view["seq"] = seq;
  return view;
}

Result<json> handle_rooms_save(core::Db& db, const std::optional<std::string>& key,
                               const std::optional<std::string>& floor, const std::optional<std::string>& room,
                               const std::optional<std::string>& layout) {
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // change the unit between the existence check and the updates. The commit is reached only when
  // every step has succeeded.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // With a blank key this part is skipped and floor and room are ignored.
  if (key && !core::trim_unicode_space(*key).empty()) {
    const std::string unit = trimmed(*key);
    auto exists = TRY(db.query_int(
        "SELECT EXISTS(SELECT 1 FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL "
        "AND power_saver=1 AND model='H')",
        unit));
    if (exists.value_or(0) == 0) return fail("找不到這台節電器");
    if (floor) TRY(db.run("UPDATE configured_devices SET area=?1 WHERE device_key=?2", TRY(normalize_floor(*floor)),
                          unit));
    if (room) TRY(db.run("UPDATE configured_devices SET door_name=?1 WHERE device_key=?2",
                         TRY(normalize_room(*room)), unit));
  }
  // A blank text keeps the stored layout, while "[]" replaces it with an empty one.
  if (layout && !core::trim_unicode_space(*layout).empty()) {
    auto payload = parse_payload(*layout);
    if (!payload) return fail("房間排列格式不正確");
    RoomsLayout next;
    for (const std::string& f : payload->floors) {
      std::string name = trimmed(f);
      if (name.empty()) continue;
      if (char_count(name) > 60) return fail("樓層名稱最多 60 字");
      // Only the first mention of a floor counts. kNoFloor is kept as a name here, unlike in
      // normalize_floor, since the sort looks it up in this list.
      if (!position_in(next.floors, name)) next.floors.push_back(std::move(name));
    }
    for (const RoomCustomItem& item : payload->rooms) {
      std::string unit = trimmed(item.key);
      if (unit.empty()) continue;
      // An unknown key updates no row and raises no error, and it still gets its place in the
      // stored order.
      if (item.floor)
        TRY(db.run("UPDATE configured_devices SET area=?1 WHERE device_key=?2 AND power_saver=1 AND model='H'",
                   TRY(normalize_floor(*item.floor)), unit));
      if (item.room)
        TRY(db.run("UPDATE configured_devices SET door_name=?1 WHERE device_key=?2 AND power_saver=1 AND model='H'",
                   TRY(normalize_room(*item.room)), unit));
      // For a key given twice both updates run, so the later texts win, but the place stays that
      // of the first mention.
      if (!position_in(next.rooms, unit)) next.rooms.push_back(std::move(unit));
    }
    const json stored = {{"floors", next.floors}, {"rooms", next.rooms}};
    // Invalid UTF-8 is replaced on output, where the default handler would throw.
    TRY(core::set_setting(db, "rooms_layout", stored.dump(-1, ' ', false, json::error_handler_t::replace)));
  }
  TRY(tx.commit());
  // Raised only after the commit, so whoever sees the new number can already read the new data.
  bump_change_seq();
  json view = TRY(rooms_view_json(db));
  view["msg"] = "房間設定已儲存";
  return view;
}

}  // namespace vorn::controller
