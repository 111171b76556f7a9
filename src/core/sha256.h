#pragma once
// SHA-256 of a text in lower-case hexadecimal: the one digest writer of the configuration fingerprints, the
// payroll and attendance snapshots and the cloud and branch identifiers.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::core {

// The lower-case hexadecimal of the first `bytes` bytes (at most 32) of the SHA-256 digest of text.
std::string sha256_hex(std::string_view text, std::size_t bytes = 32);

}  // namespace vorn::core
