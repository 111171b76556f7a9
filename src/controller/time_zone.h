#pragma once
// Time zones on the controller, function 0x2A.
//   Record, 30 bytes: byte 0 bit 7 holiday pass, bits 6-0 link; byte 1 level; then seven start and end times
//   (16-bit BE minutes), Sunday first.
//   E read:  DATA = index, 0x01, 'R'; the data reply's DATA is the record itself (no station byte).
//   E write: DATA = index, 0x01, the record with the link limited to 64.
//   H write: DATA = index (1..11), 0x01, the 32-byte form (the record with link AND 0x7F, then 00 00). The H series
//            keeps that form in its EEPROM at 8,832 + 32 x index and is read back from there.
#include <array>
#include <cstdint>
#include <string_view>

#include "controller/protocol.h"
#include "controller/write_check.h"
#include "controller/zone.h"

namespace vorn::controller {

inline constexpr std::uint8_t kFuncTimeZone = 0x2A;
inline constexpr std::uint16_t kHZoneAddress = 8832;
inline constexpr std::uint8_t kHZoneLast = 11;
inline constexpr std::uint8_t kELinkLimit = 64;

Bytes build_time_zone_read_frame(std::uint8_t node, std::uint8_t index);
Bytes build_e_time_zone_write_frame(std::uint8_t node, std::uint8_t index, const Zone& zone);
Bytes build_h_time_zone_write_frame(std::uint8_t node, std::uint8_t index, const Zone& zone);
// The 32-byte H form of a zone, as the H series keeps it in its EEPROM.
std::array<std::uint8_t, 32> encode_time_zone_record(const Zone& zone);
// The zone fields (holiday pass, link, level, days) of the first 30 bytes of a record; idx and name stay empty.
Zone decode_time_zone_record(ByteView record);

// The zone of an index on an E-series controller, up to three attempts ("時段讀回長度不足" for a short record).
// The request form takes no lock; the device form holds the address's lock.
Result<Zone> read_time_zone_request(std::string_view address, std::uint8_t node, std::uint8_t index);
Result<Zone> read_device_time_zone(std::string_view address, std::uint8_t node, std::uint8_t index);

// E-series write and read-back under one hold of the lock; the link is compared as it was limited.
WriteCheck write_time_zone_table(std::string_view address, std::uint8_t node, std::uint8_t index, const Zone& zone);
// H-series write and EEPROM read-back under one hold of the lock; an index outside 1..11 sends nothing and gives
// Differs.
WriteCheck write_time_zone_verified(std::string_view address, std::uint8_t node, std::uint8_t index,
                                    const Zone& zone);

}  // namespace vorn::controller
