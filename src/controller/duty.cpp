/*
 * Asks an E-series controller for one weekday's duty record and decodes the reply. A reply from
 * the wrong station is retried inside the loop, while its length is judged only afterwards by
 * parse_duty_reply.
 */
#include "controller/duty.h"

#include <algorithm>

#include "controller/exchange.h"
#include "controller/param_read.h"
#include "controller/retry.h"

namespace vorn::controller {

Bytes build_duty_read_frame(std::uint8_t node, std::uint8_t weekday) {
  const std::uint8_t data[3] = {0x03, weekday, 0x01};
  return encode_frame(node, kFuncParamRead, data);
}

std::optional<DutyDay> parse_duty_reply(const DeviceFrame& f, std::uint8_t node, std::uint8_t weekday) {
  // The empty test must precede data[0]. The accepted size is 41 bytes: the station, then the
  // 40-byte record.
  if (f.node != 0 || f.func != kFuncDataReply || f.data.empty() || f.data[0] != node ||
      f.data.size() != kDutyRecord + 1) {
    return std::nullopt;
  }
  // The weekday is the one asked for, since the reply carries only the station and the record.
  DutyDay day{weekday, {}};
  std::array<std::uint8_t, kDutyRecord> record{};
  std::copy(f.data.begin() + 1, f.data.end(), record.begin());
  day.records.push_back(record);
  return day;
}

Result<DutyDay> read_duty_periods(std::string_view address, std::uint8_t node, std::uint8_t weekday) {
  const Bytes request = build_duty_read_frame(node, weekday);
  DeviceFrame frame = TRY(with_read_retries([&]() -> Result<DeviceFrame> {
    Bytes reply = TRY(exchange_frame(address, request));
    DeviceFrame f = TRY(check_param_reply(reply));
    if (f.data.empty() || f.data[0] != node) return link_fail(LinkKind::invalid_data, "值班時段讀回來源站號不符");
    return f;
  }));
  auto day = parse_duty_reply(frame, node, weekday);
  if (!day) return link_fail(LinkKind::invalid_data, "值班時段回應長度或來源不符");
  return std::move(*day);
}

}  // namespace vorn::controller
