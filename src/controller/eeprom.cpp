/*
 * Reads and writes controller EEPROM in pieces of at most kEepromPiece bytes, and maps lift floor
 * masks onto it. read_eeprom and write_params_verified take the address's lock and then use
 * read_eeprom_chunks, which takes none. A lift write goes through write_params_verified, so its
 * caller must not already hold that lock.
 */
#include "controller/eeprom.h"

#include <algorithm>
#include <mutex>

#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/param_read.h"
#include "controller/retry.h"

namespace vorn::controller {

Bytes build_eeprom_read_frame(std::uint8_t node, std::uint16_t address, std::uint8_t count) {
  // The address goes high byte first: 0x1234 is sent as 0x12, 0x34.
  const std::uint8_t data[3] = {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address), count};
  return encode_frame(node, kFuncParamRead, data);
}

std::optional<Bytes> check_eeprom_reply(const DeviceFrame& f, std::uint8_t node, std::uint8_t count) {
  // The reply must hold the station plus exactly the bytes asked for; a shorter piece would shift
  // everything appended after it.
  if (f.node != 0 || f.func != kFuncDataReply || f.data.empty() || f.data[0] != node ||
      f.data.size() != static_cast<std::size_t>(count) + 1) {
    return std::nullopt;
  }
  return Bytes(f.data.begin() + 1, f.data.end());
}

Result<Bytes> read_eeprom_chunks(std::string_view address, std::uint8_t node, std::uint16_t start,
                                 std::size_t length) {
  Bytes out;
  out.reserve(length);
  while (out.size() < length) {
    auto n = static_cast<std::uint8_t>(std::min(length - out.size(), kEepromPiece));
    // Addresses wrap at 64 KiB: with start 65530 and 10 bytes already read, the next piece is
    // asked for at 4.
    auto at = static_cast<std::uint16_t>((start + out.size()) % 65536);
    const Bytes request = build_eeprom_read_frame(node, at, n);
    // Each piece has its own retries, so one bad reply does not discard the pieces already read.
    Bytes piece = TRY(with_read_retries([&]() -> Result<Bytes> {
      DeviceFrame frame = TRY(exchange_short_frame(address, request));
      auto bytes = check_eeprom_reply(frame, node, n);
      if (!bytes) return link_fail(LinkKind::invalid_data, "EEPROM 讀回格式不符");
      return std::move(*bytes);
    }));
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

Result<Bytes> read_eeprom(std::string_view address, std::uint8_t node, std::uint16_t start, std::size_t length) {
  // The shared pointer is declared before the guard, so the mutex outlives the unlock.
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return read_eeprom_chunks(address, node, start, length);
}

WriteCheck write_params_verified(std::string_view address, std::uint8_t node, std::uint16_t start, ByteView bytes) {
  // Refused before the lock and before any frame, so nothing is sent; Differs here stands for an
  // unusable length.
  if (bytes.empty() || bytes.size() > kEepromPiece) return WriteCheck::Differs;
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  Bytes data{static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(start),
             static_cast<std::uint8_t>(bytes.size())};
  data.insert(data.end(), bytes.begin(), bytes.end());
  // Sent once only. NoAck does not prove that the EEPROM is unchanged, as the acknowledgement
  // alone may have been lost.
  auto ack = exchange_frame(address, encode_frame(node, kFuncParamWrite, data));
  if (!ack || !is_ack_reply(*ack)) return WriteCheck::NoAck;
  // Calling read_eeprom here would lock the same mutex again and hang.
  auto back = read_eeprom_chunks(address, node, start, bytes.size());
  if (!back) return WriteCheck::ReadFailed;
  return std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()) ? WriteCheck::Matches
                                                                             : WriteCheck::Differs;
}

std::vector<std::uint32_t> decode_lift_bitmaps(ByteView b) {
  std::vector<std::uint32_t> out;
  out.reserve(b.size() / 4);
  // Each mask is low byte first: 01 00 00 80 becomes 0x80000001. One to three bytes left at the
  // end are ignored.
  for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
    out.push_back(b[i] | static_cast<std::uint32_t>(b[i + 1]) << 8 | static_cast<std::uint32_t>(b[i + 2]) << 16 |
                  static_cast<std::uint32_t>(b[i + 3]) << 24);
  }
  return out;
}

std::optional<std::uint16_t> lift_bitmap_address(std::uint32_t position) {
  if (position >= kLiftPositions) return std::nullopt;
  // Each position takes four bytes, so position 1023 starts 4092 bytes into the table.
  return static_cast<std::uint16_t>(kLiftTableAddress + 4 * position);
}

Result<WriteCheck> write_lift_bitmap_verified(std::string_view address, std::uint8_t node, std::uint32_t position,
                                              std::uint32_t bitmap) {
  // The table ends at position 1,023: a higher position would land on whatever follows it in the EEPROM.
  auto at = lift_bitmap_address(position);
  if (!at) return link_fail(LinkKind::invalid_input, "用戶位置超出 0～1023；未寫入");
  // Low byte first, the order decode_lift_bitmaps reads back.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(bitmap), static_cast<std::uint8_t>(bitmap >> 8),
                                 static_cast<std::uint8_t>(bitmap >> 16), static_cast<std::uint8_t>(bitmap >> 24)};
  return write_params_verified(address, node, *at, bytes);
}

// A plain byte search for the phrase meaning "other software", so rewording messages that contain
// it changes this result.
bool mentions_other_software(std::string_view text) { return text.find("其他軟體") != std::string_view::npos; }

}  // namespace vorn::controller
