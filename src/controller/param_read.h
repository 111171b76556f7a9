#pragma once
// Parameter block reads: function 0x12 with one selector byte (0 = the option block; other blocks use 1, 2, 4, 22,
// 24, 25). The reply is a data reply whose DATA[0] is the answering station, then the block.
#include <cstdint>
#include <string_view>

#include "controller/protocol.h"

namespace vorn::controller {

inline constexpr std::uint8_t kFuncParamRead = 0x12;
inline constexpr std::uint8_t kFuncParamWrite = 0x20;

// The block read request: function 0x12, DATA = selector.
Bytes build_param_read_frame(std::uint8_t node, std::uint8_t selector);
// The data reply of the block, up to three attempts; no lock taken.
Result<DeviceFrame> fetch_param_reply(std::string_view address, std::uint8_t station, std::uint8_t selector);
// fetch_param_reply under the address's lock.
Result<DeviceFrame> read_param_block(std::string_view address, std::uint8_t station, std::uint8_t selector);

}  // namespace vorn::controller
