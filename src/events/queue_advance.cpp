/*
 * Takes one stored event off a controller's queue with a single advance command, then proves from
 * a re-read head that the queue moved by one. send_queue_advance checks the stored receipt and the
 * head, commits the row as inflight, exchanges the frame, records the reply and hands over to
 * reconcile_queue_advance, which can also be called alone for a row already sent. The
 * queue_advances row carries the state between these steps, and no write transaction opened here
 * spans an exchange with the controller. A failed head read, a changed head or an unproven result
 * goes through uncertain, which also blocks the session.
 */
#include "events/queue_advance.h"

#include "controller/event.h"
#include "events/access_events.h"
#include "events/event_text.h"
#include "events/receipts.h"
#include "platform/crash_point.h"

namespace vorn::events {

namespace {

using controller::Bytes;

constexpr int kSynchronousFull = 2;

// The read-then-write transactions below take the write lock up front: a deferred one fails at once, without
// waiting, when another connection commits between its read and its first write.
Result<core::Transaction> begin_write(core::Db& db) {
  return core::Transaction::begin(db, core::Transaction::Kind::immediate);
}

// The acknowledgement of a queue advance: a whole short frame from node 0 with function 4 and 1 to 11 data bytes,
// naming the requested node; an H-series controller answers with exactly six data bytes, the first 0.
bool is_advance_ack(controller::ByteView reply, std::uint8_t requested_node, bool h_series) {
  // Byte 1 counts the bytes after the first two, so a value of 5 demands a reply of exactly 7
  // bytes. The size test comes first because reply[1] may not exist.
  if (reply.size() < 2 || reply.size() != static_cast<std::size_t>(reply[1]) + 2) return false;
  auto frame = controller::decode_short_frame(reply);
  if (!frame || frame->node != 0 || frame->func != controller::kFuncAck) return false;
  if (frame->data.empty() || frame->data.size() > 11) return false;
  // The requested node in the first data byte is enough for either series. With node 3 requested,
  // an H-series reply of six bytes starting with 0 also passes, but five bytes starting with 0 do
  // not.
  if (frame->data[0] == requested_node) return true;
  return h_series && frame->data.size() == 6 && frame->data[0] == 0;
}

// Always returns an error, so callers can return its result directly: the reason if the row was
// marked, or the marking's own error if that failed. The marking opens its own transaction, so
// callers must have closed theirs.
Result<void> uncertain(core::Db& db, const QueueAdvance& a, std::int64_t id, std::string_view reason) {
  TRY(mark_advance_uncertain(db, id, a.session_id, reason));
  return fail(std::string(reason));
}

}  // namespace

// A missing row is an error, not an empty value. send_started is not loaded here; reconciliation
// asks for it separately.
Result<QueueAdvance> load_queue_advance(core::Db& db, std::int64_t advance_id) {
  auto stmt = TRY(db.prepare(
      "SELECT session_id,receipt_id,device,epoch,position,raw_frame,state FROM queue_advances WHERE id=?1"));
  TRY(stmt.bind(1, advance_id));
  if (!TRY(stmt.step())) return fail("Query returned no rows");
  return QueueAdvance{stmt.int64(0), stmt.int64(1), stmt.text(2), stmt.text(3),
                      stmt.int64(4), stmt.blob(5),  stmt.text(6)};
}

std::optional<std::string> receipt_discard_reason(std::string_view state, std::string_view detail, bool has_event) {
  // Handled before the states because this detail is accepted under two of them. With any other
  // state it gives none and does not fall through to the later rules.
  if (detail == "source_mismatch") {
    if (state == "rejected" || state == "isolated") return std::string(detail);
    return std::nullopt;
  }
  if (state == "rejected") {
    for (std::string_view d : {"frame_length", "frame_invalid", "response_destination", "event_length",
                               "event_time_invalid", "parser_version_unknown"})
      if (detail == d) return std::string(detail);
    return std::nullopt;
  }
  if (state == "non_event" && detail == "not_event") return std::string(detail);
  // The returned word differs from the stored detail: such an advance ends with the reason
  // "discarded:duplicate_fields". Without an event id the collision is not discardable, and
  // verify_receipt_stored then refuses it because its state is not parsed.
  if (state == "collision" && detail == "different_raw_same_fields" && has_event) return std::string("duplicate_fields");
  return std::nullopt;
}

Result<std::optional<std::string>> load_receipt_discard_reason(core::Db& db, std::int64_t receipt_id) {
  auto stmt = TRY(db.prepare("SELECT state,detail,event_id FROM event_receipts WHERE id=?1"));
  TRY(stmt.bind(1, receipt_id));
  if (!TRY(stmt.step())) return fail("Query returned no rows");
  return receipt_discard_reason(stmt.text(0), stmt.text(1), !stmt.is_null(2));
}

Result<VerifiedReceipt> verify_receipt_stored(core::Db& db, std::int64_t receipt_id) {
  // The setting belongs to the connection, so it is asked on the very one that will do the writes.
  // A missing value becomes -1 and fails.
  auto sync = TRY(db.query_int("PRAGMA synchronous"));
  if (sync.value_or(-1) != kSynchronousFull) return fail("full_durability_required");

  VerifiedReceipt out;
  std::int64_t version = 0;
  std::string state, detail;
  std::optional<std::int64_t> event_id;
  {
    auto stmt = TRY(db.prepare("SELECT source_device,raw_frame,requested_node,parser_version,state,event_id,detail "
                               "FROM event_receipts WHERE id=?1"));
    TRY(stmt.bind(1, receipt_id));
    if (!TRY(stmt.step())) return fail("Query returned no rows");
    out.source_device = stmt.text(0);
    out.raw_frame = stmt.blob(1);
    out.requested_node = static_cast<std::uint8_t>(stmt.int64(2));
    version = stmt.int64(3);
    state = stmt.text(4);
    event_id = stmt.opt_int64(5);
    detail = stmt.text(6);
  }
  const Bytes& raw = out.raw_frame;
  out.discard_reason = receipt_discard_reason(state, detail, event_id.has_value());
  // Leaves before the version, frame and event checks, since such a receipt may be unreadable or
  // hold no event. Its raw bytes are then the only evidence to compare with the head, so they must
  // exist and stay within the limit.
  if (out.discard_reason) {
    if (raw.empty() || raw.size() > kMaxReceiptBytes) return fail("receipt_not_verified");
    return out;
  }
  if (version != kParserVersion || raw.size() < 2 || raw.size() != static_cast<std::size_t>(raw[1]) + 2)
    return fail("receipt_not_verified");
  if (state != "parsed" || !event_id) return fail("receipt_not_verified");
  auto frame = controller::decode_short_frame(raw);
  if (!frame) return fail("receipt_checksum");
  auto event = controller::decode_event_record(*frame);
  if (!event) return fail("receipt_payload");
  if (frame->node != 0 || event->node != out.requested_node) return fail("receipt_source");

  // The stored event is not taken on the strength of its id: the raw frame is decoded again and
  // every field must match the row. One differing field makes EXISTS give 0.
  auto stored = TRY(db.query_int(
      "SELECT EXISTS(SELECT 1 FROM access_events WHERE id=?1 AND source_device=?2 AND node=?3 AND event_time=?4 AND "
      "func_code=?5 AND user_no=?6 AND card_tag=?7 AND port=?8)",
      *event_id, out.source_device, static_cast<int>(out.requested_node), format_event_time(*event),
      static_cast<int>(event->func_code), static_cast<int>(event->user_no), static_cast<std::int64_t>(event->card_tag),
      static_cast<int>(event->port)));
  if (stored.value_or(0) == 0) return fail("persisted_event_mismatch");
  // A card pass must also have reached attendance. The join needs both rows, so a link whose punch
  // is gone counts as missing.
  if (event->func_code == kFuncCardPass) {
    auto linked = TRY(db.query_int(
        "SELECT EXISTS(SELECT 1 FROM event_punch_links l JOIN punches p ON p.user_no=l.user_no AND p.date=l.date AND "
        "p.time=l.time WHERE l.event_id=?1 AND l.user_no=?2 AND l.date=?3 AND l.time=?4)",
        *event_id, static_cast<int>(event->user_no), format_event_date(*event), format_event_hhmm(*event)));
    if (linked.value_or(0) == 0) return fail("persisted_attendance_missing");
  }
  return out;
}

Result<void> mark_advance_uncertain(core::Db& db, std::int64_t advance_id, std::int64_t session_id,
                                    std::string_view reason) {
  auto tx = TRY(begin_write(db));
  // Prepared is in the list because a preflight can fail before anything is sent, and uncertain so
  // that a repeated doubt still changes one row and stores its newer reason.
  int changed = TRY(db.run("UPDATE queue_advances SET state='uncertain',reason=?1 WHERE id=?2 AND state IN "
                           "('prepared','inflight','acknowledged','uncertain')",
                           reason, advance_id));
  // Returning here leaves the session as it was; the row and its session change together or not at
  // all.
  if (changed != 1) return fail("attempt_state_changed");
  TRY(db.run("UPDATE queue_sessions SET state='blocked' WHERE id=?1", session_id));
  TRY(tx.commit());
  return {};
}

Result<void> send_queue_advance(core::Db& db, std::int64_t id, const QueueTarget& target) {
  // Inside a caller's transaction the inflight mark below would not be durable before the frame
  // leaves, and a crash could bring the row back as prepared.
  if (db.in_transaction()) return fail("outer_transaction");
  QueueAdvance a = TRY(load_queue_advance(db, id));
  if (a.state != "prepared") return fail("no_automatic_resend");
  VerifiedReceipt receipt = TRY(verify_receipt_stored(db, a.receipt_id));
  if (receipt.source_device != a.device || receipt.raw_frame != a.raw_frame) return fail("receipt_changed");

  // Preflight: the head must still be the prepared event, at its position, under this session's epoch.
  auto head = observe_queue_head(target, receipt.source_device);
  if (!head) return uncertain(db, a, id, "preflight_read_failed");
  // The epoch comparison catches a target built for another session, as the observation copies the
  // target's epoch. An empty queue has no head, which must be tested before the bytes are
  // compared.
  if (head->position != static_cast<std::uint64_t>(a.position) || head->device != a.device ||
      head->epoch != a.epoch || !head->head || *head->head != a.raw_frame)
    return uncertain(db, a, id, "head_changed");

  {
    auto tx = TRY(begin_write(db));
    // Verified a second time because the preflight exchange took time without a write lock, and
    // another connection may have changed the receipt meanwhile.
    TRY(verify_receipt_stored(db, a.receipt_id));
    // The session test sits in the same statement as the state change, so a session blocked in the
    // meantime yields 0 rows. Nothing has been sent at that point, so the row is left as it is and
    // not marked uncertain.
    int changed = TRY(db.run("UPDATE queue_advances SET state='inflight',send_started=1 WHERE id=?1 AND "
                             "state='prepared' AND EXISTS(SELECT 1 FROM queue_sessions WHERE id=?2 AND state='active')",
                             id, a.session_id));
    if (changed != 1) return fail("session_or_attempt_not_ready");
    TRY(tx.commit());
  }
  // From here on the advance counts as sent, whatever happens to this process.
  platform::crash_point("after_inflight");

  auto reply = queue_exchange(target.address, controller::encode_frame(target.node, controller::kFuncQueueAdvance),
                              target.lock_held);
  platform::crash_point("after_send");
  // A failed exchange does not tell whether the controller acted on the frame. The row is
  // therefore not retried; a later reconciliation can still confirm it from the head's position.
  if (!reply) return uncertain(db, a, id, "send_result_unknown");
  // The reply and, when it is an acknowledgement, the state it proves are one commit: every state a crash can
  // leave is one the two separate writes could leave, with one wait for the write lock and one sync less.
  bool acknowledged = is_advance_ack(*reply, receipt.requested_node, is_h_epoch(a.epoch));
  {
    auto tx = TRY(begin_write(db));
    // The reply is stored whatever the state, but only a row still inflight becomes acknowledged.
    // Reconciliation loads the row again and judges the state it finds.
    TRY(db.run("UPDATE queue_advances SET response=?1 WHERE id=?2", *reply, id));
    if (acknowledged)
      TRY(db.run("UPDATE queue_advances SET state='acknowledged' WHERE id=?1 AND state='inflight'", id));
    TRY(tx.commit());
  }
  if (!acknowledged) return uncertain(db, a, id, "response_not_verified_ack");
  return reconcile_queue_advance(db, id, target);
}

Result<void> reconcile_queue_advance(core::Db& db, std::int64_t id, const QueueTarget& target) {
  if (db.in_transaction()) return fail("outer_transaction");
  QueueAdvance a = TRY(load_queue_advance(db, id));
  if (a.state != "inflight" && a.state != "acknowledged" && a.state != "uncertain") return fail("not_reconcilable");
  // The state alone does not show that a frame went out: a failed preflight turns a prepared row
  // uncertain with send_started unset. Without this check, a queue moved by someone else would be
  // confirmed as this advance.
  auto started = TRY(db.query_int("SELECT send_started FROM queue_advances WHERE id=?1", id));
  if (started.value_or(0) != 1) return fail("no_send_attempt_to_reconcile");
  VerifiedReceipt receipt = TRY(verify_receipt_stored(db, a.receipt_id));
  if (receipt.source_device != a.device || receipt.raw_frame != a.raw_frame) return fail("receipt_changed");

  // Postflight: the queue must stand exactly one entry further under the same epoch. The head itself is not
  // compared: it is whatever event came next.
  auto head = observe_queue_head(target, a.device);
  if (!head) return uncertain(db, a, id, "postflight_read_failed");
  // An advance prepared at position 41 is proven only by 42: at 41 nothing moved, and at 43 more
  // than one entry left.
  if (head->device != a.device || head->epoch != a.epoch ||
      head->position != static_cast<std::uint64_t>(a.position) + 1)
    return uncertain(db, a, id, "advance_not_proven");

  // Read before the transaction below deletes the receipt it comes from.
  auto discard = TRY(load_receipt_discard_reason(db, a.receipt_id));
  auto tx = TRY(begin_write(db));
  // Overwrites the reason of an earlier doubt, with an empty text for an ordinary event.
  // finish_isolation relies on the "discarded:" prefix.
  int changed = TRY(db.run("UPDATE queue_advances SET state='confirmed',reason=?2,finished_at=datetime('now') "
                           "WHERE id=?1 AND state IN ('inflight','acknowledged','uncertain')",
                           id, discard ? "discarded:" + *discard : std::string()));
  if (changed != 1) return fail("attempt_state_changed");
  if (discard) {
    // A receipt that holds no event has nothing more to tell once the controller let go of it.
    TRY(db.run("UPDATE queue_advances SET raw_frame=x'' WHERE id=?1", id));
    TRY(db.run("DELETE FROM event_receipts WHERE id=?1 AND source_device=?2", a.receipt_id, a.device));
  }
  // Lifts the block an earlier doubt put on the session, in the same commit as the confirmation. A
  // session in any other state is left alone.
  TRY(db.run("UPDATE queue_sessions SET state='active' WHERE id=?1 AND state='blocked'", a.session_id));
  TRY(tx.commit());
  return {};
}

}  // namespace vorn::events
