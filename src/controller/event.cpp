/*
 * Turns received event queue frames into plain records by fixed byte offsets, with no state and no
 * I/O.
 */
#include "controller/event.h"

#include "controller/bytes.h"

namespace vorn::controller {

std::optional<EventRecord> decode_event_record(const DeviceFrame& frame) {
  const Bytes& d = frame.data;
  // 21 bytes just cover the highest offset read below, d[20].
  if (d.size() < 21) return std::nullopt;
  EventRecord e;
  e.node = d[0];
  e.second = d[1];
  e.minute = d[2];
  e.hour = d[3];
  e.weekday = d[4];
  e.day = d[5];
  e.month = d[6];
  e.year = d[7];
  e.port = d[8];
  e.user_no = be16(d, 9);
  e.detail_code = d[12];
  // Bytes 12 34 at 15-16 and 56 78 at 19-20 give 0x12345678.
  e.card_tag = static_cast<std::uint32_t>(d[15]) << 24 | static_cast<std::uint32_t>(d[16]) << 16 |
               static_cast<std::uint32_t>(d[19]) << 8 | d[20];
  e.func_code = frame.func;
  return e;
}

std::optional<QueueStatus> decode_queue_status_reply(const DeviceFrame& frame) {
  const Bytes& d = frame.data;
  if (frame.node != 0 || frame.func != kFuncDataReply || d.size() != 15) return std::nullopt;
  return QueueStatus{be24(d, 0), be24(d, 3), be24(d, 6)};
}

}  // namespace vorn::controller
