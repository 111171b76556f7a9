/*
 * Observes the oldest event in a controller's queue and gives it a position, by one of two rule
 * sets chosen from the epoch's prefix. Each request goes through queue_exchange, which respects a
 * lock the caller already holds. For the E series the position comes from the controller; for the
 * H series it is derived from the session's rows in queue_advances, so it depends on what was
 * recorded before.
 */
#include "events/queue_head.h"

#include "controller/exchange.h"

namespace vorn::events {

namespace {

using controller::Bytes;

constexpr std::size_t kEventDataBytes = 21;

Result<Bytes> read_h_head(const QueueTarget& t) {
  Bytes first = TRY(read_queue_head_frame(t.address, t.node, t.lock_held));
  Bytes second = TRY(read_queue_head_frame(t.address, t.node, t.lock_held));
  if (first != second) return fail("queue_moved_during_observe");
  return first;
}

// The session's position of an H-series head (see the header).
Result<std::uint64_t> h_position(const QueueTarget& t, const std::optional<Bytes>& head) {
  // Without a session there is no history to count from, so the head stands at 0, as it does for a
  // session with no advances.
  if (!t.session_id) return std::uint64_t{0};
  auto stmt = TRY(t.db->prepare(
      "SELECT position,raw_frame FROM queue_advances WHERE session_id=?1 ORDER BY position DESC LIMIT 1"));
  TRY(stmt.bind(1, *t.session_id));
  if (!TRY(stmt.step())) return std::uint64_t{0};
  auto last = static_cast<std::uint64_t>(stmt.int64(0));
  // If the last advance stands at 7, the same bytes still give 7, while different bytes or an
  // empty queue give 8.
  if (head && *head == stmt.blob(1)) return last;
  return last + 1;
}

}  // namespace

bool is_h_epoch(std::string_view epoch) { return epoch.starts_with("H-"); }

Result<Bytes> queue_exchange(std::string_view address, controller::ByteView request, bool lock_held) {
  if (lock_held) return controller::exchange_frame(address, request);
  return controller::with_device_exchange(address, request);
}

Result<controller::QueueStatus> read_queue_status(std::string_view address, std::uint8_t node, bool lock_held) {
  const std::uint8_t data[3] = {0xFF, 0xFF, 0xFF};
  Bytes reply = TRY(queue_exchange(address, controller::encode_frame(node, controller::kFuncEventRead, data), lock_held));
  auto frame = controller::decode_short_frame(reply);
  if (!frame) return fail("queue_status_frame");
  auto status = controller::decode_queue_status_reply(*frame);
  if (!status) return fail("queue_status_unrecognized");
  return *status;
}

Result<Bytes> read_queue_head_frame(std::string_view address, std::uint8_t node, bool lock_held) {
  return queue_exchange(address, controller::encode_frame(node, controller::kFuncEventRead), lock_held);
}

Result<HeadObservation> observe_queue_head(const QueueTarget& t, std::string_view expected_device) {
  if (expected_device != t.device) return fail("device_mismatch");
  HeadObservation obs{t.device, t.epoch, std::nullopt, 0};
  if (!is_h_epoch(t.epoch)) {
    controller::QueueStatus before = TRY(read_queue_status(t.address, t.node, t.lock_held));
    if (before.event_count != 0) obs.head = TRY(read_queue_head_frame(t.address, t.node, t.lock_held));
    controller::QueueStatus after = TRY(read_queue_status(t.address, t.node, t.lock_held));
    // Only the out pointer is compared, so a new event that raises the count between the two reads
    // does not void the observation.
    if (after.out_ptr != before.out_ptr) return fail("queue_moved_during_observe");
    obs.position = before.out_ptr;
    return obs;
  }
  Bytes reply = TRY(read_h_head(t));
  auto frame = controller::decode_short_frame(reply);
  if (!frame) return fail("head_frame_invalid");
  if (frame->node != 0) return fail("head_reply_unrecognized");
  // At least 21 data bytes make the reply an event. A shorter one is taken as an empty queue only
  // if it is an acknowledgement.
  if (frame->data.size() >= kEventDataBytes) {
    obs.head = std::move(reply);
  } else if (frame->func != controller::kFuncAck) {
    return fail("head_reply_unrecognized");
  }
  obs.position = TRY(h_position(t, obs.head));
  return obs;
}

}  // namespace vorn::events
