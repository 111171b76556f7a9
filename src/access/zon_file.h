#pragma once
// The controller maker's slot file (.ZON): exactly 1920 bytes, 64 records of 30 bytes, record n at byte 30 * n
// describing slot n. Record 0 stands for slot 0 (no restriction), is always written as zeros and must be all
// zero in an imported file.
//
//   offset  size  field
//   0       1     bit 7: holiday pass; bits 0-6: link (0 none, 1-63 next slot, 64-127 end, written as 64)
//   1       1     level, 0 to 63
//   2+4d    2     start of day d (0 Sunday ... 6 Saturday), minutes 0 to 1439
//   4+4d    2     end of day d, not before the start
//
// The minutes are little-endian unless big-endian is chosen; the two single bytes do not depend on the order. A
// record of 30 bytes 0x00 or 30 bytes 0xFF is empty. On the wire the file is 3840 hexadecimal digits, written
// lower-case and read in either case.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/timezone_documents.h"
#include "core/db.h"
#include "core/json_reader.h"

namespace vorn::access {

inline constexpr std::size_t kZonFileBytes = 1920;

// The hex text of the file holding the zones ("big" selects big-endian minutes, anything else little-endian),
// or the refusal text of validate_zones for stored slots; a minute of 1440 is written as 1439.
Result<std::string> encode_zon_file(const std::vector<Zone>& zones, std::string_view endian);
// The non-empty records 1 to 63 as zones named "701 時段 NN", ascending, or the refusal text of validate_zones
// for the slot file.
Result<std::vector<Zone>> decode_zon_file(std::span<const std::uint8_t> bytes, bool big_endian);

// POST /api/timezones/file with its payload: {"ok":true,"snapshot":S} for op "import" (the decoded slots as a
// staged snapshot without editors; nothing is stored), {"ok":true,"hex":H} for op "export" (the current slots),
// or the refusal text.
Result<std::string> zon_file_op(core::Db& db, const core::JsonValue& payload);

}  // namespace vorn::access
