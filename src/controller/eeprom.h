#pragma once
// The H-series EEPROM, byte-addressed, read and written in pieces of at most 32 bytes.
//   Read:  function 0x12, DATA = address high, address low, count (1..32); the data reply's DATA is the answering
//          station followed by exactly count bytes.
//   Write: function 0x20, DATA = address high, address low, count, the bytes; answered with an acknowledgement.
// Areas the system uses: 0 door parameters (32 bytes), 8,832 + 32 x index time zone 1..11, 9,216 the holiday
// table (240 bytes), 9,472 + 4 x position the lift floor bitmap of a position below 1,024 (32-bit, least
// significant byte first; bit r - 1 enables relay r).
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "controller/protocol.h"
#include "controller/write_check.h"

namespace vorn::controller {

inline constexpr std::size_t kEepromPiece = 32;
inline constexpr std::uint16_t kLiftTableAddress = 9472;
inline constexpr std::uint16_t kLiftPositions = 1024;

Bytes build_eeprom_read_frame(std::uint8_t node, std::uint16_t address, std::uint8_t count);
// The count data bytes of a reply; none unless node 0, FUNC 0x03, DATA[0] = node and DATA holds count + 1 bytes.
std::optional<Bytes> check_eeprom_reply(const DeviceFrame& frame, std::uint8_t node, std::uint8_t count);

// length bytes from EEPROM address start on (addresses wrap at 65,536), each piece tried up to three times.
// No lock taken: the caller holds the address's lock.
Result<Bytes> read_eeprom_chunks(std::string_view address, std::uint8_t node, std::uint16_t start,
                                 std::size_t length);
// The same under the address's lock.
Result<Bytes> read_eeprom(std::string_view address, std::uint8_t node, std::uint16_t start, std::size_t length);

// Writes 1 to 32 bytes at start and reads them back under one hold of the lock; any other size sends nothing and
// gives Differs.
WriteCheck write_params_verified(std::string_view address, std::uint8_t node, std::uint16_t start, ByteView bytes);

// One value per complete group of 4 bytes, least significant byte first; trailing bytes are ignored.
std::vector<std::uint32_t> decode_lift_bitmaps(ByteView bytes);
// The EEPROM address of a position's lift bitmap; none from position 1,024 on, which lies outside the table.
std::optional<std::uint16_t> lift_bitmap_address(std::uint32_t position);
// Writes one position's lift bitmap with the verified write. A position of 1,024 or more is refused
// (invalid_input) before anything is sent.
Result<WriteCheck> write_lift_bitmap_verified(std::string_view address, std::uint8_t node, std::uint32_t position,
                                              std::uint32_t bitmap);

// True when a stored link error text says that other software may hold the controller's connection.
bool mentions_other_software(std::string_view text);

}  // namespace vorn::controller
