#pragma once
// Settling older unsuccessful items once a newer item of the same controller and target is verified.
//
// Stand-in until the re-verification lands (superseded_stand_in.cpp): it resolves nothing. Every caller already
// calls it where the final routine runs, so only the body changes.
#include <cstdint>
#include <optional>

#include "core/db.h"

namespace vorn::sync {

// Turns the failed, skipped, review and paused items that the verified item (or every verified item, with none)
// makes moot into 'resolved', then resumes the controller's paused items; the first database error's text.
Result<void> resolve_superseded_items(core::Db& db, std::optional<std::int64_t> verified_item_id);

}  // namespace vorn::sync
