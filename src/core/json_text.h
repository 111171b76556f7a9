#pragma once
// The three escapers of hand-built JSON. They differ on purpose and must not be mixed: json_escape is the one of
// the HTTP replies and the controller registry (every control character as \u00xx); escape_json_text is the one
// of the shared people and event queries (tab and newline as \t and \n, carriage return dropped);
// append_json_string writes the texts that are hashed or stored as records (the standard short escapes).
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::core {

// Quote and backslash get a backslash; characters below U+0020 become \u and four lower-case hex digits.
std::string json_escape(std::string_view text);

// Tab is \t, newline \n, carriage return removed, quote \" and backslash \\; other characters below U+0020 are
// \u and four lower-case hex digits; everything else is copied.
std::string escape_json_text(std::string_view text);

// Appends the text as a quoted JSON string: quote and backslash get a backslash, backspace, tab, line feed, form
// feed and carriage return are \b \t \n \f \r, other characters below U+0020 are \u00 and two lower-case hex
// digits; everything else, slash and non-ASCII included, is copied. Byte-stable: signatures hash its output.
void append_json_string(std::string& out, std::string_view text);
// Appends the number in decimal, as record texts write every number.
void append_json_uint(std::string& out, std::uint64_t n);

}  // namespace vorn::core
