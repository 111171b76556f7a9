#include "events/collection.h"

#include <limits>
#include <vector>

#include "controller/address.h"
#include "controller/collection_hold.h"
#include "controller/device_addresses.h"
#include "controller/no_answer.h"
#include "controller/health.h"
#include "controller/maintenance.h"
#include "core/connection_pool.h"
#include "core/text.h"
#include "events/poll_interval.h"
#include "events/queue_advance.h"
#include "events/queue_head.h"
#include "events/queue_session.h"
#include "events/receipts.h"
#include "events/transport_health.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/crash_point.h"

namespace vorn::events {

namespace {

constexpr std::string_view kPostflightHold = "postflight_read_failed";
constexpr std::string_view kLockedHold = kDatabaseLockedHold;
constexpr std::size_t kNoticeChars = 180;

void print(const std::string& line) { platform::write_stderr(line + "\n"); }

bool is_verification_hold(std::string_view reason) {
  return reason == "unknown_event_not_eligible" || reason == "receipt_not_verified" ||
         reason == "receipt_source_mismatch";
}

// Whether a hold may be lifted now. The caller holds the read side of the maintenance gate, so the maintenance
// flag cannot have been set since it was taken (asking for it again here could deadlock behind a waiting
// writer); only the collection hold can have appeared.
bool may_lift_hold() { return !controller::collection_hold_flag(); }

// Spacing of a per-node action: true (and the attempt recorded) when the last one is at least spacing_ms old.
bool due(std::map<std::uint8_t, std::int64_t>& last, std::uint8_t node, std::int64_t spacing_ms) {
  std::int64_t now = platform::steady_ms();
  auto it = last.find(node);
  if (it != last.end() && now - it->second < spacing_ms) return false;
  last[node] = now;
  return true;
}

// The prepared advance of the head just stored: proves the receipt, checks the session and the position, and
// inserts the row, all in one transaction. The read-then-write transaction takes the write lock up front, so a
// commit of another connection in between cannot fail it without waiting.
Result<std::int64_t> prepare_advance(core::Db& db, const QueueTarget& target, const HeadObservation& obs,
                                     std::int64_t receipt_id) {
  if (db.in_transaction() || obs.position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return fail("invalid_queue_evidence");
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  VerifiedReceipt receipt = TRY(verify_receipt_stored(db, receipt_id));
  auto active = TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM queue_sessions WHERE id=?1 AND device=?2 AND epoch=?3 AND state='active')",
      *target.session_id, target.device, target.epoch));
  if (active.value_or(0) == 0 || receipt.source_device != target.device || !obs.head ||
      *obs.head != receipt.raw_frame)
    return fail("head_or_session_mismatch");
  auto last = TRY(db.query_int("SELECT MAX(position) FROM queue_advances WHERE session_id=?1 AND state='confirmed'",
                               *target.session_id));
  auto position = static_cast<std::int64_t>(obs.position);
  if (last && position != *last + 1) return fail("nonconsecutive_occurrence");
  TRY(db.run("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,reason) "
             "VALUES(?1,?2,?3,?4,?5,?6,?7)",
             *target.session_id, receipt_id, target.device, target.epoch, position, *obs.head,
             receipt.discard_reason ? "discard:" + *receipt.discard_reason : std::string()));
  std::int64_t id = db.last_insert_rowid();
  TRY(tx.commit());
  return id;
}

}  // namespace

std::uint64_t backoff_sleep_ms(std::uint32_t failures) {
  std::uint32_t shift = failures < 6 ? failures : 6;
  std::uint64_t ms = kBackoffBaseMs << shift;
  return ms < kBackoffCapMs ? ms : kBackoffCapMs;
}

AddressCollector::AddressCollector(std::string db_path, std::string address, CollectionHooks hooks)
    : db_path_(std::move(db_path)), address_(std::move(address)), hooks_(std::move(hooks)) {}

PassResult AddressCollector::run_pass() {
  auto opened = core::take_database(db_path_);
  if (!opened) {
    PassResult out;
    out.sleep_ms = kOpenRetryMs;
    return out;
  }
  PassResult out = run_pass_on(*opened);
  // Kept for the next pass (or a request) rather than parsed anew.
  core::give_back_database(db_path_, std::move(*opened));
  return out;
}

