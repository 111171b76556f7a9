#pragma once
// Base64 as the system carries files and controller frames in text: one lenient decoder for everything that
// arrives (both alphabets, blanks and padding anywhere) and one encoder of standard padded Base64.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::core {

inline constexpr const char* kBase64Invalid = "檔案內容編碼無效";

// The bytes of a Base64 text. Tabs, line breaks, blanks and '=' are dropped wherever they stand; '+'/'-' are 62
// and '/'/'_' 63. Any other character, or a last group of one character, fails with kBase64Invalid.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Standard Base64 (A-Z a-z 0-9 + /) padded with '=' to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace vorn::core
