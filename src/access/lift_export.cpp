/*
 * Turns one car and the people who hold its floors into the text of a LiftFloor file. The car is
 * searched by id in the list from load_lift_cars, because its place in that list numbers both the
 * file's first line and its name. The relay labels are collected first, since the label blocks and
 * the person lines both read them. The text is built whole and encoded once at the end.
 */
#include "access/lift_export.h"

#include <fmt/format.h>

#include <set>

#include "access/lift_cars.h"
#include "core/big5.h"

namespace vorn::access {

namespace {
constexpr std::uint8_t kLabelBlocks = 4;  // the legacy editor always has 64 relays
}

Result<LiftFile> handle_lifts_export(core::Db& db, std::int64_t car_id) {
  const std::vector<LiftCar> cars = TRY(load_lift_cars(db));
  std::size_t place = 0;
  while (place < cars.size() && cars[place].id != car_id) ++place;
  if (place == cars.size()) return fail("找不到這部電梯，請重新整理");
  const LiftCar& car = cars[place];
  const std::string pos = fmt::format("{:02}", place + 1);
  // A controller deleted since, or unreadable, is station 0 in the file.
  std::int64_t node = 0;
  if (auto n = db.query_int("SELECT node FROM configured_devices WHERE device_key=?1", car.device_key); n && *n)
    node = **n;

  std::string text = "EANF," + pos + "," + car.name + ",0," + std::to_string(node) +
                     ",0,1,  #Elevator ID,Name,Area,Node,Subnode,Flags\r\n";
  // The views point into car.floors, so cars must outlive them. When two floors share a relay,
  // emplace keeps the first name.
  std::map<std::uint8_t, std::string_view> labels;
  for (const LiftFloor& f : car.floors)
    if (f.relay) labels.emplace(*f.relay, f.name);
  for (unsigned block = 0; block < kLabelBlocks; ++block) {
    // With 16 relays per board, block 1 covers relays 17 to 32.
    const unsigned first = 1 + block * kRelaysPerBoard, last = first + kRelaysPerBoard - 1;
    text += fmt::format("L{:02}{:02}", first, last);
    for (unsigned relay = first; relay <= last; ++relay) {
      auto it = labels.find(static_cast<std::uint8_t>(relay));
      text += ',';
      text += it != labels.end() ? std::string(it->second) : "FL" + std::to_string(relay);
    }
    text += fmt::format(",  #Floor {:02} ~ {:02} Label Name\r\n", first, last);
  }

  const FloorRelays relays = floor_relays(car);
  auto stmt = TRY(db.prepare("SELECT user_no,COALESCE(lift_floors,'') FROM users ORDER BY user_no"));
  while (TRY(stmt.step())) {
    const std::string floors = stmt.text(1);
    // The set sorts by relay and merges repeats: relays 5, 2, 5 give two names, that of relay 2
    // first.
    std::set<std::uint8_t> held;
    for (std::string_view piece : split_floor_list(floors))
      if (auto it = relays.find(piece); it != relays.end()) held.insert(it->second);
    if (held.empty()) continue;
    text += fmt::format("U{:05}", stmt.int64(0));
    for (std::uint8_t relay : held) {
      text += ',';
      text += labels.at(relay);
    }
    text += ",\r\n";
  }
  return LiftFile{"LiftFloor" + pos + ".txt", core::big5_encode(text)};
}

}  // namespace vorn::access
