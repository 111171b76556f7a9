#include "core/json_value.h"

#include <charconv>
#include <cmath>

#include "core/json_text.h"

namespace vorn::core {

namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut sequence.
bool well_formed_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c == 0xE0) n = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) n = 2;
    else if (c == 0xED) n = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) n = 2;
    else if (c == 0xF0) n = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) n = 3;
    else if (c == 0xF4) n = 3, hi = 0x8F;
    else return false;
    if (static_cast<std::size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}

}  // namespace

void append_value_string(std::string& out, std::string_view text) {
  // Valid text escapes as the record texts do; the rare invalid one takes the library's own replacement.
  if (well_formed_utf8(text)) {
    append_json_string(out, text);
    return;
  }
  out += write_value_json(nlohmann::json(std::string(text)));
}

void append_value_double(std::string& out, double value) {
  // Whole numbers well inside the exact range print as digits and ".0"; every other double (fractions,
  // exponents, -0, not finite) as the library prints it.
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15 && !(value == 0 && std::signbit(value))) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value)).ptr;
    out.append(digits, end);
    out += ".0";
    return;
  }
  out += write_value_json(nlohmann::json(value));
}

}  // namespace vorn::core
