#pragma once
// The event-collection hold: after the database was replaced by a restore, or while a legacy installation is
// imported, no controller queue may be read or advanced until an operator confirms. The hold is stored in two
// settings, so it outlives a restart, and mirrored in one process-wide flag that the maintenance gate tests before
// every controller step of event collection. Writers set the flag whenever they store a hold (and on the failures
// where safety asks for it) and clear it when they lift one.
#include <string_view>

#include "core/db.h"

namespace vorn::controller {

// '1' while held; any other value, or no row, is not held.
inline constexpr std::string_view kCollectionHoldKey = "restore_collection_hold";
// Who set the hold: "restore" or "legacy_install".
inline constexpr std::string_view kCollectionHoldReasonKey = "restore_collection_hold_reason";
inline constexpr std::string_view kHoldReasonRestore = "restore";
inline constexpr std::string_view kHoldReasonLegacyInstall = "legacy_install";

// The process-wide flag: true while event collection is paused. Atomic; any thread.
bool collection_hold_flag();
void set_collection_hold_flag(bool held);

// Whether the stored hold is set ('1'); false when the key is absent; the database error otherwise.
Result<bool> restore_collection_held(core::Db& db);

}  // namespace vorn::controller
