/*
 * Reads the small parameter blocks of a controller and writes its relay times. Each read fetches a
 * block, passes it to a pure decoder that picks values from fixed offsets, and turns a short block
 * into a link error. In parameter replies byte 0 is the station, so values start at byte 1; EEPROM
 * bytes have no such prefix. The write goes through exchange and read-back under one lock and
 * reports how far it got.
 */
#include "controller/relay.h"

#include <mutex>

#include "controller/bytes.h"
#include "controller/device_lock.h"
#include "controller/eeprom.h"
#include "controller/exchange.h"
#include "controller/param_read.h"

namespace vorn::controller {

std::optional<RelayTimes> decode_relay_times(ByteView d) {
  // The last time occupies bytes 7 and 8, so nine bytes are needed.
  if (d.size() <= 8) return std::nullopt;
  return RelayTimes{be16(d, 1), be16(d, 3), be16(d, 5), be16(d, 7)};
}

std::optional<AccessModeBlock> decode_access_block(ByteView d) {
  if (d.size() < 6) return std::nullopt;
  return AccessModeBlock{d[1] != 0, d[2] != 0, d[3] != 0, d[4], d[5]};
}

std::optional<std::array<MasterCardEntry, 3>> decode_master_cards(ByteView d) {
  if (d.size() <= 24) return std::nullopt;
  std::array<MasterCardEntry, 3> out{};
  for (std::size_t e = 0; e < 3; ++e) {
    for (std::size_t i = 0; i < 8; ++i) out[e][i] = d[1 + 8 * e + i];
  }
  return out;
}

// All eight bytes must be FF for an empty entry; FF in the last four alone is still a card. FF FF
// FF FF 00 01 E2 40 gives 123456.
std::optional<std::uint32_t> master_card_number(const MasterCardEntry& entry) {
  bool empty = true;
  for (std::uint8_t b : entry) empty = empty && b == 0xFF;
  if (empty) return std::nullopt;
  return be32(entry, 4);
}

std::optional<HSeriesDoorParams> decode_h_series_params(ByteView e) {
  if (e.size() < 32) return std::nullopt;
  return HSeriesDoorParams{e[11], be32(e, 14), be16(e, 18), be16(e, 20), be16(e, 28)};
}

std::string format_tenths(std::uint16_t hundredths) {
  // Integer rounding: a float division would print 12345 as 123.4 (its float is 123.44999...).
  unsigned tenths = (static_cast<unsigned>(hundredths) + 5) / 10;
  // 1234 becomes 123 tenths and prints "12.3"; 12345 becomes 1235 and prints "123.5".
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

Bytes build_relay_write_frame(std::uint8_t node, const RelayTimes& t) {
  Bytes data{kRelaySelector};
  // The order must match decode_relay_times, or the read-back would compare the wrong fields.
  for (std::uint16_t v : {t.relay_main, t.relay_wg, t.relay_alarm, t.relay_lift}) put_be16(data, v);
  return encode_frame(node, kFuncParamWrite, data);
}

Result<RelayTimes> read_relay_time(std::string_view address, std::uint8_t node) {
  DeviceFrame frame = TRY(read_param_block(address, node, kRelaySelector));
  auto times = decode_relay_times(frame.data);
  if (!times) return link_fail(LinkKind::invalid_data, "繼電器時間讀回長度不足");
  return *times;
}

Result<AccessModeBlock> read_access_mode(std::string_view address, std::uint8_t node) {
  DeviceFrame frame = TRY(read_param_block(address, node, kAccessSelector));
  auto block = decode_access_block(frame.data);
  if (!block) return link_fail(LinkKind::invalid_data, "存取模式讀回長度不足");
  return *block;
}

Result<std::array<MasterCardEntry, 3>> read_master_card(std::string_view address, std::uint8_t node) {
  DeviceFrame frame = TRY(read_param_block(address, node, kMasterSelector));
  auto cards = decode_master_cards(frame.data);
  if (!cards) return link_fail(LinkKind::invalid_data, "主卡讀回長度不足");
  return *cards;
}

Result<HSeriesDoorParams> read_h_series_params(std::string_view address, std::uint8_t node) {
  Bytes bytes = TRY(read_eeprom(address, node, 0, 32));
  auto params = decode_h_series_params(bytes);
  if (!params) return link_fail(LinkKind::invalid_data, "EEPROM 讀回格式不符");
  return *params;
}

WriteCheck write_relay_time_verified(std::string_view address, std::uint8_t node, const RelayTimes& times) {
  auto lock = device_lock(address);
  // Held until the return, so that other holders of this lock cannot get between the write and its
  // read-back. The read-back uses fetch_param_reply because read_relay_time takes the lock itself.
  std::lock_guard guard(*lock);
  auto ack = exchange_frame(address, build_relay_write_frame(node, times));
  // A failed exchange and a reply that is no acknowledgement end alike, without a read-back.
  if (!ack || !is_ack_reply(*ack)) return WriteCheck::NoAck;
  auto back = fetch_param_reply(address, node, kRelaySelector);
  if (!back) return WriteCheck::ReadFailed;
  auto decoded = decode_relay_times(back->data);
  // A block too short to decode proves nothing about the stored times, so it counts as a failed
  // read and not as a difference.
  if (!decoded) return WriteCheck::ReadFailed;
  return *decoded == times ? WriteCheck::Matches : WriteCheck::Differs;
}

}  // namespace vorn::controller
