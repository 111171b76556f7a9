#include "platform/read_file.h"

#include <algorithm>

#include "platform/windows/win32.h"

namespace vorn::platform {

Result<std::string> read_file(const std::filesystem::path& path, std::optional<std::size_t> limit) {
  // Others may go on writing, renaming or removing the file while it is read, as on POSIX.
  win32::Handle h(CreateFileW(win32::wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.valid()) return win32::fail_last();
  std::string bytes;
  const std::size_t cap = limit ? *limit + 1 : static_cast<std::size_t>(-1);
  char buffer[1 << 16];
  while (bytes.size() < cap) {
    const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, cap - bytes.size()));
    DWORD got = 0;
    if (!ReadFile(h.get(), buffer, want, &got, nullptr)) return win32::fail_last();
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  return bytes;
}

}  // namespace vorn::platform
