/*
 * Reads lift cars with their floors and converts a person's comma-joined floor names into relay
 * bits or into the normal form that is stored. For a mask, floor_relays builds the name-to-relay
 * map of one car and lift_floor_mask looks up each piece of the list in it. For the normal form,
 * controlled_floor_order ranks the names found in the database and normal_floor_list sorts the
 * pieces by rank. The pieces are views into the caller's text, which must outlive them.
 */
#include "access/lift_cars.h"

#include <algorithm>

#include "core/text.h"

namespace vorn::access {

namespace {

constexpr std::string_view kLiftRowText = "電梯設定的資料格式不符";

// A stored boards or relay value as an unsigned 8-bit number; none for anything else.
std::optional<std::uint8_t> u8_cell(const core::Stmt& stmt, int col) {
  // SQLite converts on reading, so text such as "abc" would come back as 0 and pass for a number.
  // The type is asked before the value because it is no longer defined after a conversion.
  if (sqlite3_column_type(stmt.raw(), col) != SQLITE_INTEGER) return std::nullopt;
  const std::int64_t v = stmt.int64(col);
  if (v < 0 || v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

Result<std::vector<LiftFloor>> load_floors(core::Db& db, std::int64_t car_id) {
  auto stmt = TRY(db.prepare("SELECT name,relay FROM lift_floors WHERE car_id=?1 ORDER BY seq"));
  TRY(stmt.bind(1, car_id));
  std::vector<LiftFloor> floors;
  while (TRY(stmt.step())) {
    LiftFloor floor{stmt.text(0), std::nullopt};
    // NULL is checked apart from u8_cell, which gives none for NULL and for a bad value alike: the
    // first is a floor without a relay, the second a read error.
    if (!stmt.is_null(1)) {
      floor.relay = u8_cell(stmt, 1);
      if (!floor.relay) return fail(std::string(kLiftRowText));
    }
    floors.push_back(std::move(floor));
  }
  return floors;
}

// The cars of one statement (id, name, device_key, boards), each with its floors.
Result<std::vector<LiftCar>> read_cars(core::Db& db, core::Stmt& stmt) {
  std::vector<LiftCar> cars;
  while (TRY(stmt.step())) {
    // The 1 only fills the place of boards until the stored value has passed its check.
    LiftCar car{stmt.int64(0), stmt.text(1), stmt.text(2), 1, {}};
    auto boards = u8_cell(stmt, 3);
    if (!boards) return fail(std::string(kLiftRowText));
    car.boards = *boards;
    cars.push_back(std::move(car));
  }
  // The floors are read after the cars' statement is done, so the two never step at once.
  for (LiftCar& car : cars) car.floors = TRY(load_floors(db, car.id));
  return cars;
}

}  // namespace

FloorRelays floor_relays(const LiftCar& car) {
  FloorRelays relays;
  for (const LiftFloor& f : car.floors)
    if (f.relay) relays.emplace(f.name, *f.relay);
  return relays;
}

Result<std::vector<LiftCar>> load_lift_cars(core::Db& db) {
  auto stmt = TRY(db.prepare("SELECT id,name,device_key,boards FROM lift_cars ORDER BY id"));
  return read_cars(db, stmt);
}

Result<std::optional<LiftCar>> find_lift_car(core::Db& db, std::string_view device_key) {
  auto stmt =
      TRY(db.prepare("SELECT id,name,device_key,boards FROM lift_cars WHERE device_key=?1 ORDER BY id LIMIT 1"));
  TRY(stmt.bind(1, device_key));
  auto cars = TRY(read_cars(db, stmt));
  if (cars.empty()) return std::optional<LiftCar>();
  return std::optional<LiftCar>(std::move(cars.front()));
}

bool is_h_lift_device(core::Db& db, std::string_view device_key) {
  auto h = db.query_int(
      "SELECT EXISTS(SELECT 1 FROM lift_cars l JOIN configured_devices d ON d.device_key=l.device_key "
      "WHERE l.device_key=?1 AND COALESCE(d.model,'E')='H')",
      device_key);
  return h && h->value_or(0) != 0;
}

Result<std::optional<std::string>> active_device_model(core::Db& db, std::string_view device_key) {
  return db.query_text("SELECT COALESCE(model,'E') FROM configured_devices WHERE device_key=?1 AND retired_at IS NULL",
                       device_key);
}

std::vector<std::string_view> split_floor_list(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (std::string_view piece : core::split(text, ',')) {
    piece = core::trim_unicode_space(piece);
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

std::uint32_t lift_floor_mask(std::string_view lift_floors, const FloorRelays& relays) {
  std::uint32_t mask = 0;
  for (std::string_view piece : split_floor_list(lift_floors)) {
    auto it = relays.find(piece);
    // The range test also keeps the shift within 0 to 31. Floors on relays 1 and 3 give 1 | 4 = 5;
    // relay 33, possible with three boards, adds nothing.
    if (it != relays.end() && it->second >= 1 && it->second <= kMaskRelays) mask |= 1u << (it->second - 1);
  }
  return mask;
}

// The parameter is moved from at this point, so the loop reads the member names. Each rank is an
// index into that vector, and changing names afterwards would make the ranks wrong.
FloorOrder::FloorOrder(std::vector<std::string> in) : names(std::move(in)) {
  rank.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) rank.emplace(names[i], i);
}

std::optional<std::size_t> FloorOrder::rank_of(std::string_view name) const {
  auto it = rank.find(name);
  if (it == rank.end()) return std::nullopt;
  return it->second;
}

Result<std::vector<std::string>> controlled_floor_names(core::Db& db) {
  // A name found in several cars is listed once, at its smallest seq. With B1 at seq 0, and 2F at
  // seq 3 in one car and 1 in another, B1 comes first and 2F counts as 1.
  auto stmt =
      TRY(db.prepare("SELECT name FROM lift_floors WHERE relay IS NOT NULL GROUP BY name ORDER BY MIN(seq),name"));
  std::vector<std::string> names;
  while (TRY(stmt.step())) names.push_back(stmt.text(0));
  return names;
}

Result<FloorOrder> controlled_floor_order(core::Db& db) { return FloorOrder(TRY(controlled_floor_names(db))); }

// Works on ranks, so sorting and removing repeats are done on plain numbers; unique needs the sort
// before it. With the order B1,1F,2F, the pieces 2F,B1,2F become ranks 2,0,2, then 0,2, then
// "B1,2F". Names without a rank vanish silently.
std::string normal_floor_list(const FloorOrder& order, std::span<const std::string_view> pieces) {
  std::vector<std::size_t> ranks;
  ranks.reserve(pieces.size());
  for (std::string_view piece : pieces)
    if (auto r = order.rank_of(piece)) ranks.push_back(*r);
  std::sort(ranks.begin(), ranks.end());
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  std::string text;
  for (std::size_t r : ranks) {
    if (!text.empty()) text += ',';
    text += order.names[r];
  }
  return text;
}

Result<std::string> set_person_lift_floors(core::Db& db, std::string_view text) {
  const FloorOrder order = TRY(controlled_floor_order(db));
  const std::vector<std::string_view> pieces = split_floor_list(text);
  // Checked here because normal_floor_list would drop an unknown name without a word. Empty text
  // has no pieces and gives an empty list.
  for (std::string_view piece : pieces)
    if (!order.rank_of(piece)) return fail("沒有「" + std::string(piece) + "」這個受控樓層；請先到「門禁 → 電梯」設定");
  return normal_floor_list(order, pieces);
}

}  // namespace vorn::access
