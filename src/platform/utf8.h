#pragma once
// The one UTF-8 decoder and encoder of the system, one code point at a time, and its conversions to and from the
// UTF-16 texts of the Windows interfaces (registry values, service names).
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::platform {

// The next code point of text at pos (advancing pos). An invalid sequence (a byte that cannot start one, a
// missing or wrong continuation byte, an overlong form, a surrogate, a value past U+10FFFF) reads as U+FFFD,
// advances one byte and clears valid; valid is set otherwise.
char32_t next_code_point(std::string_view text, std::size_t& pos, bool& valid);
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);

// The bytes read as UTF-8, every invalid sequence replaced by U+FFFD (one per byte it could not read).
std::string lossy_utf8(std::string_view bytes);

// The text as UTF-16 code units followed by one NUL unit, as Windows calls take wide texts. An invalid UTF-8
// sequence becomes U+FFFD.
std::u16string to_wide(std::string_view text);
// UTF-16 units as UTF-8; a unit that is half of a surrogate pair without its other half becomes U+FFFD.
std::string from_wide_lossy(std::u16string_view units);

}  // namespace vorn::platform
