/*
 * Removes one old power-restore event with a mismatched station number from an E-series
 * controller's queue on an administrator's approval, and lists the receipts that qualify.
 * isolate_queue_event checks the receipt, device, hold and account, then observes the head under
 * the device lock. prepare_isolation repeats the decisive checks in one transaction and inserts
 * the advance, send_queue_advance sends and proves it, and finish_isolation purges and audits. A
 * failure while preparing or sending becomes the device's hold reason, except when the account
 * lacks the right.
 */
#include "events/queue_isolation.h"

#include <chrono>
#include <climits>
#include <mutex>

#include "controller/device_lock.h"
#include "controller/event.h"
#include "controller/maintenance.h"
#include "core/audit.h"
#include "core/json_text.h"
#include "events/event_text.h"
#include "events/queue_advance.h"
#include "events/queue_head.h"
#include "events/queue_session.h"
#include "events/receipts.h"
#include "platform/clock.h"

namespace vorn::events {

namespace {

constexpr std::uint8_t kFuncPowerRestore = 24;
constexpr std::int64_t kOldEventSeconds = 157'680'000;  // 1825 days

constexpr std::string_view kNotSourceMismatch = "這筆收據已變更或不是來源站號不符";
constexpr std::string_view kNotEligibleDevice = "只允許對仍啟用的 E 系列來源站號不符事件執行此操作";
constexpr std::string_view kNotVerificationHold = "設備目前不是因未核對事件而暫停";
constexpr std::string_view kUnresolvedWork = "設備有尚未核對的移除工作；先完成唯讀狀態確認";
constexpr std::string_view kSessionBlocked = "佇列工作階段已停住；不可自動略過或重送";
constexpr std::string_view kHeadChanged = "卡機最舊事件已變更；維持暫停，沒有移除任何事件";
constexpr std::string_view kAdminRequired = "admin_required_for_event_isolation";

// Counts each attempt that is neither confirmed nor abandoned. It goes by device, not session, so
// an open attempt from an earlier session also stands in the way. Used once before the controller
// is contacted and again inside the preparing transaction.
constexpr std::string_view kUnresolvedSql =
    "SELECT EXISTS(SELECT 1 FROM queue_advances WHERE device=?1 AND state IN "
    "('prepared','inflight','acknowledged','uncertain'))";

struct Receipt {
  std::string source_device;
  controller::Bytes raw_frame;
  // Kept at database width so that it can be compared with the configured node before it is
  // narrowed to a byte.
  std::int64_t requested_node = 0;
  std::string state, detail;
};

// The receipt, none when no row has the id.
Result<std::optional<Receipt>> read_receipt(core::Db& db, std::int64_t id) {
  auto stmt = TRY(db.prepare(
      "SELECT source_device,raw_frame,requested_node,state,detail FROM event_receipts WHERE id=?1"));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return std::nullopt;
  return Receipt{stmt.text(0), stmt.blob(1), stmt.int64(2), stmt.text(3), stmt.text(4)};
}

// Stricter than receipt_discard_reason, which also accepts the state isolated: only a receipt
// still rejected can start an isolation.
bool is_source_mismatch(const Receipt& r) { return r.state == "rejected" && r.detail == "source_mismatch"; }

// Asks the database each time, before the controller is contacted, while preparing and while
// finishing, so a right withdrawn midway takes effect at the next step. An unknown account gives
// false.
Result<bool> enabled_admin(core::Db& db, std::int64_t account_id) {
  auto yes = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM auth_accounts WHERE id=?1 AND role='admin' AND enabled=1)",
                              account_id));
  return yes.value_or(0) != 0;
}

std::int64_t now_unix() { return platform::unix_ms() / 1000; }

