#pragma once
// Lift cars and floors. A car is bound to one controller (lift_cars.device_key) and has 1 to 4 relay boards of 16
// relays (at most 2 on an H-series controller, whose user record holds 32 floor bits); each floor of a car
// (lift_floors) has a name of at most 10 characters and, when a relay enables it, a relay number.
//
// A person's floors are stored once, not per car: users.lift_floors holds floor names joined by commas, and a name
// means the same floor in every car that has a controlled floor (a floor with a relay) of that name. The normal
// form of the list holds each controlled floor name once, in the canonical order (by the smallest seq at which
// the name occurs in any car, then by the name's bytes), joined by "," with no blanks.
//
// Every operation works on the caller's connection and gives a database error as its text.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.h"

namespace vorn::access {

struct LiftFloor {
  std::string name;
  std::optional<std::uint8_t> relay;  // none for a floor that no relay enables
};

struct LiftCar {
  std::int64_t id = 0;
  std::string name;
  std::string device_key;
  std::uint8_t boards = 1;
  std::vector<LiftFloor> floors;  // in seq order
};

inline constexpr std::size_t kRelaysPerBoard = 16;
inline constexpr std::uint8_t kMaskRelays = 32;  // only relays 1 to 32 reach a floor mask

// Floor name -> relay number, for the floors of a car that have a relay.
using FloorRelays = std::map<std::string, std::uint8_t, std::less<>>;
FloorRelays floor_relays(const LiftCar& car);

// Every car in id order with its floors in seq order. A boards or relay value that is no unsigned 8-bit number is
// a read error.
Result<std::vector<LiftCar>> load_lift_cars(core::Db& db);

// The first car (by id) bound to the controller, with its floors; none when no car is bound there.
Result<std::optional<LiftCar>> find_lift_car(core::Db& db, std::string_view device_key);

// True when a lift car is bound to the controller and its model is 'H' (a missing model counting as 'E'; a retired
// controller is not excluded); a database error counts as false.
bool is_h_lift_device(core::Db& db, std::string_view device_key);

// The model ("E" for NULL) of the configured controller with this key that is not retired; none without one.
Result<std::optional<std::string>> active_device_model(core::Db& db, std::string_view device_key);

// The pieces of a floor list: split at commas, each trimmed of Unicode white space, empty pieces dropped.
std::vector<std::string_view> split_floor_list(std::string_view text);

// The person's floor mask on a car: each piece of the list that maps to a relay r of 1 to 32 sets bit r-1.
std::uint32_t lift_floor_mask(std::string_view lift_floors, const FloorRelays& relays);

// Whether a person may ride a car on a controller (and so gets a floor mask there): access mode not 0, and the
// built-in group or a door-bits row of the group for that controller other than 0. No access row is mode 0.
constexpr bool may_ride_lift(std::int64_t mode, bool builtin_all, std::optional<std::int64_t> door_bits) {
  return mode != 0 && (builtin_all || (door_bits && *door_bits != 0));
}

// The controlled floor names in canonical order, with each name's rank.
struct FloorOrder {
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> rank;
  explicit FloorOrder(std::vector<std::string> in);
  // The rank of a controlled name; none for any other text.
  std::optional<std::size_t> rank_of(std::string_view name) const;
};
Result<FloorOrder> controlled_floor_order(core::Db& db);
Result<std::vector<std::string>> controlled_floor_names(core::Db& db);

// The controlled names among the pieces, each once, in canonical order, joined by ",".
std::string normal_floor_list(const FloorOrder& order, std::span<const std::string_view> pieces);

// The normal form of a person's floor text for the people save and import; stores nothing. A piece that is no
// controlled floor name refuses with "沒有「<piece>」這個受控樓層；請先到「門禁 → 電梯」設定".
Result<std::string> set_person_lift_floors(core::Db& db, std::string_view text);

}  // namespace vorn::access
