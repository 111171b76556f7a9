#pragma once
// Integer reading with the fixed English error texts that the command line and several stored formats show:
// an optional leading '+' (and '-' for signed types), digits only, no blanks.
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/result.h"

namespace vorn::core {

inline constexpr const char* kParseEmpty = "cannot parse integer from empty string";
inline constexpr const char* kParseInvalid = "invalid digit found in string";
inline constexpr const char* kParseTooLarge = "number too large to fit in target type";
inline constexpr const char* kParseTooSmall = "number too small to fit in target type";

template <std::integral Int>
Result<Int> parse_int(std::string_view text, int radix = 10) {
  if (text.empty()) return fail(kParseEmpty);
  bool negative = false;
  std::string_view digits = text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
  } else if (digits.front() == '-' && std::is_signed_v<Int>) {
    negative = true;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return fail(kParseInvalid);
  // Accumulate in the widest type, checking each step, so the error names overflow rather than a bad digit.
  using Wide = std::conditional_t<std::is_signed_v<Int>, __int128, unsigned __int128>;
  Wide value = 0;
  const Wide max = static_cast<Wide>(std::numeric_limits<Int>::max());
  const Wide min_abs = std::is_signed_v<Int> ? -static_cast<Wide>(std::numeric_limits<Int>::min()) : 0;
  bool overflow = false;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return fail(kParseInvalid);
    if (d >= radix) return fail(kParseInvalid);
    if (!overflow) {
      value = value * radix + d;
      if ((!negative && value > max) || (negative && value > min_abs)) overflow = true;
    }
  }
  if (overflow) return fail(negative ? kParseTooSmall : kParseTooLarge);
  if (negative) return static_cast<Int>(-value);
  return static_cast<Int>(value);
}

}  // namespace vorn::core
