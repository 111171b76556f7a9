// Stand-in with the final signature, until the retired time-zone numbers land: nothing is held back yet, so there
// is nothing to release.
#include "access/retired_zones.h"

namespace vorn::access {

Result<void> release_retired_zone_refs(core::Db&, std::uint32_t, std::string_view, std::uint8_t, std::uint8_t) {
  return {};
}

}  // namespace vorn::access
