/*
 * Saves and deletes lift cars and keeps people's floor lists in step with renamed floors. A save
 * first checks the request by itself, then takes the write lock, checks for clashes with other
 * cars, writes the car and replaces its floor rows. Comparing the names on each relay before and
 * after gives the renames, which are carried into the people's lists together with the choices
 * sent in the request. That step comes after the floor rows are written because the normal form is
 * computed from them. The commit comes last, so a refusal on the way returns before it.
 */
#include "access/lift_editor.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "access/lift_cars.h"
#include "core/parse.h"
#include "core/text.h"

namespace vorn::access {

namespace {

constexpr std::string_view kNoCarText = "找不到這部電梯，請重新整理";
constexpr std::size_t kCarNameChars = 30;
constexpr std::size_t kFloorNameChars = 10;

// A member of the wanted JSON type, or none: a member of the wrong type counts as absent.
const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  // The pointer refers into the object passed in and is valid only as long as that object lives.
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}
std::string text_member(const nlohmann::json& object, const char* name) {
  const nlohmann::json* m = member(object, name);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// The car as the request states it, checked before anything is stored.
struct CarRequest {
  // None means a new car; the save then inserts instead of updating.
  std::optional<std::int64_t> id;
  std::string name;
  std::string device_key;
  std::uint8_t boards = 1;
  std::vector<LiftFloor> floors;
};

Result<CarRequest> read_car_request(core::Db& db, const nlohmann::json& data) {
  CarRequest car;
  if (const nlohmann::json* id = member(data, "id")) {
    // The JSON library keeps non-negative numbers as unsigned, and one above INT64_MAX would turn
    // negative in the cast. Such an id, like one that is no integer, leaves car.id empty.
    if (id->is_number_integer() &&
        (id->is_number_unsigned() ? id->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX) : true))
      car.id = id->is_number_unsigned() ? static_cast<std::int64_t>(id->get<std::uint64_t>()) : id->get<std::int64_t>();
  }
  const std::string raw_name = text_member(data, "name");
  car.name = std::string(core::trim_unicode_space(raw_name));
  if (car.name.empty() || core::utf8_char_count(car.name) > kCarNameChars) return fail("請填電梯名稱（30 字以內）");

  car.device_key = text_member(data, "device_key");
  // Looked up before the boards because the model decides how many are allowed. A key that is
  // unknown or belongs to a retired controller finds no model and is refused.
  auto model = TRY(active_device_model(db, car.device_key));
  if (!model) return fail("請選擇電梯卡機");
  const bool h_series = *model == "H";

  std::uint64_t boards = 1;
  // A member that is absent, negative or not a whole number leaves the default of 1.
  if (const nlohmann::json* b = member(data, "boards"); b && b->is_number_unsigned()) boards = b->get<std::uint64_t>();
  // Tested on the 64-bit value, ahead of the narrowing below: 257 would otherwise shrink to 1 and
  // pass.
  if (h_series && (boards < 1 || boards > 2)) return fail("H 系列卡機每人只有 32 路，樓控板最多 2 片");
  if (!h_series && (boards < 1 || boards > 4)) return fail("樓控板片數只能是 1～4");
  car.boards = static_cast<std::uint8_t>(boards);
  // The highest relay number: 3 boards give 48, and the largest case, 4 boards, gives 64, so a
  // relay that passes fits 8 bits.
  const std::uint64_t top = kRelaysPerBoard * boards;

  const nlohmann::json* floors = member(data, "floors");
  if (!floors || !floors->is_array() || floors->empty()) return fail("請至少設定一個樓層");
  std::set<std::string, std::less<>> names;
  std::set<std::uint8_t> relays;
  for (const nlohmann::json& f : *floors) {
    const std::string raw = text_member(f, "name");
    std::string name(core::trim_unicode_space(raw));
    // A comma is refused because people's lists join floor names with commas; such a name would be
    // split into two.
    if (name.empty() || core::utf8_char_count(name) > kFloorNameChars || name.find(',') != std::string::npos)
      return fail("樓層名稱要填寫，10 字以內，不能有逗號");
    if (!names.insert(name).second) return fail("樓層名稱「" + name + "」重複");
    LiftFloor floor{name, std::nullopt};
    // A relay that is null, text or absent means a floor without one. A number must be a whole one
    // from 1 to top, so -1 and 2.5 are refused, not ignored.
    if (const nlohmann::json* r = member(f, "relay"); r && r->is_number()) {
      if (!r->is_number_unsigned() || r->get<std::uint64_t>() < 1 || r->get<std::uint64_t>() > top)
        return fail("「" + name + "」的路數要在 1～" + std::to_string(top) + "（" + std::to_string(boards) +
                    " 片樓控板）");
      floor.relay = static_cast<std::uint8_t>(r->get<std::uint64_t>());
      if (!relays.insert(*floor.relay).second) return fail("第 " + std::to_string(*floor.relay) + " 路重複使用");
    }
    car.floors.push_back(std::move(floor));
  }
  return car;
}

// The per-person floor choices of the request: position -> the names now chosen on this car.
using Entries = std::map<std::uint32_t, std::vector<std::string>>;

// Without a users object the result is empty and no person's choice changes. A person who is
// listed with an empty array still gets an entry, which clears that person's floors on this car.
// Names are held against car_names, the floors that have a relay, so a floor without one cannot be
// chosen.
Result<Entries> read_entries(const nlohmann::json& data, const std::set<std::string, std::less<>>& car_names) {
  Entries entries;
  const nlohmann::json* users = member(data, "users");
  if (!users || !users->is_object()) return entries;
  for (const auto& [key, value] : users->items()) {
    auto position = core::parse_int<std::uint32_t>(key);
    if (!position) return fail("用戶位置「" + key + "」無效");
    std::vector<std::string> names;
    if (value.is_array()) {
      for (const nlohmann::json& n : value) {
        if (!n.is_string()) continue;
        std::string name = n.get<std::string>();
        if (!car_names.contains(name))
          return fail("用戶 " + std::to_string(*position) + "：這部電梯沒有「" + name + "」");
        names.push_back(std::move(name));
      }
    }
    entries[*position] = std::move(names);
  }
  return entries;
}

bool holds(const std::vector<std::string_view>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Carries the renames and the entries to every person's list and stores each list whose normal form differs from
// the stored text.
Result<void> rewrite_people_floors(core::Db& db, const std::vector<std::pair<std::string, std::string>>& renames,
                                   const Entries& entries, const std::set<std::string, std::less<>>& car_names) {
  std::vector<std::pair<std::uint32_t, std::string>> people;
  {
    // People are read into memory and the statement ends with this block, so the updates below do
    // not change a table that is still being stepped through.
    auto stmt = TRY(db.prepare("SELECT user_no,COALESCE(lift_floors,'') FROM users ORDER BY user_no"));
    while (TRY(stmt.step())) people.emplace_back(static_cast<std::uint32_t>(stmt.int64(0)), stmt.text(1));
  }
  for (const auto& [position, names] : entries) {
    (void)names;
    // The binary search relies on the ORDER BY user_no above. Positions are checked before the
    // first update, so an entry for a missing person is refused before any list changes.
    auto it = std::lower_bound(people.begin(), people.end(), position,
                               [](const auto& p, std::uint32_t u) { return p.first < u; });
    if (it == people.end() || it->first != position) return fail("用戶位置 " + std::to_string(position) + " 沒有人員");
  }
  // Read after the save has stored the new floor rows: new names already have a rank here, and
  // names that no car controls any more have none.
  const FloorOrder order = TRY(controlled_floor_order(db));
  for (const auto& [position, stored] : people) {
    // The list holds views into stored, renames and entries, which all outlive it.
    std::vector<std::string_view> list = split_floor_list(stored);
    for (const auto& [old_name, new_name] : renames) {
      if (!holds(list, old_name)) continue;
      // The old name goes only if no car controls it any more. When relay 3 changes from 3F to 3A,
      // "1F,3F" becomes "1F,3A", but keeps 3F beside 3A while another car still has a controlled
      // 3F.
      if (!order.rank_of(old_name)) std::erase(list, std::string_view(old_name));
      if (!holds(list, new_name)) list.push_back(new_name);
    }
    if (auto entry = entries.find(position); entry != entries.end()) {
      // An entry speaks for this car alone: the car's names are taken out and the chosen ones put
      // in, while names found only in other cars stay. With 1F and 2F on this car, "2F,9F" and the
      // choice 1F give 1F and 9F. Running after the renames, it has the last word.
      std::erase_if(list, [&](std::string_view n) { return car_names.contains(n); });
      for (const std::string& n : entry->second) list.push_back(n);
    }
    std::string text = normal_floor_list(order, list);
    // Rows whose text stays the same are not written, so their updated_at keeps its value.
    if (text != stored)
      TRY(db.run("UPDATE users SET lift_floors=?1,updated_at=datetime('now','localtime') WHERE user_no=?2", text,
                 position));
  }
  return {};
}

}  // namespace

Result<std::int64_t> handle_lifts_save(core::Db& db, const nlohmann::json& data) {
  const CarRequest car = TRY(read_car_request(db, data));
  // The checks below read before the writes: the write lock is taken first, so a save racing this one meets these
  // refusals rather than a lock error at the upgrade.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // IS NOT rather than <> because a new car has a NULL id: comparing with <> would give NULL and
  // match no row, while IS NOT NULL holds for each stored car. On an update it leaves out the car
  // itself.
  if (auto other =
          TRY(db.query_text("SELECT name FROM lift_cars WHERE device_key=?1 AND id IS NOT ?2", car.device_key, car.id)))
    return fail("這台卡機已經是「" + *other + "」的電梯卡機");
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM lift_cars WHERE name=?1 AND id IS NOT ?2)", car.name, car.id))
          .value_or(0) != 0)
    return fail("已經有叫「" + car.name + "」的電梯");
  std::int64_t id = 0;
  if (car.id) {
    // No changed row means the id does not exist, for example because the car was deleted after
    // the screen was loaded.
    if (TRY(db.run("UPDATE lift_cars SET name=?1,device_key=?2,boards=?3 WHERE id=?4", car.name, car.device_key,
                   static_cast<int>(car.boards), *car.id)) == 0)
      return fail(std::string(kNoCarText));
    id = *car.id;
  } else {
    TRY(db.run("INSERT INTO lift_cars(name,device_key,boards) VALUES(?1,?2,?3)", car.name, car.device_key,
               static_cast<int>(car.boards)));
    // Taken at once, since the floor inserts below would replace the last row id.
    id = db.last_insert_rowid();
  }

  std::map<std::uint8_t, std::string> before;
  {
    // The old names by relay must be read before the delete below, or no rename could be
    // recognised.
    auto stmt = TRY(db.prepare("SELECT relay,name FROM lift_floors WHERE car_id=?1 AND relay IS NOT NULL"));
    TRY(stmt.bind(1, id));
    while (TRY(stmt.step())) before.emplace(static_cast<std::uint8_t>(stmt.int64(0)), stmt.text(1));
  }
  TRY(db.run("DELETE FROM lift_floors WHERE car_id=?1", id));
  std::vector<std::pair<std::string, std::string>> renames;
  std::set<std::string, std::less<>> car_names;
  for (std::size_t seq = 0; seq < car.floors.size(); ++seq) {
    const LiftFloor& f = car.floors[seq];
    std::optional<int> relay;
    if (f.relay) relay = *f.relay;
    TRY(db.run("INSERT INTO lift_floors(car_id,seq,name,relay) VALUES(?1,?2,?3,?4)", id, static_cast<std::int64_t>(seq),
               f.name, relay));
    // A floor without a relay is stored but takes no part in people's lists, so it is neither a
    // choice nor a rename.
    if (!f.relay) continue;
    car_names.insert(f.name);
    // The relay identifies a floor across saves: if relay 5 carried "5F" and now carries "VIP",
    // that is a rename from 5F to VIP.
    if (auto old = before.find(*f.relay); old != before.end() && old->second != f.name)
      renames.emplace_back(old->second, f.name);
  }

  // Has to wait for car_names, which the loop above fills; a bad choice is still refused ahead of
  // the commit.
  const Entries entries = TRY(read_entries(data, car_names));
  if (!renames.empty() || !entries.empty()) TRY(rewrite_people_floors(db, renames, entries, car_names));
  TRY(tx.commit());
  return id;
}

// Removes the floors, then the car. People's lists are not touched: a name that a car's relay map
// lacks adds no bit in lift_floor_mask.
Result<void> handle_lifts_delete(core::Db& db, std::int64_t car_id) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  TRY(db.run("DELETE FROM lift_floors WHERE car_id=?1", car_id));
  // An unknown car id is noticed here and returns before the commit.
  if (TRY(db.run("DELETE FROM lift_cars WHERE id=?1", car_id)) == 0) return fail(std::string(kNoCarText));
  return tx.commit();
}

}  // namespace vorn::access
