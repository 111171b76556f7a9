#include "core/json_value.h"

#include <charconv>
#include <cmath>

#include "core/json_text.h"
#include "platform/cmdline.h"

namespace vorn::core {

void append_value_string(std::string& out, std::string_view text) {
  // Valid text escapes as the record texts do; the rare invalid one takes the library's own replacement.
  if (platform::is_valid_utf8(text)) {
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
