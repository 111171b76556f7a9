#pragma once
// Which texts count as e-mail addresses. Pure functions: no database, no error.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::auth {

// The text as it arrives (not trimmed): one '@' with a non-empty local part before it; a domain with a '.'
// that has bytes on both sides, no further '@' and no empty label; shorter than 255 bytes; every byte printable
// ASCII without blank (33 to 126).
bool is_valid_email(std::string_view text);

// The first of a and b that, trimmed, is a valid address, with ASCII letters lower-cased; none when neither is.
std::optional<std::string> first_valid_email(std::string_view a, std::string_view b);

}  // namespace vorn::auth
