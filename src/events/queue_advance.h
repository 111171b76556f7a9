#pragma once
// The queue-advance protocol: when the queue-advance command (function 0x37) may be sent for one stored event,
// sending it at most once, and proving afterwards that the controller's queue moved by exactly one entry.
//
// Durability first: the command is sent only after the receipt that carried the event, its access event and (for
// a card pass) its punch link are proven to be in the database under synchronous=FULL, and after the head was
// re-read unchanged. One queue_advances row is one attempt:
//   prepared      inserted with the proof of storage, in the caller's transaction
//   inflight      send_started=1, committed before the frame leaves, so that a crash can never lead to a resend
//   acknowledged  the controller answered with the expected acknowledgement
//   confirmed     a re-read head stood exactly one position further (final)
//   uncertain     anything in doubt; its session is blocked and only read-only reconciliation follows
//   abandoned     never sent and given up (restart, a lock), or resolved by an operator (final)
// Every state change is a guarded update whose row count must be 1, so a concurrent resolve or recovery makes the
// operation fail instead of overwriting. A row leaves prepared before its frame goes out and no path sends a row
// that is not prepared: nothing is ever sent twice.
//
// Every operation answers its result or a reason code (see the codes at each function); a database error is its
// message text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controller/protocol.h"
#include "core/db.h"
#include "events/queue_head.h"

namespace vorn::events {

struct QueueAdvance {
  std::int64_t session_id = 0;
  std::int64_t receipt_id = 0;
  std::string device;
  std::string epoch;
  std::int64_t position = 0;
  controller::Bytes raw_frame;
  std::string state;
};

// What verify_receipt_stored proved.
struct VerifiedReceipt {
  std::string source_device;
  controller::Bytes raw_frame;
  std::uint8_t requested_node = 0;
  std::optional<std::string> discard_reason;  // receipt_discard_reason of the row read
};

Result<QueueAdvance> load_queue_advance(core::Db& db, std::int64_t advance_id);

// The discard detail of a receipt that may leave the controller without an access event of its own (a source
// mismatch, an unreadable reply, a non-event, or a collision whose event is stored under another receipt); none
// for every other receipt.
std::optional<std::string> receipt_discard_reason(std::string_view state, std::string_view detail, bool has_event);
Result<std::optional<std::string>> load_receipt_discard_reason(core::Db& db, std::int64_t receipt_id);

// Proves the receipt stored: synchronous=FULL ("full_durability_required"), then for a discardable receipt only
// a raw frame of 1 to 4096 bytes; for any other a whole parsed short frame of parser version 1
// ("receipt_not_verified"), its checks ("receipt_checksum"), its event ("receipt_payload"), its station
// ("receipt_source"), its access event with the same fields ("persisted_event_mismatch") and, for a card pass,
// its punch and link ("persisted_attendance_missing"). Runs on the caller's connection or transaction.
Result<VerifiedReceipt> verify_receipt_stored(core::Db& db, std::int64_t receipt_id);

// Marks the advance uncertain with the reason (a newer reason replaces an older one) and blocks its session, in a
// transaction of its own; "attempt_state_changed" when the advance is final already.
Result<void> mark_advance_uncertain(core::Db& db, std::int64_t advance_id, std::int64_t session_id,
                                    std::string_view reason);

// Sends a prepared advance once and proves it; ok means confirmed. Codes: "outer_transaction",
// "no_automatic_resend", "receipt_changed", the verification codes, "preflight_read_failed", "head_changed",
// "session_or_attempt_not_ready", "send_result_unknown", "response_not_verified_ack" and those of
// reconcile_queue_advance. Must be called outside a transaction.
Result<void> send_queue_advance(core::Db& db, std::int64_t advance_id, const QueueTarget& target);

// Proves a sent advance from a re-read head, reading only (never sends 0x37); ok means confirmed. Codes:
// "outer_transaction", "not_reconcilable", "no_send_attempt_to_reconcile", "receipt_changed", the verification
// codes, "postflight_read_failed", "advance_not_proven", "attempt_state_changed". A confirmed discardable receipt
// is purged (the advance keeps no raw frame). Must be called outside a transaction.
Result<void> reconcile_queue_advance(core::Db& db, std::int64_t advance_id, const QueueTarget& target);

}  // namespace vorn::events
