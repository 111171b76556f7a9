// Stand-ins with the final signatures, until the lift cars land: no controller drives a lift car yet, so these
// answer "no lift car" and no floors.
#include "access/lift_cars.h"

namespace vorn::access {

bool is_h_lift_device(core::Db&, std::string_view) { return false; }

Result<std::optional<LiftCar>> find_lift_car(core::Db&, std::string_view) { return std::optional<LiftCar>(); }

std::uint32_t lift_floor_mask(std::string_view, const FloorRelays&) { return 0; }

}  // namespace vorn::access
