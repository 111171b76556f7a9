#pragma once
// Small text helpers shared by every module.
#include <string>
#include <string_view>
#include <vector>

namespace vorn::core {

// Trims Unicode white space of the ASCII range and U+3000 (ideographic space) from both ends.
std::string_view trim(std::string_view text);
// Space, tab, CR, LF, VT, FF: the white space of protocol and file syntax.
constexpr bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
// Trims is_ascii_space characters from both ends.
std::string_view trim_ascii(std::string_view text);
std::vector<std::string_view> split(std::string_view text, char sep);
// The parts with sep between each two.
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string to_lower_ascii(std::string_view text);
// Full Unicode lower case (ICU's root-locale mapping, one character may become several); invalid UTF-8 comes out
// with U+FFFD in its place.
std::string to_lower_unicode(std::string_view text);
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);
// The first n characters (code points) of a UTF-8 text, never cut inside a character.
std::string first_chars(std::string_view text, std::size_t n);
// "YYYY-MM-DD HH:MM:SS" of a Unix time in the host's local zone.
std::string format_local_datetime(long long unix_seconds);
// "YYYY-MM-DD" of a Unix time in the host's local zone.
std::string format_local_date(long long unix_seconds);
// Equal when A-Z are taken as a-z (the folding of to_lower_ascii), without building lowered copies.
bool iequals_ascii(std::string_view a, std::string_view b);

// Whether a code point is a Unicode letter or decimal digit (ICU's tables, whatever the process's locale).
bool is_letter_or_digit(char32_t c);
// The code point's own lower case (Unicode's one-to-one mapping; ICU's tables, whatever the process's locale).
char32_t simple_lower(char32_t c);

// Whether a code point has the Unicode White_Space property.
bool is_white_space(char32_t c);
// Trims Unicode white space (the White_Space property) from both ends.
std::string_view trim_unicode_space(std::string_view text);
// Trims Unicode white space from the end only.
std::string_view trim_unicode_space_end(std::string_view text);

// The number of characters (code points) of a UTF-8 text: the bytes that start one, so no check of validity.
std::size_t utf8_char_count(std::string_view text);

// Whether the text holds U+FFFD, what a form field becomes where its bytes were not UTF-8.
bool has_replacement_char(std::string_view text);

}  // namespace vorn::core
