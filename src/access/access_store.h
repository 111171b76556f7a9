#pragma once
// The stored form of who may pass where and when: one access row per person (user_access) and the access groups
// (access_groups, access_group_devices) whose door masks say which doors of which controller their members use.
// The built-in group (builtin 'all', "全部門（ALL）") has no device rows: every reader treats it as every door of
// every controller in use, including controllers added later. Opening the database creates it and keeps it so.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/db.h"

namespace vorn::access {

inline constexpr std::string_view kRetiredZoneText = "所選時段已移除，請重新載入人員並改選有效時段";

// One user_access row. Expiry: the year modulo 100, the month and the day; 0/0/0 and expire_enable off without one.
struct PersonAccess {
  std::int64_t group_id = 0;
  std::uint8_t mode = 1;   // 0 no passage, 1 card, 2 card or PIN, 3 card and PIN
  std::uint8_t zone = 0;   // time-zone slot, 0 = no time limit
  std::uint8_t zone2 = 0;  // the WG reader port's slot, 0 = none of its own
  std::uint8_t expire_y = 0;
  std::uint8_t expire_m = 0;
  std::uint8_t expire_d = 0;
  bool patrol = false;
  bool fp_card_omit = true;  // a fingerprint or face alone is enough
  bool card_fp_omit = true;  // the card alone is enough
  bool expire_enable = false;
  bool guest = false;
  bool pwd_change = false;  // the controller would let the person change the PIN; never written to controllers
  bool antipassback = false;
  bool operator==(const PersonAccess&) const = default;
};

// One access_groups row with its door mask per device key (bit n-1 = door n; 65535 every door; 0 none).
struct AccessGroup {
  std::int64_t id = 0;
  std::string name;
  std::string builtin;  // "all" for the built-in group, else empty
  std::map<std::string, std::uint16_t, std::less<>> doors;
};

// Stores the person's row (one upsert of every column). Refuses with kRetiredZoneText, writing nothing, while the
// zone or zone2 is a retired time-zone number. Callers check the values and the group first; a value the table
// refuses comes back as the database's error. Runs in the caller's transaction, if any.
Result<void> save_person_access(core::Db& db, std::uint32_t user_no, const PersonAccess& access);

// The person's stored row; none when the person has none.
Result<std::optional<PersonAccess>> read_person_access(core::Db& db, std::uint32_t user_no);

// The access of a person who has none: the built-in group, mode 1, zone 0, zone2 0, both omit flags on.
Result<PersonAccess> default_person_access(core::Db& db);

// The id of the built-in group; the no-rows error when there is none.
Result<std::int64_t> builtin_all_group_id(core::Db& db);

}  // namespace vorn::access