// The preparation of the advance, in one transaction: everything is checked again against the stored rows and
// the observed head, the approval is audited and the advance inserted as prepared. Gives the advance's id.
Result<std::int64_t> prepare_isolation(core::Db& db, std::int64_t receipt_id, std::int64_t account_id,
                                       std::int64_t session_id, const std::string& epoch,
                                       const HeadObservation& head, bool& leave_hold) {
  // The write lock is taken before the first check, so no other connection can change a checked
  // row before the insert commits.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const std::optional<Receipt> found = TRY(read_receipt(db, receipt_id));
  if (!found || !is_source_mismatch(*found)) return fail("receipt_not_source_mismatch");
  const Receipt& r = *found;
  if (!TRY(enabled_admin(db, account_id))) {
    // The caller's right, not the controller, is in question: the hold keeps the reason collection gave it.
    leave_hold = true;
    return fail(std::string(kAdminRequired));
  }
  TRY(check_isolation_eligible(r.raw_frame, static_cast<std::uint8_t>(r.requested_node), now_unix()));
  // The head was observed before this transaction began, so it is matched against the receipt as
  // stored now, not against the copy the caller read.
  if (head.device != r.source_device || !head.head || *head.head != r.raw_frame)
    return fail("head_or_session_mismatch");
  // Written in the same transaction as the advance: if a later check fails, no approval is left on
  // record without an advance.
  TRY(core::write_audit(db, account_id, "event_receipt_isolate_approve", std::to_string(receipt_id), "approved"));
  // Must succeed in this transaction, because a prepared row stands for a receipt already proven
  // to be stored.
  TRY(verify_receipt_stored(db, receipt_id));
  auto active = TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM queue_sessions WHERE id=?1 AND device=?2 AND epoch=?3 AND state='active')",
      session_id, r.source_device, epoch));
  if (active.value_or(0) == 0) return fail("queue_session_not_active");
  auto unresolved = TRY(db.query_int(kUnresolvedSql, r.source_device));
  if (unresolved.value_or(0) != 0) return fail("queue_advance_unresolved");
  // With no confirmed advance in the session, the first position is accepted as it is. After that
  // there may be no gap: if the last confirmed one is 12, only 13 is accepted.
  auto last = TRY(db.query_int(
      "SELECT MAX(position) FROM queue_advances WHERE session_id=?1 AND state='confirmed'", session_id));
  const auto position = static_cast<std::int64_t>(head.position);
  if (last && position != *last + 1) return fail("nonconsecutive_occurrence");
  // The state is not named here, so the table's default has to supply the prepared that
  // send_queue_advance requires.
  TRY(db.run("INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame) "
             "VALUES(?1,?2,?3,?4,?5,?6)",
             session_id, receipt_id, r.source_device, epoch, position, r.raw_frame));
  // Must be read before another insert on this connection replaces it.
  const std::int64_t advance_id = db.last_insert_rowid();
  TRY(tx.commit());
  return advance_id;
}

// The finish once the advance is confirmed: the receipt is purged (normally the advance's own reconciliation
// did that already) and the result audited.
Result<void> finish_isolation(core::Db& db, std::int64_t advance_id, std::int64_t account_id) {
  std::int64_t receipt_id = 0;
  std::string device, state, reason;
  {
    auto stmt = TRY(db.prepare("SELECT receipt_id,device,state,reason FROM queue_advances WHERE id=?1"));
    TRY(stmt.bind(1, advance_id));
    if (!TRY(stmt.step())) return fail("Query returned no rows");
    receipt_id = stmt.int64(0);
    device = stmt.text(1);
    state = stmt.text(2);
    reason = stmt.text(3);
  }
  // Nothing may be purged on the strength of a sent command alone; only the confirmed state proves
  // that the event left the controller.
  if (state != "confirmed") return fail("queue_advance_not_confirmed");
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  if (!TRY(enabled_admin(db, account_id))) return fail(std::string(kAdminRequired));
  auto pending = TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM event_receipts WHERE id=?1 AND source_device=?2 AND state IN "
      "('rejected','isolated') AND detail='source_mismatch')",
      receipt_id, device));
  // Reconciliation normally deleted the receipt already, so nothing is pending. If it is still
  // there and the reason lacks the prefix, the advance was not confirmed as a discard, and
  // deleting the receipt would lose a record nobody released.
  if (pending.value_or(0) != 0 && !reason.starts_with("discarded:")) return fail("receipt_isolation_finalize_conflict");
  // This update and the delete below change nothing further when reconciliation has purged
  // already, so both can run unconditionally. They commit together with the audit entry that
  // reports them.
  TRY(db.run("UPDATE queue_advances SET raw_frame=x'' WHERE id=?1", advance_id));
  TRY(db.run("DELETE FROM event_receipts WHERE id=?1 AND source_device=?2", receipt_id, device));
  TRY(core::write_audit(db, account_id, "event_receipt_isolate_result", std::to_string(receipt_id),
                        "confirmed_and_purged"));
  return tx.commit();
}

}  // namespace