PassResult AddressCollector::run_pass_on(core::Db& db) {
  PassResult out;

  // Read afresh every pass: a controller added on this address is visited from the next pass on, a retired one
  // is dropped, and an unreadable list ends the thread until start-up recovery finds the address again.
  std::vector<std::uint8_t> nodes;
  if (auto list = controller::list_device_addresses(db)) {
    for (const auto& d : *list)
      if (d.address == address_) nodes.push_back(d.node);
  }
  if (nodes.empty()) {
    out.ended = true;
    return out;
  }

  bool paused = false;
  for (std::uint8_t node : nodes) {
    auto gate = controller::read_maintenance_gate();
    if (!gate) {
      paused = true;
      break;
    }
    NodeOutcome n = visit_node(db, node);
    out.reached |= n.reached;
    out.more_pending |= n.more_pending;
  }
  if (paused) out.reached = true;

  if (!out.reached) {
    if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
    if (out.more_pending) return out;
  } else {
    failures_ = 0;
    if (out.more_pending) return out;
    check_clocks(db, nodes);
  }
  out.sleep_ms = static_cast<std::int64_t>(failures_ != 0 ? backoff_sleep_ms(failures_) : idle_sleep_ms(db));
  return out;
}

std::uint64_t AddressCollector::idle_sleep_ms(core::Db& db) {
  auto ms = controller::split_branch_address(address_) ? read_branch_event_idle_poll_ms(db)
                                                         : read_event_idle_poll_ms(db);
  return ms ? *ms : kEventIdlePollDefault;
}

AddressCollector::NodeOutcome AddressCollector::visit_node(core::Db& db, std::uint8_t node) {
  std::string device = controller::format_device_key(address_, node);
  auto hold = db.query_text("SELECT reason FROM queue_holds WHERE device=?1", device);
  if (!hold) {
    print("無法確認設備收取是否暫停，停止本輪卡機操作（" + device + "）：" + hold.error().message);
    return {true, false};
  }
  if (*hold) return handle_hold(db, node, device, **hold);

  auto collected = collect_head(db, node, device);
  if (collected) return {true, *collected};
  print("事件收取未完成（" + device + "；如資料庫未保存成功，不會送出移除命令，下一輪會重試）：" +
        collected.error().message);
  // Judged by the link error's kind, not its text: a controller that takes the connection and then stays silent
  // or hangs up must back off like one that is switched off.
  return {!controller::controller_did_not_answer(collected.error()), false};
}

// The work on a device that is not held: reconcile what a previous pass left open, else observe the head, store
// it, prepare its advance and send it once. True when the queue moved or an advance was proven.
Result<bool> AddressCollector::collect_head(core::Db& db, std::uint8_t node, const std::string& device) {
  auto appeared = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM queue_holds WHERE device=?1)", device));
  if (appeared.value_or(0) != 0) return false;

  QueueTarget target{std::nullopt, device, "", &db, address_, node, false};
  std::optional<std::int64_t> session_id;
  std::string session_state;
  {
    auto stmt = TRY(db.prepare("SELECT id,epoch,state FROM queue_sessions WHERE device=?1 AND state IN "
                               "('active','blocked')"));
    TRY(stmt.bind(1, device));
    if (TRY(stmt.step())) {
      session_id = stmt.int64(0);
      target.epoch = stmt.text(1);
      session_state = stmt.text(2);
    }
  }

  if (session_id) {
    target.session_id = session_id;
    // A sent advance that was never settled (a restart, a lost reply) is proven read-only before anything else.
    auto open = TRY(db.query_int("SELECT id FROM queue_advances WHERE session_id=?1 AND state IN "
                                 "('inflight','acknowledged','uncertain')",
                                 *session_id));
    if (open) {
      auto proven = reconcile_queue_advance(db, *open, target);
      if (proven) return true;
      TRY(set_queue_hold(db, device, hold_reason_of(proven.error())));
      return false;
    }
    if (session_state == "blocked") {
      TRY(set_queue_hold(db, device, "session_blocked"));
      return false;
    }
  } else {
    std::string model = TRY(hooks_.device_model(db, device));
    bool h_series = model == "H";
    if (!h_series) {
      auto status = read_queue_status(address_, node, false);
      if (!status) {
        const std::string& why = status.error().message;
        TRY(record_transport_health(db, device, false, why));
        // Set up as E series but answering in another form: the model setting is wrong, not the link.
        if (why == "queue_status_unrecognized") TRY(set_queue_hold(db, device, "model_mismatch_e"));
        return std::unexpected(status.error());
      }
    }
    target.epoch = TRY(new_queue_epoch(db, device, h_series ? "H-local-" : "E-local-"));
    auto first = observe_queue_head(target, device);
    if (!first) {
      TRY(record_transport_health(db, device, false, first.error().message));
      return std::unexpected(first.error());
    }
    target.session_id = TRY(open_queue_session(db, *first));
  }

  auto observed = observe_queue_head(target, device);
  if (!observed) {
    TRY(record_transport_health(db, device, false, observed.error().message));
    return std::unexpected(observed.error());
  }
  TRY(record_poll_failure(db, device, true));
  if (!observed->head) return false;

  auto stored = store_event_receipt_row(db, address_, node, *observed->head);
  if (!stored) {
    std::string notice = core::first_chars(stored.error().message, kNoticeChars);
    (void)db.run("INSERT INTO event_collection_notices(source_device,kind,detail) VALUES(?1,'save_failed',?2) "
                 "ON CONFLICT(source_device,kind) DO UPDATE SET detail=?2,last_seen=datetime('now'),"
                 "seen_count=seen_count+1",
                 device, notice);
    return fail("事件尚未保存，沒有移除卡機紀錄；系統會重試：" + stored.error().message);
  }
  platform::crash_point("after_event");

  auto advance = prepare_advance(db, target, *observed, stored->id);
  if (!advance) {
    // A locked database becomes the hold "database is locked", which a later pass clears by itself.
    TRY(set_queue_hold(db, device, hold_reason_of(advance.error())));
    return std::unexpected(advance.error());
  }
  platform::crash_point("after_prepare");

  auto sent = send_queue_advance(db, *advance, target);
  if (!sent) {
    TRY(set_queue_hold(db, device, hold_reason_of(sent.error())));
    return false;
  }
  return true;
}

