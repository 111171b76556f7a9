#include "platform/read_file.h"

#include <fcntl.h>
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

}  // namespace vorn::platform
