#pragma once
// What a people import writes into a person's access row. A row with access settings of its own (the policy
// columns) overwrites the row, merged with what is stored; a new person without them gets the default access, or
// the legacy program's door group, control mode and time zone when the row gives them; an existing person without
// them keeps the access row. Legacy door groups become access groups once, remembered in legacy_access_group_map.
#include <cstdint>
#include <string>
#include <vector>

#include "core/db.h"
#include "people_io/people_table.h"

namespace vorn::people_io {

struct LegacyDoorGroupStation {
  std::uint16_t station = 0;  // the controller's node
  std::string name;
};

// A door group of the legacy program, as the legacy migration read it.
struct LegacyDoorGroup {
  std::uint8_t number = 0;  // 1..255
  std::string name;
  std::vector<LegacyDoorGroupStation> stations;
};

// The counters and group notes of one apply.
struct ImportAccessTally {
  std::size_t policy_updated = 0, new_legacy = 0, new_default = 0;
  std::vector<std::string> group_notes;
};

// The access step of one created or updated row, in the apply's transaction, after the row's employment step.
Result<void> apply_import_access(core::Db& db, std::uint32_t user_no, const PeopleImportRow& row, bool existed,
                                 const std::vector<LegacyDoorGroup>& legacy_groups, ImportAccessTally& tally);

// The access sentences of the apply's summary, without separators.
std::string import_access_notes(const ImportAccessTally& tally);

}  // namespace vorn::people_io
