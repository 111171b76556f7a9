/*
 * Reads a version text one part per pass, cutting it at each dot.
 */
#include "cloud/version.h"

#include "core/parse.h"

namespace vorn::cloud {

std::optional<Version> parse_version(std::string_view text) {
  std::uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto number = core::parse_int<std::uint32_t>(text.substr(0, dot));
    if (!number) return std::nullopt;
    parts[i] = *number;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace vorn::cloud
