#include "platform/control_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace vorn::platform {

Result<ControlInput> ControlInput::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno), errno);
  return ControlInput(fd);
}

void ControlInput::close() {
  if (h_ >= 0) ::close(static_cast<int>(h_));
  h_ = -1;
}

std::string ControlInput::take_available() {
  std::string bytes;
  if (h_ < 0) return bytes;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(static_cast<int>(h_), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace vorn::platform
