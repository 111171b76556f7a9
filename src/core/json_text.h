#pragma once
// The two escapers of hand-built JSON. They differ on purpose and must not be mixed: json_escape is the one of
// the HTTP replies and the controller registry (every control character as \u00xx); escape_json_text is the one
// of the shared people and event queries (tab and newline as \t and \n, carriage return dropped).
#include <string>
#include <string_view>

namespace vorn::core {

// Quote and backslash get a backslash; characters below U+0020 become \u and four lower-case hex digits.
std::string json_escape(std::string_view text);

// Tab is \t, newline \n, carriage return removed, quote \" and backslash \\; other characters below U+0020 are
// \u and four lower-case hex digits; everything else is copied.
std::string escape_json_text(std::string_view text);

}  // namespace vorn::core
