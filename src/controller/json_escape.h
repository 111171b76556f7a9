#pragma once
// The JSON string escaping of the hand-built replies: quote and backslash escaped, characters below 0x20 as \u
// and four lower-case hexadecimal digits, everything else as it is. The web layer's escaper gives the same
// output; this one lets the controller layer, which sits below the web layer, build its few JSON texts.
#include <string>
#include <string_view>

namespace vorn::controller {

std::string json_escape(std::string_view text);

}  // namespace vorn::controller
