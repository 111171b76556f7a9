#include "events/queue_session.h"

#include <chrono>
#include <limits>
#include <thread>

#include "core/db_busy.h"
#include "platform/process.h"

namespace vorn::events {

Result<std::int64_t> open_queue_session(core::Db& db, const HeadObservation& obs) {
  if (db.in_transaction() || obs.device.empty() || obs.epoch.empty() ||
      obs.position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail("invalid_queue_evidence");
  TRY(db.run("INSERT INTO queue_sessions(device,epoch) VALUES(?1,?2)", obs.device, obs.epoch));
  return db.last_insert_rowid();
}

std::string hold_reason_of(const Error& e) {
  return core::is_busy_error(e) ? std::string(kDatabaseLockedHold) : e.message;
}

Result<void> set_queue_hold(core::Db& db, std::string_view device, std::string_view reason) {
  TRY(db.run("INSERT INTO queue_holds(device,reason) VALUES(?1,?2) ON CONFLICT(device) DO UPDATE SET reason=?2,"
             "held_at=datetime('now')",
             device, reason));
  return {};
}

Result<std::string> new_queue_epoch(core::Db& db, std::string_view device, std::string_view prefix) {
  std::string head = std::string(prefix) + std::to_string(platform::process_id()) + "-";
  for (;;) {
    auto stamp = TRY(db.query_text("SELECT strftime('%Y%m%d%H%M%f','now')"));
    std::string epoch = head + stamp.value_or("");
    auto taken = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM queue_sessions WHERE device=?1 AND epoch=?2)",
                                  device, epoch));
    if (taken.value_or(0) == 0) return epoch;
    // SQLite's 'now' is the real time, so the wait is real too; it lasts at most a millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vorn::events
