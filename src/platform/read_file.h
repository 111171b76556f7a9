#pragma once
// Reading a whole file into memory, with the system's error text on failure.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace vorn::platform {

// The file's bytes. On failure the system's text ("No such file or directory (os error 2)"), the error number
// in Error::code. With a limit, reading stops after limit + 1 bytes, so a caller can tell "too large" from
// the size of what came back without holding an arbitrarily large file.
Result<std::string> read_file(const std::filesystem::path& path, std::optional<std::size_t> limit = std::nullopt);

}  // namespace vorn::platform
