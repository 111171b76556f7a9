#pragma once
// The frames that write users and names. Pure builders: they give the finished short frame or a refusal text and
// send nothing.
//
// E-series user write, function 0x83: DATA = count (1 to 9), then 26 bytes per person:
//   0-1 position (BE), 2-9 card as a 64-bit BE number, 10-13 PIN as a 32-bit BE number, 14 flags, 15 zone & 0x3F,
//   16-17 doors (BE), 18-20 expiry y/m/d, 21 level << 6 | zone2 & 0x3F, 22 anti-passback << 7, 23-25 zero.
// H-series user write, function 0x83: DATA = position (BE), then the 8-byte H record (card, PIN, mode, zone).
// Name write, function 0x2E: DATA = 00, start (BE), count (1 to 15), then 16 bytes per name.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "controller/ctrl_user.h"
#include "controller/protocol.h"
#include "controller/user_read.h"

namespace vorn::controller {

// The 26-byte person record of a CtrlUser.
std::array<std::uint8_t, 26> encode_ctrl_user(const CtrlUser& user);
// The flags byte: access mode in bits 7-6, then patrol, the two omit flags, expiry switch, guest, password change.
std::uint8_t ctrl_user_flags(const CtrlUser& user);

// The H-series short record of a CtrlUser: card, PIN, access mode in bits 0-1 with anti-passback in bit 7, zone.
HSeriesUserRecord h_series_record(const CtrlUser& user);

// The E-series user write of 1 to 9 records; else "人員批次筆數必須為 1~9".
Result<Bytes> build_user_write_payload(std::uint8_t node, std::span<const CtrlUser> users);
Bytes build_single_user_frame(std::uint8_t node, const CtrlUser& user);
Bytes build_h_user_write_frame(std::uint8_t node, std::uint16_t position, const HSeriesUserRecord& record);
// The name write of 1 to 15 names from start; "姓名批次筆數必須為 1~15" first, then "姓名批次超出用戶位置範圍".
Result<Bytes> build_name_batch_payload(std::uint8_t node, std::uint16_t start,
                                       std::span<const std::string> names);
Bytes build_single_name_frame(std::uint8_t node, std::uint16_t position, std::string_view name);

// The user positions a user write frame (either series) carries, in frame order; none when the bytes are not a
// valid user write of either layout.
std::optional<std::vector<std::uint16_t>> user_write_positions(ByteView frame);

// The 16-byte name field of already encoded Big5 bytes: padded with spaces, or cut to at most 16 bytes at a
// character boundary (a two-byte character that would straddle byte 16 is left out whole).
NameField pad_device_name(std::string_view bytes);
// The name field of a UTF-8 name: Big5 with character references for what Big5 cannot hold, the characters that
// fit whole in 16 bytes, padded with spaces.
NameField device_name_field(std::string_view utf8_name);

}  // namespace vorn::controller
