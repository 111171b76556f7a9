#pragma once
// The doors-held record lives in the process, not the database: a test that reads it or feeds it starts and ends
// with an empty one, so what an earlier test's door commands read back never shows in a later test.
#include "devices/held_doors.h"

namespace vorn::test {

inline void forget_all_held_doors() {
  for (const auto& [key, seen] : devices::held_door_observations()) devices::forget_door_held_state(key);
}

}  // namespace vorn::test
