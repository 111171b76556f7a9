#pragma once
// Person identities: every holder of a user position gets a person_identity row of its own, whose id the
// person-bound records use, so a new holder starts without the previous one's history. A position is given to a
// new person only once every slot clear of its earlier holders has been verified on the controllers.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/db.h"

namespace vorn::controller {

inline constexpr std::string_view kSlotStillPendingText = "用戶位置仍有設備待清除，不能重用";

// Refuses (kSlotStillPendingText) while any pending_clear row of the position is not 'verified'; otherwise makes
// sure the position has an active identity, creating one when it has none. Runs in the caller's transaction.
Result<void> ensure_person_identity(core::Db& db, std::uint32_t user_no);

// The id of the position's active identity (retired_at NULL); none when the position has none.
Result<std::optional<std::int64_t>> find_person_id(core::Db& db, std::uint32_t user_no);

}  // namespace vorn::controller
