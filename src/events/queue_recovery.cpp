#include "events/queue_recovery.h"

#include <set>
#include <vector>

#include "controller/collection_hold.h"
#include "controller/device_addresses.h"
#include "core/database.h"
#include "core/parse.h"
#include "core/settings.h"
#include "events/receipts.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/thread.h"

namespace vorn::events {

namespace {

void print(const std::string& line) { platform::write_stderr(line + "\n"); }

// Receipts that hold no event of their own (the discardable ones): once the controller let go of them (a
// confirmed advance and nothing unresolved), the journal has nothing more to tell. Non-events that never had an
// advance are purged too: they were never in a queue.
constexpr const char* kPurgeable =
    "state IN ('rejected','isolated','collision','non_event') AND detail IN ('source_mismatch','frame_length',"
    "'frame_invalid','response_destination','event_length','event_time_invalid','parser_version_unknown',"
    "'not_event','different_raw_same_fields')";
constexpr const char* kRemovalConfirmed =
    "EXISTS(SELECT 1 FROM queue_advances a WHERE a.receipt_id=event_receipts.id AND a.state='confirmed') AND NOT "
    "EXISTS(SELECT 1 FROM queue_advances a WHERE a.receipt_id=event_receipts.id AND a.state NOT IN "
    "('confirmed','abandoned'))";

}  // namespace

void wait_out_probation(const std::string& db_path) {
  for (;;) {
    std::optional<std::uint64_t> until;
    {
      auto db = core::open_database(db_path);
      if (!db) return;
      auto value = core::get_setting(*db, "update_probation_until");
      if (!value || !*value) return;
      auto parsed = core::parse_int<std::uint64_t>(**value);
      if (!parsed) return;
      until = *parsed;
    }
    if (static_cast<std::uint64_t>(core::unix_now()) >= *until) return;
    platform::sleep_ms(kProbationStepMs);
  }
}

void load_collection_hold(core::Db& db) {
  auto held = controller::restore_collection_held(db);
  if (!held) {
    controller::set_collection_hold_flag(true);
    print("無法確認還原後收取狀態，為安全起見暫停事件收取：" + held.error().message);
    return;
  }
  controller::set_collection_hold_flag(*held);
}

Result<void> repair_event_queue(core::Db& db) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  // Prepared but never sent: nothing may send it later, so it is given up and the event read again.
  TRY(db.run("UPDATE queue_advances SET state='abandoned',reason='restart_before_send',finished_at=datetime('now') "
             "WHERE state='prepared' AND send_started=0"));
  TRY(db.exec(std::string("UPDATE queue_advances SET raw_frame=x'' WHERE receipt_id IN (SELECT id FROM "
                          "event_receipts WHERE ") +
              kPurgeable + " AND " + kRemovalConfirmed + ");DELETE FROM event_receipts WHERE " + kPurgeable +
              " AND ((" + kRemovalConfirmed +
              ") OR (state='non_event' AND detail='not_event' AND NOT EXISTS(SELECT 1 FROM queue_advances a WHERE "
              "a.receipt_id=event_receipts.id)));"));
  TRY(db.run("UPDATE queue_sessions SET state='closed' WHERE state='active' AND id NOT IN (SELECT session_id FROM "
             "queue_advances WHERE state IN ('inflight','acknowledged','uncertain'))"));
  TRY(tx.commit());
  return {};
}

Result<void> reparse_received_receipts(core::Db& db) {
  std::vector<std::int64_t> ids;
  {
    auto stmt = TRY(db.prepare("SELECT id FROM event_receipts WHERE state='received' ORDER BY id LIMIT 100"));
    while (TRY(stmt.step())) ids.push_back(stmt.int64(0));
  }
  std::optional<Error> first;
  for (std::int64_t id : ids) {
    auto parsed = parse_event_receipt(db, id);
    if (!parsed && !first) first = parsed.error();
  }
  if (first) return std::unexpected(*first);
  return {};
}

void start_missing_collectors(core::Db& db, RunningAddresses& running, const StartCollection& start_thread) {
  auto list = controller::list_device_addresses(db);
  if (!list) return;
  std::set<std::string> addresses;
  for (const auto& d : *list) addresses.insert(d.address);
  for (const std::string& address : addresses) {
    {
      std::lock_guard guard(running.mutex);
      if (!running.addresses.insert(address).second) continue;
    }
    start_thread(address);
  }
}

void recover_event_queue(const std::string& db_path, const CollectionHooks& hooks, const RecoveryWorkers& workers) {
  wait_out_probation(db_path);
  {
    auto db = core::open_database(db_path);
    if (!db) {
      // Without a database the hold cannot be known: collection stays paused and the repair waits for the next
      // start.
      controller::set_collection_hold_flag(true);
    } else {
      load_collection_hold(*db);
      if (auto repaired = repair_event_queue(*db); !repaired)
        print("佇列狀態恢復失敗：" + repaired.error().message);
    }
  }

  for (const auto* worker : {&workers.apply_jobs, &workers.fingerprint_jobs, &workers.daily_scheduler}) {
    if (!*worker) continue;
    auto body = *worker;
    if (auto started = platform::spawn_detached([db_path, body] { body(db_path); }); !started)
      print(started.error().message);
  }

  auto running = std::make_shared<RunningAddresses>();
  for (;;) {
    if (auto db = core::open_database(db_path)) {
      if (auto reparsed = reparse_received_receipts(*db); !reparsed)
        print("原始事件恢復失敗：" + reparsed.error().message);
      start_missing_collectors(*db, *running, [&](const std::string& address) {
        auto started = platform::spawn_detached(
            [db_path, address, running, hooks] { collect_device_events(db_path, address, running, hooks); });
        if (!started) {
          // Tried again at the next supervision round.
          std::lock_guard guard(running->mutex);
          running->addresses.erase(address);
        }
      });
    }
    platform::sleep_ms(kSupervisePeriodMs);
  }
}

}  // namespace vorn::events
