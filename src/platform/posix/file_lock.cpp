#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace vorn::platform {

Result<std::optional<ExclusiveFileLock>> ExclusiveFileLock::try_take(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error_text(errno));
  // flock belongs to the open file, so the lock goes when the descriptor closes or the process ends.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<ExclusiveFileLock>();
    return fail(os_error_text(err));
  }
  return std::optional<ExclusiveFileLock>(ExclusiveFileLock(fd));
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

}  // namespace vorn::platform
