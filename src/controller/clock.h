#pragma once
// The controller clock. Seven bytes travel both ways, each holding its number (not BCD):
//   second, minute, hour, weekday (1 = Sunday ... 7 = Saturday), day, month, year - 2000.
// Clock read: function 0x24, no data; the data reply's DATA[0] is the station, DATA[1..7] the clock bytes.
// Set clock: function 0x23, DATA = the seven bytes.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controller/protocol.h"

namespace vorn::controller {

inline constexpr std::uint8_t kFuncSetClock = 0x23;
inline constexpr std::uint8_t kFuncReadClock = 0x24;

// The clock bytes in date order, each as received.
struct ClockRecord {
  std::uint8_t year = 0;  // two digits, 2000 + year
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint8_t weekday = 0;
  bool operator==(const ClockRecord&) const = default;
};

// A controller's local date and time (no zone attached).
struct DeviceClock {
  std::chrono::year_month_day date;
  std::int32_t seconds = 0;  // since midnight, 0..86399
  bool operator==(const DeviceClock&) const = default;
};

// The clock bytes of a clock reply's DATA (DATA[0], the station, is not looked at); none below 8 bytes.
std::optional<ClockRecord> decode_clock_data(ByteView data);
// The date and time of the bytes; none for a date that does not exist or a time field out of range.
std::optional<DeviceClock> decode_device_clock(const ClockRecord& r);
// The bytes of a date and time, with its weekday; none outside the years 2000 to 2099.
std::optional<ClockRecord> encode_device_clock(std::chrono::year_month_day date, std::int32_t seconds);
// "20YY-MM-DD hh:mm:ss" of the bytes as they are (nothing validated; the weekday is not shown).
std::string format_device_clock(const ClockRecord& r);
// The set-clock frame of node: second, minute, hour, weekday, day, month, year.
Bytes build_set_clock_frame(std::uint8_t node, const ClockRecord& r);

// The clock reply of a station, up to three attempts: a data reply from that station whose clock data decode.
// Takes no lock: the caller holds the address's lock.
Result<DeviceFrame> fetch_clock_reply(std::string_view address, std::uint8_t station);
// The controller's clock bytes; no lock taken.
Result<ClockRecord> read_clock(std::string_view address, std::uint8_t station);

}  // namespace vorn::controller
