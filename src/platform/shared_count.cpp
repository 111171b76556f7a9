/*
 * Both calls derive the file from the name through count_file, so reader and writer meet at the
 * same one. Nothing is cached in the process: each read asks the file system for the size anew.
 */
#include "platform/shared_count.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/native.h"

namespace vorn::platform {

namespace {

std::filesystem::path count_file(std::string_view name) {
  std::string file = "count-";
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    // Names that differ only in replaced characters share a count: "a/b" and "a b" both give
    // "count-a_b".
    file += plain ? c : '_';
  }
  return native::shared_state_dir() / file;
}

}  // namespace

std::uint64_t shared_count(std::string_view name) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(count_file(name), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool raise_shared_count(std::string_view name) {
  const std::filesystem::path file = count_file(name);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  return append_to_file(file, "+").has_value();
}

}  // namespace vorn::platform
