#pragma once
// Reading a whole file into memory, with the system's error text on failure.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace vorn::platform {

// The file's bytes. On failure the system's text ("No such file or directory (os error 2)"), the error number
// in Error::code. With a limit, reading stops after limit + 1 bytes, so a caller can tell "too large" from
// the size of what came back without holding an arbitrarily large file.
Result<std::string> read_file(const std::filesystem::path& path, std::optional<std::size_t> limit = std::nullopt);

// A file open for reading from its start, piece by piece (a download streamed to a peer); closed when the reader
// goes. Others may go on writing, renaming or removing the file meanwhile. Errors carry the system's text.
class FileReader {
 public:
  static Result<FileReader> open(const std::filesystem::path& path);
  FileReader(FileReader&& other) noexcept : h_(other.h_) { other.h_ = -1; }
  FileReader& operator=(FileReader&&) = delete;
  FileReader(const FileReader&) = delete;
  ~FileReader();

  // The file's size now.
  Result<std::uint64_t> size() const;
  // Up to size bytes from where the last read ended; 0 at the end.
  Result<std::size_t> read_some(char* buffer, std::size_t size);

 private:
  explicit FileReader(std::intptr_t h) : h_(h) {}
  std::intptr_t h_;  // the descriptor, or the Windows file handle
};

}  // namespace vorn::platform
