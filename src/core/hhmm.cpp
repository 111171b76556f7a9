/*
 * Converts between clock text and minutes; parsing ends at 23:59, while formatting accepts larger
 * counts.
 */
#include "core/hhmm.h"

#include <fmt/format.h>

#include "core/parse.h"
#include "core/text.h"

namespace vorn::core {

std::optional<int> parse_hhmm(std::string_view text) {
  std::string_view t = trim_ascii(text);
  auto colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = parse_int<std::int64_t>(t.substr(0, colon));
  // Everything after the first colon must be one number, so "12:30:00" fails on "30:00".
  auto minute = parse_int<std::int64_t>(t.substr(colon + 1));
  if (!hour || !minute || *hour < 0 || *hour > 23 || *minute < 0 || *minute > 59) return std::nullopt;
  return static_cast<int>(*hour * 60 + *minute);
}

std::string format_hhmm(std::int64_t minutes) { return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60); }

}  // namespace vorn::core
