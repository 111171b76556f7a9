#pragma once
// Natural order of texts, as people expect it of room numbers and employee ids: a run of ASCII digits counts as
// one number (leading zeros ignored), ASCII letters compare without case, everything else by code point, and a
// text that ends first comes first. "A2" < "A10", "007" == "7".
#include <string_view>

#include "platform/utf8.h"

namespace vorn::core {

// Negative, zero or positive as a orders before, with or after b.
int natural_compare(std::string_view a, std::string_view b);

// The next code point of text at pos (advancing pos); an invalid sequence reads as U+FFFD and advances one byte.
using platform::next_code_point;

}  // namespace vorn::core
