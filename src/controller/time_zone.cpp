#include "controller/time_zone.h"

#include <algorithm>
#include <mutex>

#include "controller/bytes.h"
#include "controller/device_lock.h"
#include "controller/eeprom.h"
#include "controller/exchange.h"
#include "controller/retry.h"

namespace vorn::controller {

namespace {

// Byte 0 (with the link as given), byte 1 and the 28 bytes of times.
std::array<std::uint8_t, 30> record_bytes(const Zone& z, std::uint8_t link) {
  std::array<std::uint8_t, 30> r{};
  r[0] = static_cast<std::uint8_t>((z.holiday_pass ? 0x80 : 0) | (link & 0x7F));
  r[1] = z.level;
  for (std::size_t d = 0; d < 7; ++d) {
    r[2 + 4 * d] = static_cast<std::uint8_t>(z.days[d].first >> 8);
    r[3 + 4 * d] = static_cast<std::uint8_t>(z.days[d].first);
    r[4 + 4 * d] = static_cast<std::uint8_t>(z.days[d].second >> 8);
    r[5 + 4 * d] = static_cast<std::uint8_t>(z.days[d].second);
  }
  return r;
}

bool same_zone_fields(const Zone& a, const Zone& b) {
  return a.holiday_pass == b.holiday_pass && a.link == b.link && a.level == b.level && a.days == b.days;
}

}  // namespace

Bytes build_time_zone_read_frame(std::uint8_t node, std::uint8_t index) {
  const std::uint8_t data[3] = {index, 0x01, 0x52};
  return encode_frame(node, kFuncTimeZone, data);
}

Bytes build_e_time_zone_write_frame(std::uint8_t node, std::uint8_t index, const Zone& zone) {
  auto record = record_bytes(zone, std::min(zone.link, kELinkLimit));
  Bytes data{index, 0x01};
  data.insert(data.end(), record.begin(), record.end());
  return encode_frame(node, kFuncTimeZone, data);
}

std::array<std::uint8_t, 32> encode_time_zone_record(const Zone& zone) {
  auto record = record_bytes(zone, zone.link);
  std::array<std::uint8_t, 32> out{};
  std::copy(record.begin(), record.end(), out.begin());
  return out;
}

Bytes build_h_time_zone_write_frame(std::uint8_t node, std::uint8_t index, const Zone& zone) {
  auto record = encode_time_zone_record(zone);
  Bytes data{index, 0x01};
  data.insert(data.end(), record.begin(), record.end());
  return encode_frame(node, kFuncTimeZone, data);
}

Zone decode_time_zone_record(ByteView r) {
  Zone z;
  if (r.size() < 30) return z;
  z.holiday_pass = (r[0] & 0x80) != 0;
  z.link = r[0] & 0x7F;
  z.level = r[1];
  for (std::size_t d = 0; d < 7; ++d) {
    z.days[d] = {be16(r, 2 + 4 * d), be16(r, 4 + 4 * d)};
  }
  return z;
}

Result<Zone> read_time_zone_request(std::string_view address, std::uint8_t node, std::uint8_t index) {
  const Bytes request = build_time_zone_read_frame(node, index);
  return with_read_retries([&]() -> Result<Zone> {
    Bytes reply = TRY(exchange_frame(address, request));
    DeviceFrame frame = TRY(check_param_reply(reply));
    if (frame.data.size() < 30) return link_fail(LinkKind::invalid_data, "時段讀回長度不足");
    return decode_time_zone_record(frame.data);
  });
}

Result<Zone> read_device_time_zone(std::string_view address, std::uint8_t node, std::uint8_t index) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return read_time_zone_request(address, node, index);
}

WriteCheck write_time_zone_table(std::string_view address, std::uint8_t node, std::uint8_t index,
                                 const Zone& zone) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  auto ack = exchange_frame(address, build_e_time_zone_write_frame(node, index, zone));
  if (!ack || !is_ack_reply(*ack)) return WriteCheck::NoAck;
  auto back = read_time_zone_request(address, node, index);
  if (!back) return WriteCheck::ReadFailed;
  Zone want = zone;
  want.link = std::min(zone.link, kELinkLimit);
  return same_zone_fields(*back, want) ? WriteCheck::Matches : WriteCheck::Differs;
}

WriteCheck write_time_zone_verified(std::string_view address, std::uint8_t node, std::uint8_t index,
                                    const Zone& zone) {
  if (index < 1 || index > kHZoneLast) return WriteCheck::Differs;
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  auto ack = exchange_frame(address, build_h_time_zone_write_frame(node, index, zone));
  if (!ack || !is_ack_reply(*ack)) return WriteCheck::NoAck;
  auto back = read_eeprom_chunks(address, node, static_cast<std::uint16_t>(kHZoneAddress + 32 * index), 32);
  if (!back) return WriteCheck::ReadFailed;
  auto want = encode_time_zone_record(zone);
  return std::equal(back->begin(), back->end(), want.begin(), want.end()) ? WriteCheck::Matches
                                                                           : WriteCheck::Differs;
}

}  // namespace vorn::controller
