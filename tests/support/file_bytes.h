#pragma once
// Whole files as bytes, for tests that prepare or inspect files beside the code under test.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vorn::test {

// The file's bytes; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file with the bytes.
inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in a folder, sorted; empty when it cannot be listed.
inline std::vector<std::string> sorted_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The POSIX mode bits of a file or folder (07777 of them), for the checks of who may use it; none on Windows,
// where an access list says that instead (the folder and file access tests check it there).
inline std::optional<unsigned> posix_mode(const std::filesystem::path& path) {
#ifdef _WIN32
  (void)path;
  return std::nullopt;
#else
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return 0xFFFFu;  // matches no mode a test expects
  return static_cast<unsigned>(status.permissions() & std::filesystem::perms::mask);
#endif
}

}  // namespace vorn::test
