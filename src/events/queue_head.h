#pragma once
// Reading a controller's event queue without changing it. A controller hands out only its oldest event (the
// head); an observation reads the head and gives it a position, so that the advance protocol can compare the
// queue before and after it sends the queue-advance command.
//
// E series: the queue status (function 0x25 with FF FF FF) tells the event count and the out pointer; the head
// is read (0x25 without data) only when the count is not 0, and the status is read again: an out pointer that
// moved in between means another reader took an event, and the observation is void. The position is the out
// pointer.
// H series (no queue status): the head is read twice and must be the same bytes. The position counts within the
// session: 0 for the first head, the last advance's position while the head is still that advance's event, and
// one more for any other head (an empty queue included).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controller/event.h"
#include "controller/protocol.h"
#include "core/db.h"

namespace vorn::events {

// The controller a queue operation talks to, built by the caller.
struct QueueTarget {
  std::optional<std::int64_t> session_id;  // absent before a session exists
  std::string device;                      // device key
  std::string epoch;                       // "H-..." selects the H-series rules, anything else the E-series ones
  core::Db* db = nullptr;
  std::string address;
  std::uint8_t node = 0;
  bool lock_held = false;                  // the caller holds device_lock of the address already
};

struct HeadObservation {
  std::string device;
  std::string epoch;
  std::optional<controller::Bytes> head;   // the head event's raw reply; none when the queue is empty
  std::uint64_t position = 0;
};

// True for an epoch of the H-series rules.
bool is_h_epoch(std::string_view epoch);

// One request and its whole reply frame: exchange_frame when the caller holds the lock, else
// with_device_exchange. The frame is written once; an exchange error is returned with its text.
Result<controller::Bytes> queue_exchange(std::string_view address, controller::ByteView request, bool lock_held);

// The E-series queue status (event count and out pointer matter here); "queue_status_frame" when the reply is
// not a short frame, "queue_status_unrecognized" when it is not a 15-byte status from node 0 with function 3.
Result<controller::QueueStatus> read_queue_status(std::string_view address, std::uint8_t node, bool lock_held);

// The head request's reply bytes as received.
Result<controller::Bytes> read_queue_head_frame(std::string_view address, std::uint8_t node, bool lock_held);

// Observes the head for the target. Errors: "device_mismatch" (expected_device is not the target's, nothing
// sent), "queue_moved_during_observe", "head_frame_invalid", "head_reply_unrecognized", the status errors above,
// an exchange error's text or a database message. Changes nothing.
Result<HeadObservation> observe_queue_head(const QueueTarget& target, std::string_view expected_device);

}  // namespace vorn::events
