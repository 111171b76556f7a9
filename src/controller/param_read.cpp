#include "controller/param_read.h"

#include <mutex>

#include "controller/device_lock.h"
#include "controller/exchange.h"
#include "controller/retry.h"

namespace vorn::controller {

Bytes build_param_read_frame(std::uint8_t node, std::uint8_t selector) {
  const std::uint8_t data[1] = {selector};
  return encode_frame(node, kFuncParamRead, data);
}

Result<DeviceFrame> fetch_param_reply(std::string_view address, std::uint8_t station, std::uint8_t selector) {
  const Bytes request = build_param_read_frame(station, selector);
  return with_read_retries([&]() -> Result<DeviceFrame> {
    Bytes reply = TRY(exchange_frame(address, request));
    DeviceFrame frame = TRY(check_param_reply(reply));
    if (frame.data.empty() || frame.data[0] != station) {
      return link_fail(LinkKind::invalid_data, "參數讀回來源站號不符");
    }
    return frame;
  });
}

Result<DeviceFrame> read_param_block(std::string_view address, std::uint8_t station, std::uint8_t selector) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return fetch_param_reply(address, station, selector);
}

}  // namespace vorn::controller
