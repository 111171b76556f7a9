/*
 * Converts between the controller's seven clock bytes and calendar values, and reads the clock
 * from a station. ClockRecord carries the bytes unvalidated; ranges are checked only in
 * decode_device_clock and encode_device_clock, so a record from read_clock may still hold an
 * impossible date.
 */
#include "controller/clock.h"

#include <fmt/format.h>

#include "controller/exchange.h"
#include "controller/retry.h"

namespace vorn::controller {

std::optional<ClockRecord> decode_clock_data(ByteView d) {
  if (d.size() < 8) return std::nullopt;
  // The wire runs from second to year with the weekday at d[4], between hour and day; the record
  // runs from year to second, weekday last.
  return ClockRecord{d[7], d[6], d[5], d[3], d[2], d[1], d[4]};
}

std::optional<DeviceClock> decode_device_clock(const ClockRecord& r) {
  std::chrono::year_month_day date{std::chrono::year(2000 + r.year), std::chrono::month(r.month),
                                   std::chrono::day(r.day)};
  // Catches dates such as 29 February 2023. The weekday byte is not compared with the date.
  if (!date.ok()) return std::nullopt;
  if (r.hour > 23 || r.minute > 59 || r.second > 59) return std::nullopt;
  return DeviceClock{date, r.hour * 3600 + r.minute * 60 + r.second};
}

std::optional<ClockRecord> encode_device_clock(std::chrono::year_month_day date, std::int32_t s) {
  int year = static_cast<int>(date.year());
  // The date must be valid before sys_days is used for the weekday below.
  if (year < 2000 || year > 2099 || !date.ok() || s < 0 || s > 86399) return std::nullopt;
  unsigned weekday = std::chrono::weekday(std::chrono::sys_days(date)).c_encoding();  // 0 = Sunday
  // 2024-03-05, a Tuesday, with s = 45296 gives 24, 3, 5, 12, 34, 56 and weekday 2 + 1 = 3.
  return ClockRecord{static_cast<std::uint8_t>(year - 2000),
                     static_cast<std::uint8_t>(static_cast<unsigned>(date.month())),
                     static_cast<std::uint8_t>(static_cast<unsigned>(date.day())),
                     static_cast<std::uint8_t>(s / 3600),
                     static_cast<std::uint8_t>((s / 60) % 60),
                     static_cast<std::uint8_t>(s % 60),
                     static_cast<std::uint8_t>(weekday + 1)};
}

std::string format_device_clock(const ClockRecord& r) {
  return fmt::format("20{:02}-{:02}-{:02} {:02}:{:02}:{:02}", r.year, r.month, r.day, r.hour, r.minute, r.second);
}

Bytes build_set_clock_frame(std::uint8_t node, const ClockRecord& r) {
  const std::uint8_t data[7] = {r.second, r.minute, r.hour, r.weekday, r.day, r.month, r.year};
  return encode_frame(node, kFuncSetClock, data);
}

Result<DeviceFrame> fetch_clock_reply(std::string_view address, std::uint8_t station) {
  const Bytes request = encode_frame(station, kFuncReadClock);
  // The checks sit inside the retried step, so a reply from another station or one too short fails
  // that attempt.
  return with_read_retries([&]() -> Result<DeviceFrame> {
    Bytes reply = TRY(exchange_frame(address, request));
    DeviceFrame frame = TRY(check_param_reply(reply));
    if (frame.data.empty() || frame.data[0] != station) {
      return link_fail(LinkKind::invalid_data, "時鐘讀回來源站號不符");
    }
    // Tests the length only; this is what lets read_clock dereference its decode unchecked.
    if (!decode_clock_data(frame.data)) return link_fail(LinkKind::invalid_data, "時鐘讀回長度不足");
    return frame;
  });
}

Result<ClockRecord> read_clock(std::string_view address, std::uint8_t station) {
  DeviceFrame frame = TRY(fetch_clock_reply(address, station));
  return *decode_clock_data(frame.data);  // the reply's length is checked by fetch_clock_reply
}

}  // namespace vorn::controller
