#pragma once
// Start-up recovery of the event queue, the body of the worker-start thread of serve and the service. It waits
// out an update's probation, loads the collection hold into the process-wide flag, repairs the queue after a
// restart (what was prepared but never sent is abandoned, so it is never sent later; journal rows that hold no
// event and whose removal was confirmed are purged; idle sessions are closed), starts the workers of the higher
// subsystems, and then supervises collection for ever: every 2 s it parses receipts left unparsed and starts a
// collection thread for every configured controller address that has none.
//
// Advances that were sent (inflight, acknowledged, uncertain), their sessions and every hold are left as they are:
// the collection thread proves such an advance read-only before anything else happens on the device.
#include <functional>
#include <memory>
#include <string>

#include "core/db.h"
#include "events/collection.h"

namespace vorn::events {

// The workers thread A starts after the repair, in this order, each on its own thread with its own copy of the
// database path. They belong to higher subsystems, so the start-up wiring hands them in; an empty one is skipped.
struct RecoveryWorkers {
  std::function<void(const std::string& db_path)> apply_jobs;  // the apply-job recovery, then the apply worker
  std::function<void(const std::string& db_path)> fingerprint_jobs;
  std::function<void(const std::string& db_path)> daily_scheduler;
};

inline constexpr std::int64_t kSupervisePeriodMs = 2'000;
inline constexpr std::int64_t kProbationStepMs = 1'000;
inline constexpr int kReparseBatch = 100;

// Never returns.
void recover_event_queue(const std::string& db_path, const CollectionHooks& hooks, const RecoveryWorkers& workers);

// Step by step, for the start-up and for tests:

// Waits in 1 s steps while update_probation_until lies in the future. Stops at once when the database cannot be
// opened, the key is absent or its value is not an unsigned number.
void wait_out_probation(const std::string& db_path);

// Sets the process-wide collection-hold flag from the stored hold; an unreadable hold holds collection too.
void load_collection_hold(core::Db& db);

// The queue repair in one transaction; any failure rolls all of it back.
Result<void> repair_event_queue(core::Db& db);

// Parses up to 100 receipts still 'received', oldest first; every one is tried and the first error is returned.
Result<void> reparse_received_receipts(core::Db& db);

// Starts a collection thread (start_thread) for every configured address not in the running set, adding it there.
using StartCollection = std::function<void(const std::string& address)>;
void start_missing_collectors(core::Db& db, RunningAddresses& running, const StartCollection& start_thread);

}  // namespace vorn::events
