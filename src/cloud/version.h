#pragma once
// Program versions as the update path compares them: exactly three dot-separated whole numbers.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::cloud {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  // By major, then minor, then patch, as numbers: 0.10.0 is newer than 0.9.9.
  auto operator<=>(const Version&) const = default;
};

// The three numbers, or none. Each part is a decimal number that fits 32 bits unsigned, with an optional
// leading "+"; there is no fourth part.
std::optional<Version> parse_version(std::string_view text);

}  // namespace vorn::cloud
