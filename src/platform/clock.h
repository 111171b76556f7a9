#pragma once
// The one clock of the process. Production code asks it for the time and for sleeps; a test installs its own
// (pinned wall time, sleeps that only advance the pinned time) so that retries and time-outs take no real time.
#include <cstdint>
#include <ctime>

namespace vorn::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t unix_ms() = 0;    // wall-clock time, milliseconds since 1970-01-01 UTC
  virtual std::int64_t steady_ms() = 0;  // monotonic milliseconds, for deadlines
  virtual void sleep_ms(std::int64_t ms) = 0;
  // Wall-clock microseconds, for names that must differ between two calls; a test clock gives its milliseconds.
  virtual std::int64_t unix_us() { return unix_ms() * 1000; }
  // Monotonic microseconds, for measuring short round trips; a test clock gives its milliseconds.
  virtual std::int64_t steady_us() { return steady_ms() * 1000; }
};

Clock& clock();
// Installs a clock for the whole process (nullptr restores the real one). Tests only.
void set_clock(Clock* c);

inline std::int64_t unix_ms() { return clock().unix_ms(); }
inline std::int64_t steady_ms() { return clock().steady_ms(); }
inline std::int64_t unix_us() { return clock().unix_us(); }
inline std::int64_t steady_us() { return clock().steady_us(); }
inline void sleep_ms(std::int64_t ms) { clock().sleep_ms(ms); }

// The host's local broken-down time of a Unix time (the host's zone; tests run in Asia/Taipei).
std::tm local_tm(std::int64_t unix_seconds);
std::tm utc_tm(std::int64_t unix_seconds);
// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12); a day past the month's end runs on into the
// next months.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// The Unix time of a UTC broken-down time, fields out of range carried over as timegm does (February 30 is
// March 2); the fields are rewritten to the normalised time.
std::int64_t utc_to_unix(std::tm& t);
// How far the host's local time is ahead of UTC at that Unix time, in seconds (negative west of Greenwich).
std::int64_t local_utc_offset_s(std::int64_t unix_seconds);
// Makes the named zone ("Asia/Taipei") the process's local zone (tests). On Windows local time is the system's
// zone, which a process cannot choose: there the zone is set from outside (Wine takes it from TZ).
void use_time_zone(const char* name);
// The Unix time of a local broken-down time (fields normalised as mktime does); -1 when unrepresentable.
std::int64_t local_to_unix(std::tm t);

// A clock that stands still until told to move; sleeps move it forward at once.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_ms_start = 1'767'225'600'000) : unix_(unix_ms_start) {}
  std::int64_t unix_ms() override { return unix_; }
  std::int64_t steady_ms() override { return steady_; }
  void sleep_ms(std::int64_t ms) override { advance_ms(ms); }
  void advance_ms(std::int64_t ms) {
    unix_ += ms;
    steady_ += ms;
  }
  void set_unix_ms(std::int64_t ms) { unix_ = ms; }

 private:
  std::int64_t unix_;
  std::int64_t steady_ = 1'000'000;
};

}  // namespace vorn::platform
