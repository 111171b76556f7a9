#pragma once
// The process-wide record of what the door commands last read back from each controller: whether its main door
// was held open, and when. It lives only in memory (empty after every start); GET /api/door/held weighs it against
// the last hold or close command stored in door_commands.
#include <map>
#include <string>
#include <string_view>

namespace vorn::devices {

struct HeldDoorObservation {
  bool held = false;
  std::string observed_at;  // local time "YYYY-MM-DD HH:MM:SS"
};

// Records (held, now) for the key, replacing any earlier observation. The door commands call it after every
// read-back of a door status. Never fails.
void note_door_held_state(std::string_view device_key, bool held);
// A copy of every observation, taken under the lock.
std::map<std::string, HeldDoorObservation> held_door_observations();
// Drops the key's observation: a deleted controller leaves nothing behind.
void forget_door_held_state(std::string_view device_key);

}  // namespace vorn::devices
