#pragma once
// Queue sessions and holds.
//
// A session (queue_sessions) groups the advances made on one controller under one epoch, so that each removed
// event's position can be compared with the one before; at most one session per controller is open (active or
// blocked), which the unique index queue_exclusive_session enforces. A blocked session stops every advance on its
// controller until its open advance is proven or an operator resolves it.
//
// A hold (queue_holds) pauses event collection of one controller and says why, as a reason code; one row per
// controller, and writing a hold again replaces the reason and the time.
#include <string>
#include <string_view>

#include "core/db.h"
#include "events/queue_head.h"

namespace vorn::events {

// Opens an active session for the observation's device and epoch and gives its id. Refused with
// "invalid_queue_evidence" inside a transaction, for an empty device or epoch, or a position beyond a signed
// 64-bit number; a second open session of the device fails on the unique index with the database's message.
Result<std::int64_t> open_queue_session(core::Db& db, const HeadObservation& observation);

// Holds the device with the reason, replacing an earlier hold's reason and time.
Result<void> set_queue_hold(core::Db& db, std::string_view device, std::string_view reason);

// The hold reason left by a busy database.
inline constexpr std::string_view kDatabaseLockedHold = "database is locked";
// The hold reason of a failed step: "database is locked" for a busy database (a reason the collection loop
// clears by itself once nothing was sent), else the error's text.
std::string hold_reason_of(const Error& e);

// A new epoch for the device: prefix (such as "E-local-"), this process's id, "-" and SQLite's
// strftime('%Y%m%d%H%M%f','now'). When the device already had a session of that very epoch (two sessions within
// one millisecond) the clock is waited out, so that an epoch never repeats on a device.
Result<std::string> new_queue_epoch(core::Db& db, std::string_view device, std::string_view prefix);

}  // namespace vorn::events