// Decides from the raw bytes alone and takes the time as a parameter, so the list, the first check
// and the preparation apply the same rule. Accepted is a readable power-restore event sent from
// node 0 whose own node differs from the requested one and whose time lies far enough back.
Result<void> check_isolation_eligible(controller::ByteView raw_frame, std::uint8_t requested_node,
                                      std::int64_t now) {
  auto frame = controller::decode_short_frame(raw_frame);
  if (!frame) return fail("receipt_checksum");
  auto event = controller::decode_event_record(*frame);
  if (!event) return fail("receipt_payload");
  if (event->func_code != kFuncPowerRestore || frame->node != 0 || event->node == requested_node)
    return fail("isolation_requires_old_power_restore_source_mismatch");
  // The year byte counts from 2000 whatever its value: a byte above 99 is a date to come, not an invalid one
  // (the receipt parser's own rule stops at 2099).
  const std::chrono::year_month_day date{std::chrono::year(event->year + 2000), std::chrono::month(event->month),
                                         std::chrono::day(event->day)};
  // Must come before the conversion below: sys_days would carry an impossible date such as 31
  // April over into 1 May and not reject it.
  if (!date.ok() || event->hour > 23 || event->minute > 59 || event->second > 59) return fail("event_time_invalid");
  // Whole days since 1970 in seconds plus the time of day: 1 January 2000 is day 10957, so
  // 01:00:05 on that date gives 946684800 + 3605 = 946688405.
  const std::int64_t at = std::int64_t{std::chrono::sys_days(date).time_since_epoch().count()} * 86400 +
                          event->hour * 3600 + event->minute * 60 + event->second;
  // The limit itself is refused: an event exactly 1825 days old fails and one a second older
  // passes. A date in the future fails here too.
  if (at >= now - kOldEventSeconds) return fail("isolation_event_not_old");
  return {};
}

Result<void> isolate_queue_event(core::Db& db, std::int64_t receipt_id, std::int64_t account_id) {
  // Held in a local variable until the function returns, so it covers the sending as well. If it
  // is refused, the call ends before the database or the controller is touched.
  auto gate = controller::read_maintenance_gate();
  if (!gate) return fail("系統更新準備中，請稍後重試");

  // A receipt that is gone (purged by an isolation already done, or never stored) is no longer such an event.
  const std::optional<Receipt> found = TRY(read_receipt(db, receipt_id));
  if (!found || !is_source_mismatch(*found)) return fail(std::string(kNotSourceMismatch));
  const Receipt& receipt = *found;
  TRY(check_isolation_eligible(receipt.raw_frame, static_cast<std::uint8_t>(receipt.requested_node), now_unix()));
  const std::string& device = receipt.source_device;

  std::string address, model;
  std::int64_t node = 0;
  bool retired = false;
  {
    auto stmt = TRY(db.prepare("SELECT address,node,model,retired_at FROM configured_devices WHERE device_key=?1"));
    TRY(stmt.bind(1, device));
    if (!TRY(stmt.step())) return fail(std::string(kNotEligibleDevice));
    address = stmt.text(0);
    node = stmt.int64(1);
    model = stmt.text(2);
    retired = !stmt.text(3).empty();
  }
  // The node must still be the one the receipt was requested from; after a change of configuration
  // the old receipt no longer describes this device.
  if (node != receipt.requested_node || model != "E" || retired) return fail(std::string(kNotEligibleDevice));

  // Only a device paused over an unverified receipt qualifies. No hold, or a hold for another
  // reason, ends the call, and that includes a different reason stored by a failed attempt further
  // down.
  auto hold = TRY(db.query_text("SELECT reason FROM queue_holds WHERE device=?1", device));
  if (!hold || (*hold != "receipt_not_verified" && *hold != "receipt_source_mismatch"))
    return fail(std::string(kNotVerificationHold));
  auto unresolved = TRY(db.query_int(kUnresolvedSql, device));
  if (unresolved.value_or(0) != 0) return fail(std::string(kUnresolvedWork));
  // The right is checked before the controller is asked anything, and the hold is left as collection set it.
  if (!TRY(enabled_admin(db, account_id))) return fail(std::string(kAdminRequired));

  // Held from the first observation to the end, so nobody else using this lock can move the queue
  // between the comparison and the command. The pointer is declared before the guard and so
  // outlives it. The true in the target tells the exchange helpers not to take the lock again.
  auto lock = controller::device_lock(address);
  std::lock_guard guard(*lock);
  QueueTarget target{std::nullopt, device, "", &db, address, static_cast<std::uint8_t>(node), true};

  std::optional<std::int64_t> session_id;
  {
    auto stmt = TRY(db.prepare("SELECT id,epoch,state FROM queue_sessions WHERE device=?1 AND state IN "
                               "('active','blocked') ORDER BY id DESC LIMIT 1"));
    TRY(stmt.bind(1, device));
    if (TRY(stmt.step())) {
      // A blocked session ends the call before any request is sent. Opening a fresh session beside
      // it would sidestep the doubt that blocked it.
      if (stmt.text(2) == "blocked") return fail(std::string(kSessionBlocked));
      session_id = stmt.int64(0);
      target.epoch = stmt.text(1);
    }
  }
  if (!session_id) {
    // The epoch has to be set before the observation, because its prefix selects the rules. The
    // session is opened only once the head proves to be this receipt's event, so a changed head
    // leaves no new session behind.
    target.epoch = TRY(new_queue_epoch(db, device, "E-isolate-"));
    HeadObservation first = TRY(observe_queue_head(target, device));
    if (!first.head || *first.head != receipt.raw_frame) return fail(std::string(kHeadChanged));
    session_id = TRY(open_queue_session(db, first));
  }
  target.session_id = session_id;

  // Repeated even after a session was just opened: this observation carries the session's epoch,
  // and its position is the one written to the advance.
  HeadObservation head = TRY(observe_queue_head(target, device));
  if (!head.head || *head.head != receipt.raw_frame || head.epoch != target.epoch)
    return fail(std::string(kHeadChanged));

  // From here on a failure is about the controller's queue, so it becomes the device's hold reason.
  bool leave_hold = false;
  Result<std::int64_t> prepared = [&]() -> Result<std::int64_t> {
    // The position is unsigned but stored in a signed 64-bit column, so a value above INT64_MAX is
    // refused before the cast.
    if (db.in_transaction() || head.position > static_cast<std::uint64_t>(INT64_MAX))
      return fail("invalid_queue_evidence");
    return prepare_isolation(db, receipt_id, account_id, *session_id, target.epoch, head, leave_hold);
  }();
  if (!prepared) {
    // Set only when the account's right was refused during preparation; the device then keeps its
    // earlier reason and the isolation can be tried again by an entitled account.
    if (!leave_hold) TRY(set_queue_hold(db, device, hold_reason_of(prepared.error())));
    return std::unexpected(prepared.error());
  }

  auto sent = send_queue_advance(db, *prepared, target);
  if (!sent) {
    const std::string why = sent.error().message;
    // The hold is stored first and its failure is returned. The audit entry after it is best
    // effort: its result is dropped so that the caller still learns why the removal could not be
    // confirmed.
    TRY(set_queue_hold(db, device, hold_reason_of(sent.error())));
    (void)core::write_audit(db, account_id, "event_receipt_isolate_result", std::to_string(receipt_id),
                            "unconfirmed:" + why);
    return fail("移除結果未能核實，設備維持暫停：" + why);
  }
  return finish_isolation(db, *prepared, account_id);
}

