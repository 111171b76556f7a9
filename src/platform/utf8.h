#pragma once
// The one UTF-8 decoder and encoder of the system, one code point at a time.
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

}  // namespace vorn::platform
