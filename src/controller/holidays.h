#pragma once
// The holiday table on the controller, function 0x2C. An entry is two bytes, month and day; a table holds at most
// 120 entries.
//   E read:  DATA = 0x00 (first entry), count, 'R'; the data reply's DATA is the entries (no station byte), ending
//            at the first month byte 0xFF or 0x00.
//   E write: DATA = 0x00, 120, then the entries in the caller's order, the rest filled with FF FF.
//   H write: the 240-byte image (the entries, then zero bytes) in 8 frames; frame k carries DATA = 16 x k (first
//            entry), the entries in the piece (16, the last 8) and image bytes 32 x k on. The H series keeps the
//            image in its EEPROM at 9,216 and is read back from there.
#include <array>
#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "controller/protocol.h"
#include "controller/write_check.h"

namespace vorn::controller {

inline constexpr std::uint8_t kFuncHoliday = 0x2C;
inline constexpr std::size_t kMaxHolidays = 120;
inline constexpr std::uint16_t kHHolidayAddress = 9216;
inline constexpr std::size_t kHHolidayImage = 240;
inline constexpr std::int64_t kHHolidayFrameSpacingMs = 50;

struct HolidayEntry {
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  auto operator<=>(const HolidayEntry&) const = default;
};

Bytes build_holiday_read_frame(std::uint8_t node, std::uint8_t count);
// The E-series write of at most 120 entries (callers check the count).
Bytes build_e_holiday_write_frame(std::uint8_t node, const std::vector<HolidayEntry>& entries);
// The H image and its 8 frames, in sending order (at most 120 entries).
std::array<std::uint8_t, kHHolidayImage> build_holiday_image(const std::vector<HolidayEntry>& entries);
std::vector<Bytes> build_h_holiday_frames(std::uint8_t node, const std::vector<HolidayEntry>& entries);
// The entries of a holiday reply's DATA, up to the first month byte 0xFF or 0x00.
std::vector<HolidayEntry> decode_holiday_entries(ByteView data);

// Up to three attempts; the request form takes no lock, the device form holds the address's lock.
Result<std::vector<HolidayEntry>> read_holidays_request(std::string_view address, std::uint8_t node,
                                                        std::uint8_t count);
Result<std::vector<HolidayEntry>> read_device_holidays(std::string_view address, std::uint8_t node,
                                                       std::uint8_t count);

// E-series write and read-back (compared in sorted order) under one hold of the lock. More than 120 entries send
// nothing and give Differs.
WriteCheck write_holiday_table(std::string_view address, std::uint8_t node, const std::vector<HolidayEntry>& entries);
// H-series write of the 8 frames, 50 ms apart, and the EEPROM read-back, under one hold of the lock. More than
// 120 entries send nothing and give Differs.
WriteCheck write_holidays_verified(std::string_view address, std::uint8_t node,
                                   const std::vector<HolidayEntry>& entries);

}  // namespace vorn::controller