AddressCollector::NodeOutcome AddressCollector::handle_hold(core::Db& db, std::uint8_t node,
                                                            const std::string& device, const std::string& reason) {
  bool lifted = false;
  if (reason == kPostflightHold) {
    lifted = recheck_postflight(db, node, device);
  } else if (reason == kLockedHold) {
    lifted = clear_lock_hold(db, device);
  } else if (is_verification_hold(reason)) {
    lifted = clear_verification_hold(db, device);
  }
  if (!lifted) probe_held(db, node, device);
  return {true, lifted};
}

// The read after an advance failed: prove the same advance again, reading only, at most every 5 s.
bool AddressCollector::recheck_postflight(core::Db& db, std::uint8_t node, const std::string& device) {
  if (!due(last_postflight_check_, node, kPostflightRecheckMs)) return false;
  auto still = db.query_int("SELECT EXISTS(SELECT 1 FROM queue_holds WHERE device=?1 AND reason=?2)", device,
                            kPostflightHold);
  if (!still || still->value_or(0) == 0) return false;

  struct Open {
    std::int64_t id, session_id;
    std::string epoch, state, reason;
    std::int64_t send_started;
  };
  std::vector<Open> open;
  {
    auto stmt = db.prepare(
        "SELECT a.id,a.session_id,s.epoch,a.state,a.reason,a.send_started FROM queue_advances a JOIN queue_sessions s "
        "ON s.id=a.session_id WHERE a.device=?1 AND a.state IN ('prepared','inflight','acknowledged','uncertain')");
    if (!stmt || !stmt->bind(1, device)) return false;
    for (;;) {
      auto row = stmt->step();
      if (!row) return false;
      if (!*row) break;
      open.push_back({stmt->int64(0), stmt->int64(1), stmt->text(2), stmt->text(3), stmt->text(4), stmt->int64(5)});
    }
  }
  if (open.size() != 1) return false;
  const Open& a = open.front();
  if (a.state != "uncertain" || a.reason != kPostflightHold || a.send_started != 1) return false;

  QueueTarget target{a.session_id, device, a.epoch, &db, address_, node, false};
  auto proven = reconcile_queue_advance(db, a.id, target);
  if (!proven) {
    const std::string& why = proven.error().message;
    if (why == kPostflightHold) return false;
    (void)set_queue_hold(db, device, hold_reason_of(proven.error()));
    print("移除後重新核對未通過，設備維持暫停待人工處理：" + device + "：" + why);
    return false;
  }
  if (!may_lift_hold()) return false;
  if (!db.run("DELETE FROM queue_holds WHERE device=?1 AND reason=?2", device, kPostflightHold)) return false;
  (void)record_poll_failure(db, device, true);
  print("移除後核對讀取已補做並通過，恢復收取：" + device);
  return true;
}

