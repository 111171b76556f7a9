#pragma once
// Clock times of the attendance day written as text: "HH:MM", zero-padded, is the stored form; readers accept
// the looser forms people type ("7:5").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::core {

// Minutes after midnight (0 to 1439) of "H:M": the whole text trimmed of blanks, split at the first ':', each
// part a decimal number with an optional sign (one digit is enough, so "7:5" reads as 425; blanks around the
// colon are not), the hour 0 to 23 and the minute 0 to 59. None otherwise: "24:00", "12:30:00", "12".
std::optional<int> parse_hhmm(std::string_view text);

// "HH:MM" of minutes (not negative), each part at least two digits; the hour does not wrap, so 1500 is "25:00".
std::string format_hhmm(std::int64_t minutes);

}  // namespace vorn::core
