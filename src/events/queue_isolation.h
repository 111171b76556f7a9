#pragma once
// The operator's removal of one stuck event from an E-series controller's queue: an old power-restore event whose
// station byte differs from the controller's node, so that it can never be stored as an access event (its
// receipt is rejected as a source mismatch) and collection holds the controller. An administrator confirms the
// event; everything is checked again, the queue is advanced by exactly one entry through the advance protocol
// (queue_advance.h), the advance is proven and the receipt purged. The controller stays held: collection lifts
// the hold by its own verification.
#include <cstdint>
#include <string>

#include "controller/protocol.h"
#include "core/db.h"

namespace vorn::events {

inline constexpr std::string_view kIsolatedText =
    "已收存原始封包並隔離此筆舊電源恢復事件；卡機佇列已核實前進一筆，設備仍維持暫停。";

// Whether the receipt's frame is such an event: a short frame ("receipt_checksum") carrying an event
// ("receipt_payload") of function 24 from node 0 whose station byte is not the requested node
// ("isolation_requires_old_power_restore_source_mismatch"), dated validly ("event_time_invalid") and more than
// 1825 days before now in UTC, its time taken as written ("isolation_event_not_old").
Result<void> check_isolation_eligible(controller::ByteView raw_frame, std::uint8_t requested_node,
                                      std::int64_t now_unix);

// Isolates the receipt's event for the acting account (which must be an enabled administrator, checked before the
// controller is asked anything and again before the advance is prepared). Holds the read side of the maintenance
// gate and then the controller's lock for the whole operation. Checks that fail before the advance is prepared
// leave the device's hold as it was; a failure while preparing or sending it becomes the device's hold reason.
// Must be called outside a transaction.
Result<void> isolate_queue_event(core::Db& db, std::int64_t receipt_id, std::int64_t account_id);

// {"ok":true,"receipts":[{"id","device","node","source_node","time","event"}...]}: the rejected source-mismatch
// receipts of devices held for an unverified or mismatched receipt that isolation would accept, by receipt id.
Result<std::string> isolation_candidates_json(core::Db& db);

}  // namespace vorn::events
