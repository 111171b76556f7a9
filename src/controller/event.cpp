#include "controller/event.h"

namespace vorn::controller {

std::optional<EventRecord> decode_event_record(const DeviceFrame& frame) {
  const Bytes& d = frame.data;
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
  e.user_no = static_cast<std::uint16_t>(d[9] << 8 | d[10]);
  e.detail_code = d[12];
  e.card_tag = static_cast<std::uint32_t>(d[15]) << 24 | static_cast<std::uint32_t>(d[16]) << 16 |
               static_cast<std::uint32_t>(d[19]) << 8 | d[20];
  e.func_code = frame.func;
  return e;
}

std::optional<QueueStatus> decode_queue_status_reply(const DeviceFrame& frame) {
  const Bytes& d = frame.data;
  if (frame.node != 0 || frame.func != kFuncDataReply || d.size() != 15) return std::nullopt;
  auto u24 = [&](std::size_t i) { return static_cast<std::uint32_t>(d[i]) << 16 | d[i + 1] << 8 | d[i + 2]; };
  return QueueStatus{u24(0), u24(3), u24(6)};
}

}  // namespace vorn::controller
