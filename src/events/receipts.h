#pragma once
// The receipt journal. Every controller reply that may carry an event is written to event_receipts exactly as it
// came, committed on its own, before it is read; parsing then settles the receipt once, in one transaction with
// the event rows it makes, so the journal always tells what became of every reply:
//   received   stored, not parsed yet (a failed parse leaves it so, and it is parsed again later)
//   parsed     a new access event was stored (event_id)
//   collision  the event was stored already from another reply of the device (event_id); the bytes differ
//   non_event  a well-formed status, acknowledgement or refusal
//   rejected   a reply that cannot be read as an event; detail holds why
// The same bytes from the same device are one receipt however often the controller repeats them: a head event
// still in the controller's queue is read again on every pass, and each store raises seen_count.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controller/event.h"
#include "controller/protocol.h"
#include "core/db.h"

namespace vorn::events {

inline constexpr int kParserVersion = 1;
inline constexpr std::size_t kMaxReceiptBytes = 4096;

// The outcome of reading one reply. state is one of the journal's settled states; detail is '' for an event,
// else the reason code ("parser_version_unknown", "frame_length", "frame_invalid", "response_destination",
// "not_event", "event_length", "source_mismatch", "event_time_invalid").
struct ReplyReading {
  std::string_view state;
  std::string_view detail;
  std::optional<controller::EventRecord> event;  // set for state "parsed"
};

// Reads a reply to the head-event request sent to requested_node. The first failing test decides: the parser
// version, the length byte against the bytes received (no trailing bytes), the frame checks, node 0 (a reply to
// the host), a status reply (function 3, 4 or 5 with at most 20 data bytes), the event length, the answering
// station, the event's date and time.
ReplyReading read_event_reply(controller::ByteView raw, std::int64_t parser_version, std::int64_t requested_node);

// True when the event's time bytes name a real moment of 2000 to 2099 (29 February only in years divisible by
// 4). The weekday byte is not looked at.
bool valid_event_time(const controller::EventRecord& event);

// Journals one reply of the controller (address, node) and parses it. True when it produced a new access event;
// false for a repeat, a collision, a non-event or a rejected reply. Must be called outside any transaction, so
// the receipt is committed before parsing begins; refused before any statement runs when a transaction is open,
// the reply is over 4096 bytes, the address is empty or the node is 0 or 255. A successful store clears the
// device's save_failed notice; an error after the insert leaves the receipt 'received'.
Result<bool> store_event_receipt(core::Db& db, std::string_view address, std::uint8_t node, controller::ByteView raw);

// The receipt row store_event_receipt journalled the reply in, and what its parse gave.
struct StoredReceipt {
  std::int64_t id = 0;
  bool stored = false;  // a new access event was stored
};

// store_event_receipt, answering the receipt's id as well.
Result<StoredReceipt> store_event_receipt_row(core::Db& db, std::string_view address, std::uint8_t node,
                                              controller::ByteView raw);

// Settles a receipt still 'received' (any other state: false, nothing written), storing its access event, punch
// and link with the receipt's new state in one transaction. True when a new access event was stored. Any error
// rolls everything back and leaves the receipt 'received'.
Result<bool> parse_event_receipt(core::Db& db, std::int64_t receipt_id);

}  // namespace vorn::events
