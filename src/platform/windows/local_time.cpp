// Local time through the system's time zone (the Control Panel's, or under Wine the host's), not the C library's
// TZ variable, whose Windows form knows no zone names.
#include <ctime>

#include "platform/clock.h"
#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601

SYSTEMTIME system_time_of(std::int64_t unix_seconds) {
  const std::int64_t ticks = unix_seconds * 10'000'000LL + kUnixEpochInFileTime;
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
  SYSTEMTIME st{};
  FileTimeToSystemTime(&ft, &st);
  return st;
}

int day_of_year(int year, int month, int day) {
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return before[month - 1] + day - 1 + (leap && month > 2 ? 1 : 0);
}

std::tm tm_of(const SYSTEMTIME& st, int is_dst) {
  std::tm out{};
  out.tm_year = st.wYear - 1900;
  out.tm_mon = st.wMonth - 1;
  out.tm_mday = st.wDay;
  out.tm_hour = st.wHour;
  out.tm_min = st.wMinute;
  out.tm_sec = st.wSecond;
  out.tm_wday = st.wDayOfWeek;
  out.tm_yday = day_of_year(st.wYear, st.wMonth, st.wDay);
  out.tm_isdst = is_dst;
  return out;
}

// The zone's rules for the year: a zone whose daylight saving dates changed over the years has one set per
// year. (The Ex conversions would take the dynamic zone directly, but Wine does not implement them.)
TIME_ZONE_INFORMATION zone_for_year(int year) {
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID ||
      !GetTimeZoneInformationForYear(static_cast<USHORT>(year), &dynamic, &zone)) {
    GetTimeZoneInformation(&zone);
  }
  return zone;
}
}  // namespace

void use_time_zone(const char*) {}

std::tm local_tm(std::int64_t unix_seconds) {
  const SYSTEMTIME utc = system_time_of(unix_seconds);
  SYSTEMTIME local{};
  TIME_ZONE_INFORMATION zone = zone_for_year(utc.wYear);
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) return tm_of(utc, 0);
  // Daylight saving is in force when the local time stands the daylight offset away from UTC.
  int dst = 0;
  if (zone.DaylightDate.wMonth != 0 && zone.DaylightBias != 0) {
    const std::int64_t wall = days_from_civil(local.wYear, local.wMonth, local.wDay) * 86400 +
                              local.wHour * 3600LL + local.wMinute * 60LL + local.wSecond;
    dst = wall - unix_seconds == -60LL * (zone.Bias + zone.DaylightBias) ? 1 : 0;
  }
  return tm_of(local, dst);
}

std::tm utc_tm(std::int64_t unix_seconds) { return tm_of(system_time_of(unix_seconds), 0); }

std::int64_t local_to_unix(std::tm t) {
  // Normalised as mktime does: months and days past their ranges carry into the next field.
  std::int64_t year = 1900LL + t.tm_year + t.tm_mon / 12;
  int month = t.tm_mon % 12;
  if (month < 0) {
    month += 12;
    --year;
  }
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month + 1), 1) + t.tm_mday - 1;
  const std::int64_t wall = days * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
  if (year < 1601 || year > 30827) return -1;
  // The wall time read as UTC, then shifted by the zone's offset at that moment (tried twice, so a wall time
  // beside a change of offset takes the offset in force there).
  TIME_ZONE_INFORMATION zone = zone_for_year(static_cast<int>(year));
  SYSTEMTIME wall_st = system_time_of(wall);
  SYSTEMTIME utc{};
  if (!TzSpecificLocalTimeToSystemTime(&zone, &wall_st, &utc)) return -1;
  FILETIME ft{};
  if (!SystemTimeToFileTime(&utc, &ft)) return -1;
  const std::int64_t ticks = (static_cast<std::int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return (ticks - kUnixEpochInFileTime) / 10'000'000LL;
}

}  // namespace vorn::platform
