#pragma once
// The short fingerprint the apply queue compares before it writes (an item's person record, a controller's lift
// table): the first 12 bytes of the SHA-256 of a text, as 24 lower-case hexadecimal characters.
#include <string>
#include <string_view>

namespace vorn::access {

std::string config_fingerprint(std::string_view text);

}  // namespace vorn::access
