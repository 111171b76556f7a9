#pragma once
// The evidence of person writes (device_upload_attempts): a row is opened 'pending' before a controller is written
// and closed once, 'verified' when the read-back proved the write, else 'unverified'. Readers take the newest row
// of a person identity at a controller as the proof of what that controller holds; rows of retired identities
// are never consulted, so a reused position starts without evidence.
#include <cstdint>

#include "core/db.h"
#include "sync/plan.h"

namespace vorn::sync {

// Opens the 'pending' row of the entry (with the plan's preview token and the entry's fingerprint) and gives its
// id. Nothing is inserted, and the no-rows error is given, when the position has no active identity.
Result<std::int64_t> record_upload_attempt(core::Db& db, const PersonApplyPlan& plan, const PlanEntry& entry);

// Closes a 'pending' row as verified or unverified; the no-rows error when it is not pending (or not there).
Result<void> finish_upload_attempt(core::Db& db, std::int64_t attempt_id, bool verified);

}  // namespace vorn::sync
