#include "controller/health.h"

#include <chrono>

#include "platform/clock.h"

namespace vorn::controller {

Result<int> record_device_clock(core::Db& db, std::string_view device_key, std::optional<std::int64_t> drift,
                                std::string_view device_time) {
  return db.run(
      "INSERT INTO device_clock(device_key,drift,device_time) VALUES(?1,?2,?3) "
      "ON CONFLICT(device_key) DO UPDATE SET drift=?2,device_time=?3,read_at=datetime('now')",
      device_key, drift, device_time);
}

Result<int> record_probe_health(core::Db& db, std::string_view device_key, bool got_reply, std::string_view detail) {
  return db.run(
      "INSERT INTO device_probe_health(device_key,state,detail) VALUES(?1,?2,?3) "
      "ON CONFLICT(device_key) DO UPDATE SET state=?2,detail=?3,checked_at=strftime('%Y-%m-%d %H:%M:%f','now')",
      device_key, got_reply ? "response" : "transport_error", detail);
}

std::optional<std::int64_t> clock_offset_ms(const ClockRecord& clock, std::int64_t host_unix_ms) {
  auto device = decode_device_clock(clock);
  if (!device) return std::nullopt;
  using namespace std::chrono;
  // Both sides as milliseconds of the local calendar: the controller keeps local time and has no zone.
  const std::int64_t device_ms =
      (static_cast<std::int64_t>(sys_days(device->date).time_since_epoch().count()) * 86400 + device->seconds) *
      1000;
  std::int64_t host_s = host_unix_ms / 1000, host_frac = host_unix_ms % 1000;
  if (host_frac < 0) {
    host_frac += 1000;
    --host_s;
  }
  const std::tm t = platform::local_tm(host_s);
  const year_month_day host_date{year{t.tm_year + 1900}, month{static_cast<unsigned>(t.tm_mon + 1)},
                                 day{static_cast<unsigned>(t.tm_mday)}};
  const std::int64_t host_ms =
      (static_cast<std::int64_t>(sys_days(host_date).time_since_epoch().count()) * 86400 + t.tm_hour * 3600 +
       t.tm_min * 60 + t.tm_sec) * 1000 + host_frac;
  return device_ms - host_ms;
}

std::optional<std::int64_t> clock_drift(const ClockRecord& clock, std::int64_t host_unix_ms) {
  auto offset = clock_offset_ms(clock, host_unix_ms);
  if (!offset) return std::nullopt;
  return *offset / 1000;
}

}  // namespace vorn::controller