// A hold left by a busy database: nothing was sent, so the unsent advance is given up and the head read again.
bool AddressCollector::clear_lock_hold(core::Db& db, const std::string& device) {
  auto tx = core::Transaction::begin(db, core::Transaction::Kind::immediate);
  if (!tx) return false;
  auto held = db.query_int("SELECT EXISTS(SELECT 1 FROM queue_holds WHERE device=?1 AND reason=?2)", device,
                           kLockedHold);
  auto sent = db.query_int("SELECT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND (state IN "
                           "('inflight','acknowledged','uncertain') OR (state='prepared' AND send_started<>0)))",
                           device);
  auto blocked = db.query_int("SELECT EXISTS(SELECT 1 FROM queue_sessions WHERE device=?1 AND state='blocked')", device);
  if (!held || !sent || !blocked || held->value_or(0) == 0 || sent->value_or(0) != 0 || blocked->value_or(0) != 0)
    return false;
  if (!may_lift_hold()) return false;
  if (!db.run("UPDATE queue_advances SET state='abandoned',reason=CASE WHEN reason='' THEN "
              "'database_lock_before_send' ELSE 'database_lock_before_send:'||reason END,finished_at=datetime('now') "
              "WHERE device=?1 AND state='prepared' AND send_started=0",
              device))
    return false;
  if (!db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state='active'", device)) return false;
  auto deleted = db.run("DELETE FROM queue_holds WHERE device=?1 AND reason='database is locked'", device);
  if (!deleted || *deleted != 1) return false;
  return tx->commit().has_value();
}

// A hold on a receipt that could not be proven: lifted once the device's newest settled receipt proves stored and
// nothing of the device is unresolved.
bool AddressCollector::clear_verification_hold(core::Db& db, const std::string& device) {
  auto quiet = [&]() -> Result<bool> {
    auto unresolved = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND state IN "
                                       "('prepared','inflight','acknowledged','uncertain'))",
                                       device));
    auto blocked = TRY(
        db.query_int("SELECT EXISTS(SELECT 1 FROM queue_sessions WHERE device=?1 AND state='blocked')", device));
    return unresolved.value_or(0) == 0 && blocked.value_or(0) == 0;
  };
  auto before = quiet();
  if (!before || !*before) return false;
  auto newest = db.query_int("SELECT id FROM event_receipts WHERE source_device=?1 AND state IN "
                             "('parsed','rejected','non_event','collision') ORDER BY id DESC LIMIT 1",
                             device);
  if (!newest || !*newest) return false;
  auto proven = verify_receipt_stored(db, **newest);
  if (!proven) {
    print("事件未通過自動核對，設備暫時保留佇列：" + device + "：" + proven.error().message);
    return false;
  }
  auto tx = core::Transaction::begin(db, core::Transaction::Kind::immediate);
  if (!tx) return false;
  auto held = db.query_int("SELECT EXISTS(SELECT 1 FROM queue_holds WHERE device=?1 AND reason IN "
                           "('unknown_event_not_eligible','receipt_not_verified','receipt_source_mismatch'))",
                           device);
  auto still_quiet = quiet();
  if (!held || held->value_or(0) == 0 || !still_quiet || !*still_quiet) return false;
  if (!may_lift_hold()) return false;
  if (!db.run("UPDATE queue_sessions SET state='closed' WHERE device=?1 AND state='active'", device)) return false;
  auto deleted = db.run("DELETE FROM queue_holds WHERE device=?1 AND reason IN ('unknown_event_not_eligible',"
                        "'receipt_not_verified','receipt_source_mismatch')",
                        device);
  if (!deleted || *deleted != 1) return false;
  return tx->commit().has_value();
}

// A held device is only probed, read-only, at most every 30 s: the operator sees whether it still answers.
void AddressCollector::probe_held(core::Db& db, std::uint8_t node, const std::string& device) {
  if (!due(last_probe_, node, kProbeSpacingMs)) return;
  auto label = hooks_.detect_device_model(address_, node, kProbeTimeoutMs);
  auto recorded = hooks_.record_probe_health(db, device, label.has_value(),
                                             label ? std::string_view(*label) : kProbeNoReplyText);
  if (!recorded) print("暫停設備唯讀探測狀態保存失敗（" + device + "）：" + recorded.error().message);
}

// Each controller's clock, read at most every ten minutes and stored with its drift; never set from here.
void AddressCollector::check_clocks(core::Db& db, const std::vector<std::uint8_t>& nodes) {
  for (std::uint8_t node : nodes) {
    if (!due(last_clock_read_, node, kClockReadSpacingMs)) continue;
    std::string device = controller::format_device_key(address_, node);
    auto clock = hooks_.read_device_clock(address_, node);
    if (!clock) {
      print("時鐘讀取失敗（" + device + "）：" + clock.error().message);
      continue;
    }
    auto recorded = hooks_.record_device_clock(db, device, controller::clock_drift(*clock, platform::unix_ms()),
                                                controller::format_device_clock(*clock));
    if (!recorded) print("時鐘讀取失敗（" + device + "）：" + recorded.error().message);
  }
}

void collect_device_events(const std::string& db_path, const std::string& address,
                           std::shared_ptr<RunningAddresses> running, const CollectionHooks& hooks) {
  AddressCollector collector(db_path, address, hooks);
  for (;;) {
    PassResult pass = collector.run_pass();
    if (pass.ended) {
      std::lock_guard guard(running->mutex);
      running->addresses.erase(address);
      return;
    }
    if (pass.sleep_ms > 0) platform::sleep_ms(pass.sleep_ms);
  }
}

}  // namespace vorn::events
