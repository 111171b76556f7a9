#pragma once
// Settling older unsuccessful items once a newer item of the same controller and target is verified: an older
// failed, skipped, review or paused item of that controller and position becomes 'resolved', its earlier state
// and message kept in the new message. A verified person item and a verified clear settle each other's older
// items, except that a person write never settles a clear still owed in pending_clear; a verified range of
// lift or purge (lift_to set, no list) settles the older ranges of its kind that lie inside it.
#include <cstdint>
#include <optional>

#include "core/db.h"

namespace vorn::sync {

// Resolves what the verified item (or every verified item, newest first, with none) makes moot, resuming the
// controller's paused items after each; the first database error's text (rows changed before it stay changed
// unless the caller's transaction is rolled back).
Result<void> resolve_superseded_items(core::Db& db, std::optional<std::int64_t> verified_item_id);

}  // namespace vorn::sync
