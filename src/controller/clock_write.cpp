#include "controller/clock_write.h"

#include <chrono>
#include <ctime>

#include "controller/exchange.h"
#include "platform/clock.h"

namespace vorn::controller {

namespace {

using namespace std::chrono;

// Seconds of a controller date and time on the local calendar counted from 1970-01-01 (no zone attached).
std::int64_t calendar_seconds(const DeviceClock& c) {
  return static_cast<std::int64_t>(sys_days(c.date).time_since_epoch().count()) * 86400 + c.seconds;
}

// The largest shift accepted: far enough past the year 2099 that every rejected target is plainly out of range,
// small enough that no calendar arithmetic overflows.
constexpr std::int64_t kMaxOffsetSeconds = 100'000LL * 366 * 86400;

}  // namespace

std::optional<ClockRecord> host_clock_record(std::int64_t host_unix_ms, std::int64_t offset_seconds) {
  if (offset_seconds > kMaxOffsetSeconds || offset_seconds < -kMaxOffsetSeconds) return std::nullopt;
  std::int64_t host_s = host_unix_ms / 1000;
  if (host_unix_ms % 1000 < 0) --host_s;
  const std::tm t = platform::local_tm(host_s + offset_seconds);
  const year_month_day date{year{t.tm_year + 1900}, month{static_cast<unsigned>(t.tm_mon + 1)},
                            day{static_cast<unsigned>(t.tm_mday)}};
  return encode_device_clock(date, t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec);
}

WriteCheck compare_clock_readback(const ClockRecord& written, const ClockRecord& back) {
  auto w = decode_device_clock(written);
  auto b = decode_device_clock(back);
  if (!w || !b || written.weekday != back.weekday) return WriteCheck::Differs;
  const std::int64_t late = calendar_seconds(*b) - calendar_seconds(*w);
  return late >= 0 && late <= 5 ? WriteCheck::Matches : WriteCheck::Differs;
}

ClockWriteOutcome write_clock_checked(std::string_view address, std::uint8_t station, const ClockRecord& written) {
  ClockWriteOutcome outcome;
  auto reply = exchange_frame(address, build_set_clock_frame(station, written));
  if (!reply || !is_ack_reply(*reply)) return outcome;
  auto read = read_clock(address, station);
  if (!read) {
    outcome.check = WriteCheck::ReadFailed;
    return outcome;
  }
  outcome.back = *read;
  outcome.check = compare_clock_readback(written, *read);
  return outcome;
}

}  // namespace vorn::controller
