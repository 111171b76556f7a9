#pragma once
// The lift look-ups the controller record of a person needs: whether a controller is an H-series lift controller,
// the car bound to it, and a person's floor mask on that car.
//
// Stand-ins until the lift cars land (lift_cars_stand_in.cpp): they answer "no lift car" — is_h_lift_device
// false, find_lift_car none — which is exact on a database that holds no lift car. lift_floor_mask answers 0.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// Floor name -> relay number, for the floors of a car that have a relay.
using FloorRelays = std::map<std::string, std::uint8_t, std::less<>>;

// True when a lift car is bound to the controller and its model is 'H' (a missing model counting as 'E'); a
// database error counts as false.
bool is_h_lift_device(core::Db& db, std::string_view device_key);

// The first car (by id) bound to the controller, with its floors; none when no car is bound there.
Result<std::optional<LiftCar>> find_lift_car(core::Db& db, std::string_view device_key);

// The person's floor mask on a car: each comma-separated floor name, trimmed, that maps to a relay r of 1 to 32
// sets bit r-1.
std::uint32_t lift_floor_mask(std::string_view lift_floors, const FloorRelays& relays);

}  // namespace vorn::access
