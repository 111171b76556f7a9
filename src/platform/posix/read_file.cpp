#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/os_error.h"

namespace vorn::platform {

namespace {
Error system_error(int err) { return Error(os_error_text(err), err); }
}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::optional<std::size_t> limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  std::string bytes;
  std::size_t cap = limit ? *limit + 1 : static_cast<std::size_t>(-1);
  char buffer[1 << 16];
  while (bytes.size() < cap) {
    std::size_t want = std::min(sizeof buffer, cap - bytes.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(system_error(err));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error(errno));
  return FileReader(fd);
}

FileReader::~FileReader() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
}

Result<std::uint64_t> FileReader::size() const {
  struct stat st{};
  if (::fstat(static_cast<int>(h_), &st) != 0) return std::unexpected(system_error(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> FileReader::read_some(char* buffer, std::size_t size) {
  while (true) {
    ssize_t n = ::read(static_cast<int>(h_), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_error(errno));
  }
}

}  // namespace vorn::platform
