// The lift page's data, built by hand in name order (the order the JSON writer gives) since it lists every person.
#include <map>
#include <tuple>
#include <utility>

#include "access/lift_cars.h"
#include "access/lift_editor.h"
#include "access/lift_table.h"
#include "core/json_text.h"

namespace vorn::access {

namespace {

// Appends the text as a JSON string; json_escape gives only the inside, so the quotes are added
// here.
void add_text(std::string& out, std::string_view text) {
  out += '"';
  out += core::json_escape(text);
  out += '"';
}

// What add_users needs of a car: the id to print and the device key to look up the group's doors.
// add_cars fills the list, so a person's car ids come out in the same order as the cars.
struct CarSeat {
  std::int64_t id;
  std::string device_key;
};

// Writes the first member of the page object, hence no leading comma, and gathers the seats on the
// way.
Result<void> add_cars(core::Db& db, std::string& out, std::vector<CarSeat>& seats) {
  const std::vector<LiftCar> cars = TRY(load_lift_cars(db));
  out += "\"cars\":[";
  for (std::size_t i = 0; i < cars.size(); ++i) {
    const LiftCar& car = cars[i];
    seats.push_back({car.id, car.device_key});
    // There is no filter on retired_at here, so a car still shows the name of a retired
    // controller.
    auto device_name = TRY(db.query_text("SELECT name FROM configured_devices WHERE device_key=?1", car.device_key));
    auto model = TRY(active_device_model(db, car.device_key));
    if (i) out += ',';
    out += "{\"boards\":" + std::to_string(car.boards) + ",\"device_key\":";
    add_text(out, car.device_key);
    out += ",\"device_name\":";
    add_text(out, device_name.value_or(""));
    out += ",\"floors\":[";
    for (std::size_t f = 0; f < car.floors.size(); ++f) {
      if (f) out += ',';
      out += "{\"name\":";
      add_text(out, car.floors[f].name);
      out += ",\"relay\":";
      // A floor that is not wired is written as null, so the reader can tell it from a relay
      // number.
      out += car.floors[f].relay ? std::to_string(*car.floors[f].relay) : "null";
      out += '}';
    }
    out += "],\"id\":" + std::to_string(car.id) + ",\"name\":";
    add_text(out, car.name);
    out += ",\"series\":";
    // Only a model of H gives H; a missing model counts as E, as COALESCE does in add_devices.
    out += model && *model == "H" ? "\"H\"" : "\"E\"";
    out += '}';
  }
  out += ']';
  return {};
}

Result<void> add_depts(core::Db& db, std::string& out) {
  // A department without a parent is written with parent_id 0, so the member is a number in every
  // row.
  auto stmt =
      TRY(db.prepare("SELECT id,name,COALESCE(parent_id,0),sort_order FROM hr_departments WHERE active=1 "
                     "ORDER BY sort_order,name COLLATE NOCASE"));
  out += ",\"depts\":[";
  // The step is the loop condition: first turns false only once a row has been written, and a
  // failing step leaves the function with out half built, which handle_lifts then drops.
  for (bool first = true; TRY(stmt.step()); first = false) {
    if (!first) out += ',';
    out += "{\"id\":" + std::to_string(stmt.int64(0)) + ",\"name\":";
    add_text(out, stmt.text(1));
    out += ",\"parent_id\":" + std::to_string(stmt.int64(2)) + ",\"sort\":" + std::to_string(stmt.int64(3)) + '}';
  }
  out += ']';
  return {};
}

Result<void> add_devices(core::Db& db, std::string& out) {
  auto stmt =
      TRY(db.prepare("SELECT device_key,name,COALESCE(model,'E') FROM configured_devices "
                     "WHERE retired_at IS NULL ORDER BY node,device_key"));
  out += ",\"devices\":[";
  for (bool first = true; TRY(stmt.step()); first = false) {
    if (!first) out += ',';
    out += "{\"device_key\":";
    add_text(out, stmt.text(0));
    out += ",\"name\":";
    add_text(out, stmt.text(1));
    out += ",\"series\":";
    out += stmt.text(2) == "H" ? "\"H\"" : "\"E\"";
    out += '}';
  }
  out += ']';
  return {};
}

// Every person by position with the cars the person may ride (the rule of the floor masks) and the department of
// the person's current assignment. Which cars a person may ride depends only on the person's group and whether
// the mode lets the person pass, so each such list is made once and reused for everyone who shares it.
Result<void> add_users(core::Db& db, std::string& out, const std::vector<CarSeat>& seats) {
  // All doors by (group, device key), read once so that no query is needed per person and car.
  std::map<std::pair<std::int64_t, std::string>, std::int64_t, std::less<>> doors;
  {
    auto stmt = TRY(db.prepare("SELECT group_id,device_key,door_bits FROM access_group_devices"));
    while (TRY(stmt.step())) doors.emplace(std::make_pair(stmt.int64(0), stmt.text(1)), stmt.int64(2));
  }
  // Builds the inside of a JSON array, such as 3,7, by asking may_ride_lift about every seat.
  // Without a group, or without a row for the seat's controller, bits stays empty instead of
  // becoming 0.
  auto ride_list = [&](std::int64_t mode, bool all, std::optional<std::int64_t> group) {
    std::string cars;
    for (const CarSeat& seat : seats) {
      std::optional<std::int64_t> bits;
      if (group) {
        if (auto it = doors.find(std::make_pair(*group, seat.device_key)); it != doors.end()) bits = it->second;
      }
      if (!may_ride_lift(mode, all, bits)) continue;
      if (!cars.empty()) cars += ',';
      cars += std::to_string(seat.id);
    }
    return cars;
  };
  // (mode lets the person pass, built-in group 'all', group) -> the car list.
  std::map<std::tuple<bool, bool, std::optional<std::int64_t>>, std::string> rides;
  // At most one active identity per position (active_person_slot) and one assignment per identity.
  auto stmt = TRY(db.prepare(
      "SELECT u.user_no,COALESCE(u.name,''),COALESCE(u.lift_floors,''),COALESCE(a.mode,0),a.group_id,"
      "COALESCE(g.builtin,''),COALESCE(h.department_id,0) "
      "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no LEFT JOIN access_groups g ON g.id=a.group_id "
      "LEFT JOIN person_identity p ON p.user_no=u.user_no AND p.retired_at IS NULL "
      "LEFT JOIN hr_person_assignments h ON h.person_id=p.id "
      "ORDER BY u.user_no"));
  out += ",\"users\":[";
  for (bool first = true; TRY(stmt.step()); first = false) {
    const std::int64_t mode = stmt.int64(3);
    const bool all = stmt.text(5) == "all";
    // Kept optional so that a person without a group is not mixed up with a group numbered 0.
    const std::optional<std::int64_t> group = stmt.opt_int64(4);
    // The key reduces the mode to zero or not, while ride_list gets the mode itself. The list made
    // for the first person is reused for the rest, so may_ride_lift must treat all nonzero modes
    // alike; if it ever tells them apart, the key needs the full mode.
    const auto key = std::make_tuple(mode != 0, all, group);
    auto ride = rides.find(key);
    if (ride == rides.end()) ride = rides.emplace(key, ride_list(mode, all, group)).first;
    if (!first) out += ',';
    out += "{\"cars\":[";
    // Goes in unescaped because ride_list produces only numbers and commas.
    out += ride->second;
    out += "],\"dept\":";
    out += std::to_string(stmt.int64(6));
    out += ",\"floors\":";
    add_text(out, stmt.text(2));
    out += ",\"name\":";
    add_text(out, stmt.text(1));
    out += ",\"user_no\":";
    out += std::to_string(stmt.int64(0));
    out += '}';
  }
  out += ']';
  return {};
}

}  // namespace

// add_cars has to run before add_users, which reads the seats it collects. The calls also follow
// the name order of the members: cars, depts, devices, floors, ok, range, users. A new member must
// be put in at its place by hand. When a step fails, its error is returned and the partial text is
// discarded.
Result<std::string> handle_lifts(core::Db& db) {
  std::string out = "{";
  std::vector<CarSeat> seats;
  TRY(add_cars(db, out, seats));
  TRY(add_depts(db, out));
  TRY(add_devices(db, out));
  out += ",\"floors\":[";
  const std::vector<std::string> floors = TRY(controlled_floor_names(db));
  for (std::size_t i = 0; i < floors.size(); ++i) {
    if (i) out += ',';
    add_text(out, floors[i]);
  }
  // This gives a plain pair, not a Result: a setting that cannot be read falls back to a default
  // range and does not stop the page.
  const auto [from, to] = stored_lift_range(db);
  out += "],\"ok\":true,\"range\":[" + std::to_string(from) + "," + std::to_string(to) + "]";
  TRY(add_users(db, out, seats));
  out += '}';
  return out;
}

}  // namespace vorn::access
