#pragma once
// Whether a controller's host answers at all, apart from the controller protocol: one ICMP echo request through
// the system's ping program, whose printed output is read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::controller {

// The reply time in whole milliseconds, or none for no reply. Errors: "卡機位址不是有效的 IP" (an empty address, a
// leading minus sign, anything that is not an IP literal; no program is started) and "無法執行 ping：" followed by
// the system's text. Blocks until the program ends (about a second of waiting for the answer).
Result<std::optional<std::uint32_t>> ping_device(std::string_view ip);

// The reading of the ping program's output: the first line holding "TTL=" (any case) decides; its time is the
// digit run just before its first "ms" (0 after "<", and for an empty run or one that does not fit 32 bits).
// A TTL line without "ms", or no TTL line at all, is no reply.
std::optional<std::uint32_t> parse_ping_output(std::string_view output);

}  // namespace vorn::controller
