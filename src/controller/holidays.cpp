#include "controller/holidays.h"

#include <algorithm>
#include <mutex>

#include "controller/device_lock.h"
#include "controller/eeprom.h"
#include "controller/exchange.h"
#include "controller/retry.h"
#include "platform/clock.h"

namespace vorn::controller {

Bytes build_holiday_read_frame(std::uint8_t node, std::uint8_t count) {
  const std::uint8_t data[3] = {0x00, count, 0x52};
  return encode_frame(node, kFuncHoliday, data);
}

Bytes build_e_holiday_write_frame(std::uint8_t node, const std::vector<HolidayEntry>& entries) {
  Bytes data{0x00, static_cast<std::uint8_t>(kMaxHolidays)};
  for (std::size_t i = 0; i < kMaxHolidays; ++i) {
    if (i < entries.size()) {
      data.push_back(entries[i].month);
      data.push_back(entries[i].day);
    } else {
      data.push_back(0xFF);
      data.push_back(0xFF);
    }
  }
  return encode_frame(node, kFuncHoliday, data);
}

std::array<std::uint8_t, kHHolidayImage> build_holiday_image(const std::vector<HolidayEntry>& entries) {
  std::array<std::uint8_t, kHHolidayImage> image{};
  for (std::size_t i = 0; i < entries.size() && i < kMaxHolidays; ++i) {
    image[2 * i] = entries[i].month;
    image[2 * i + 1] = entries[i].day;
  }
  return image;
}

std::vector<Bytes> build_h_holiday_frames(std::uint8_t node, const std::vector<HolidayEntry>& entries) {
  auto image = build_holiday_image(entries);
  std::vector<Bytes> frames;
  for (std::size_t k = 0; k < 8; ++k) {
    std::size_t count = k < 7 ? 16 : 8;
    Bytes data{static_cast<std::uint8_t>(16 * k), static_cast<std::uint8_t>(count)};
    data.insert(data.end(), image.begin() + static_cast<std::ptrdiff_t>(32 * k),
                image.begin() + static_cast<std::ptrdiff_t>(32 * k + 2 * count));
    frames.push_back(encode_frame(node, kFuncHoliday, data));
  }
  return frames;
}

std::vector<HolidayEntry> decode_holiday_entries(ByteView d) {
  std::vector<HolidayEntry> out;
  for (std::size_t i = 0; i + 1 < d.size(); i += 2) {
    if (d[i] == 0xFF || d[i] == 0x00) break;
    out.push_back({d[i], d[i + 1]});
  }
  return out;
}

Result<std::vector<HolidayEntry>> read_holidays_request(std::string_view address, std::uint8_t node,
                                                        std::uint8_t count) {
  const Bytes request = build_holiday_read_frame(node, count);
  return with_read_retries([&]() -> Result<std::vector<HolidayEntry>> {
    Bytes reply = TRY(exchange_frame(address, request));
    DeviceFrame frame = TRY(check_param_reply(reply));
    return decode_holiday_entries(frame.data);
  });
}

Result<std::vector<HolidayEntry>> read_device_holidays(std::string_view address, std::uint8_t node,
                                                       std::uint8_t count) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return read_holidays_request(address, node, count);
}

WriteCheck write_holiday_table(std::string_view address, std::uint8_t node, const std::vector<HolidayEntry>& entries) {
  if (entries.size() > kMaxHolidays) return WriteCheck::Differs;
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  auto ack = exchange_frame(address, build_e_holiday_write_frame(node, entries));
  if (!ack || !is_ack_reply(*ack)) return WriteCheck::NoAck;
  auto back = read_holidays_request(address, node, static_cast<std::uint8_t>(kMaxHolidays));
  if (!back) return WriteCheck::ReadFailed;
  std::vector<HolidayEntry> want = entries;
  std::sort(want.begin(), want.end());
  std::sort(back->begin(), back->end());
  return *back == want ? WriteCheck::Matches : WriteCheck::Differs;
}

WriteCheck write_holidays_verified(std::string_view address, std::uint8_t node,
                                   const std::vector<HolidayEntry>& entries) {
  if (entries.size() > kMaxHolidays) return WriteCheck::Differs;
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  bool any_ack = false;
  for (const Bytes& frame : build_h_holiday_frames(node, entries)) {
    auto ack = exchange_frame(address, frame);
    any_ack = any_ack || (ack && is_ack_reply(*ack));
    platform::sleep_ms(kHHolidayFrameSpacingMs);
  }
  if (!any_ack) return WriteCheck::NoAck;
  auto back = read_eeprom_chunks(address, node, kHHolidayAddress, kHHolidayImage);
  if (!back) return WriteCheck::ReadFailed;
  auto image = build_holiday_image(entries);
  return std::equal(back->begin(), back->end(), image.begin(), image.end()) ? WriteCheck::Matches
                                                                             : WriteCheck::Differs;
}

}  // namespace vorn::controller