// A preselection only: the device's model, its configured node, open advances and the account's
// right are not looked at here, and isolate_queue_event can still refuse a listed receipt. A
// database error midway returns the error, not a partial list.
Result<std::string> isolation_candidates_json(core::Db& db) {
  auto stmt = TRY(db.prepare(
      "SELECT r.id,r.source_device,r.requested_node,r.raw_frame FROM event_receipts r "
      "JOIN queue_holds h ON h.device=r.source_device "
      "WHERE r.state='rejected' AND r.detail='source_mismatch' "
      "AND h.reason IN ('receipt_not_verified','receipt_source_mismatch') ORDER BY r.id"));
  // Taken once, so that all rows are judged against the same moment.
  const std::int64_t now = now_unix();
  std::string items;
  while (TRY(stmt.step())) {
    const controller::Bytes raw = stmt.blob(3);
    const std::int64_t node = stmt.int64(2);
    if (!check_isolation_eligible(raw, static_cast<std::uint8_t>(node), now)) continue;
    // Decoded again because the eligibility check only answers yes or no, and the event's own
    // fields are needed for the output.
    auto frame = controller::decode_short_frame(raw);
    if (!frame) continue;
    auto event = controller::decode_event_record(*frame);
    if (!event) continue;
    if (!items.empty()) items += ',';
    items += "{\"id\":" + std::to_string(stmt.int64(0)) + ",\"device\":\"" + core::json_escape(stmt.text(1)) +
             "\",\"node\":" + std::to_string(node) + ",\"source_node\":" + std::to_string(event->node) +
             ",\"time\":\"" + format_event_time(*event) + "\",\"event\":\"" +
             core::json_escape(event_display_name(event->func_code, event->detail_code)) + "\"}";
  }
  return "{\"ok\":true,\"receipts\":[" + items + "]}";
}

}  // namespace vorn::events
