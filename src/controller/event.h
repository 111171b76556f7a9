#pragma once
// Decoders of the event queue's replies.
//
// Event reply: a short frame whose FUNC is the event's function code. DATA offsets: 0 station, 1 second, 2 minute,
// 3 hour, 4 weekday, 5 day, 6 month, 7 year (2000 + value), 8 port, 9-10 user position (big-endian), 12 detail
// code, 15-16 card bits 31-16, 19-20 card bits 15-0; bytes 11, 13-14, 17-18 and past 20 are not read.
//
// Queue status reply (request 0x25 with FF FF FF): node 0, FUNC 0x03, exactly 15 DATA bytes, no station byte:
// event count, in pointer, out pointer, each 24-bit big-endian, then 6 bytes not interpreted.
#include <cstdint>
#include <optional>

#include "controller/protocol.h"

namespace vorn::controller {

inline constexpr std::uint8_t kFuncEventRead = 0x25;
inline constexpr std::uint8_t kFuncQueueAdvance = 0x37;

struct EventRecord {
  std::uint8_t node = 0;
  std::uint8_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t weekday = 0;
  std::uint8_t port = 0;
  std::uint16_t user_no = 0;
  std::uint32_t card_tag = 0;
  std::uint8_t func_code = 0;
  std::uint8_t detail_code = 0;
  bool operator==(const EventRecord&) const = default;
};

struct QueueStatus {
  std::uint32_t event_count = 0;
  std::uint32_t in_ptr = 0;
  std::uint32_t out_ptr = 0;
  bool operator==(const QueueStatus&) const = default;
};

// The event of a reply frame; none when its DATA is shorter than 21 bytes. Nothing else is checked.
std::optional<EventRecord> decode_event_record(const DeviceFrame& frame);
// The queue status of a reply frame; none unless node 0, FUNC 0x03 and exactly 15 DATA bytes.
std::optional<QueueStatus> decode_queue_status_reply(const DeviceFrame& frame);

}  // namespace vorn::controller
