#pragma once
// The writing half of a people import: every row of a table into the database inside the caller's transaction
// (people, legacy profile data, lift floors, employment, department and job title, access settings), employee
// numbers and cards the table takes over cleared from their holders, missing departments created, and slot-only
// rows handed to the delayed-deletion worker in table-wins mode. Nothing reaches the controllers here: people
// go there at the next synchronisation.
//
// The route's apply (import_routes.h) wraps this between two restore points; the legacy migration calls it
// directly inside its own transaction with the fill mode keep and the door groups it read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "people_io/import_access.h"
#include "people_io/import_preview.h"

namespace vorn::people_io {

inline constexpr std::string_view kImportActor = "人員匯入";

// Writes the table; gives the summary message or the first failure, after which the caller rolls back. Must run
// inside a write transaction of db.
Result<std::string> apply_import_rows(core::Db& db, std::string_view text, bool update_existing, ImportFill fill,
                                      std::optional<std::int64_t> actor_id,
                                      const std::vector<LegacyDoorGroup>& legacy_groups);

// Runs a statement whose only parameter ?1 is the position.
Result<void> execute_for_position(core::Db& db, std::string_view sql, std::uint32_t user_no);

}  // namespace vorn::people_io
