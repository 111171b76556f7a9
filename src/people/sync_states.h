#pragma once
// Per-controller upload states of people, as the people list's reminders need them: for each person, whether
// the person has access settings at all, and for each target controller the state of the latest upload attempt
// of the person's active identity there. Attempts of retired identities are never looked at, so a reused
// position starts with no evidence.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/db.h"

namespace vorn::people {

enum class UploadState : std::uint8_t { synced = 0, pending = 1, failed = 2 };

struct PersonSyncState {
  std::uint32_t user_no = 0;
  bool no_access = false;            // the person has no user_access row
  std::vector<UploadState> states;  // one per target controller, in the order of PeopleSyncStates::devices
};

struct PeopleSyncStates {
  std::vector<std::string> devices;  // device keys of the target controllers
  std::vector<PersonSyncState> people;
};

// One entry per given position that has a person, in the given order. The targets are the controllers in use;
// at each: no attempt is pending while the person may pass (access mode above 0) and synced otherwise, an
// attempt not 'verified' is failed, a verified one is synced (pending while it carries no fingerprint).
Result<PeopleSyncStates> people_device_sync_states(core::Db& db, std::span<const std::uint32_t> user_nos);

// The same for every person, in ascending position.
Result<PeopleSyncStates> list_user_numbers(core::Db& db);

}  // namespace vorn::people
