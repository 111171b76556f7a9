#pragma once
// Reading bytes from the network as UTF-8 text.
#include <string>
#include <string_view>

namespace vorn::web {

// The bytes as UTF-8 with every invalid sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vorn::web
