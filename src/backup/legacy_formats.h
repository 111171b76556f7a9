#pragma once
// The file formats of the legacy programs' data folders (701Kelvo, the client, and 701Voveda, the collecting
// server), read by the migration scan and written by the roll-back export. Integers are unsigned and 16-bit values
// little-endian unless said otherwise; texts are UTF-16LE.
//
//   Default.zon          1,920 bytes: 64 records of 30 bytes, record n slot n (the controller slot file, see
//                        access/zon_file.h); record 0 must be zero; the minutes come in either byte order.
//   Default.hol,         240 bytes: 120 (month, day) pairs without a year; (0, 0) unused; 29 February allowed.
//   SpecialHoliday.hol
//   Default.grp          131,584 bytes: 256 records of 514 bytes; record g (1-255) is door group g; bytes 2-513
//                        a 4,096-bit door map, door i in bit (i mod 8) of byte 2 + i div 8. Door i stands for the
//                        controller of node i.
//   Default.dgn          entry g of 256 bytes (128 units) at g * 256: the name of door group g.
//   Default.dor          entry i of 44 bytes (22 units) at i * 44: the name of door i.
//   YYYYMMDD.dut         48-byte records, record n the punches of user n on that day: eight 16-bit minutes at
//                        28-43 (0 empty, 1-1439 a punch, above ignored); a non-zero multiple of 48, at most 3 MiB.
//   YYYYMMDD.msg         100-byte records: byte 0 the length L (4-96) of a controller reply without its first
//                        three bytes, bytes 1..L-1 the frame from its function byte through its SUM byte, byte 96
//                        the node, 97 written as 100, 98 the kind (0 a PC message, skipped; 1 a controller event).
//                        An all-zero record is unused; at most 1,000,000 records per file.
//
// The browser sends the setting files and the selected .msg files as hexadecimal text, and the .dut files as the
// legacy attendance text: the header "date,user_no,time" and one "YYYY-MM-DD,N,HH:MM" line per punch.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "controller/event.h"
#include "controller/zone.h"
#include "people_io/import_access.h"
#include "platform/result.h"

namespace vorn::backup {

inline constexpr std::size_t kZonBytes = 1920;
inline constexpr std::size_t kHolBytes = 240;
inline constexpr std::size_t kGrpRecord = 514;
inline constexpr std::size_t kGrpBytes = 256 * kGrpRecord;  // 131,584
inline constexpr std::size_t kDutRecord = 48;
inline constexpr std::size_t kDutMaxBytes = 3'145'728;
inline constexpr std::size_t kMsgRecord = 100;
inline constexpr std::size_t kMaxMsgRecordsPerFile = 1'000'000;
inline constexpr std::size_t kMaxLegacyEvents = 1'000'000;
inline constexpr std::size_t kMaxSettingHex = 4096;
inline constexpr std::size_t kMaxAttendanceText = 25'165'824;  // 24 MiB
inline constexpr std::string_view kAttendanceHeader = "date,user_no,time";

struct LegacyZoneEntry {
  std::uint8_t idx = 0;  // 1..63
  std::array<controller::ZoneSpan, 7> days{};  // Sunday first
  std::uint8_t link = 0;  // 0 and 127: none
  std::uint8_t level = 0;
  bool holiday_pass = false;
  bool operator==(const LegacyZoneEntry&) const = default;
};

struct LegacyHolidayEntry {
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  bool operator==(const LegacyHolidayEntry&) const = default;
  auto operator<=>(const LegacyHolidayEntry&) const = default;
};

using LegacyDoorGroup = people_io::LegacyDoorGroup;

// A text "YYYY-MM-DD" of four, two and two decimal digits naming a real date of the years 1900 to 2200.
bool is_valid_ymd_text(std::string_view text);

// The bytes of a setting override: at most 4,096 hex digits, an even number, either case. The two refusals
// name the file: "<file> 資料長度無效", "<file> 十六進位資料無效".
Result<std::string> decode_setting_hex(std::string_view text, std::string_view file);

// Hex text to bytes without a length limit; none on an odd length or a bad digit.
std::optional<std::string> decode_hex(std::string_view text);

// The used slots of a Default.zon (none for no bytes), read in whichever byte order gives one answer.
Result<std::vector<LegacyZoneEntry>> decode_legacy_zones(std::string_view bytes);

// The distinct dates of a .hol file, ascending (none for no bytes).
Result<std::vector<LegacyHolidayEntry>> parse_holiday_dates(std::string_view bytes, std::string_view file);

// The controller events of .msg bytes, in file order, each identity once; label names the data in messages.
Result<std::vector<controller::EventRecord>> parse_msg_records(std::string_view bytes, std::string_view label);

// Groups 1 to 255 of a Default.grp of the right length, named from the optional .dgn and .dor bytes.
std::vector<LegacyDoorGroup> parse_door_groups(std::string_view grp, std::string_view dgn, std::string_view dor);

// Appends the punches of one .dut file (already checked for its length) as attendance lines "date,n,HH:MM\r\n";
// stops and fails with the attendance limit's text once out passes 24 MiB.
Result<void> append_dut_punches(std::string& out, std::string_view date, std::string_view bytes);

// Whether two events are the same one for the migration: node, time, function code, user, card and port.
struct EventIdentity {
  std::uint64_t a = 0, b = 0;
  bool operator==(const EventIdentity&) const = default;
};
EventIdentity event_identity(const controller::EventRecord& e);
struct EventIdentityHash {
  std::size_t operator()(const EventIdentity& k) const noexcept { return k.a * 0x9E3779B97F4A7C15ull ^ k.b; }
};

// The 100-byte .msg record of a controller event as the export writes it (frame to the host, 25 data bytes).
std::string encode_msg_record(const controller::EventRecord& e);

// Appends the hex text of the bytes, lower case.
void append_hex(std::string& out, std::string_view bytes);

}  // namespace vorn::backup
