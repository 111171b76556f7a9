#pragma once
// An exclusive lock on a file (flock here, LockFileEx on Windows): held while the object lives, and released by
// the system when the process ends in any way, killed included.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace vorn::platform {

class ExclusiveFileLock {
 public:
  // Takes the lock on path, creating the file when it is missing. None when another holder has it; an error (the
  // system's text) when the file cannot be opened.
  static Result<std::optional<ExclusiveFileLock>> try_take(const std::string& path);

  ExclusiveFileLock(ExclusiveFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ExclusiveFileLock& operator=(ExclusiveFileLock&&) = delete;
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ~ExclusiveFileLock();

 private:
  explicit ExclusiveFileLock(std::intptr_t fd) : fd_(fd) {}
  std::intptr_t fd_;  // the descriptor, or the Windows file handle; -1 when moved from
};

}  // namespace vorn::platform
