#pragma once
// Whole files as bytes, for tests that prepare or inspect files beside the code under test.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace vorn::test
