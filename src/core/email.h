#pragma once
// Which texts count as e-mail addresses. Pure functions: no database.
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::core {

// The text as it arrives (not trimmed): one '@' with a non-empty local part before it; a domain with a '.'
// that has bytes on both sides, no further '@' and no empty label; shorter than 255 bytes; every byte printable
// ASCII without blank (33 to 126).
bool is_valid_email(std::string_view text);

// The first of a and b that, trimmed, is a valid address, with ASCII letters lower-cased; none when neither is.
std::optional<std::string> first_valid_email(std::string_view a, std::string_view b);

inline constexpr const char* kEmailInvalid = "Email 格式不正確";
// The text trimmed and ASCII-lower-cased, accepted when empty or a valid address; else kEmailInvalid.
Result<std::string> normalize_email(std::string_view text);

}  // namespace vorn::core
