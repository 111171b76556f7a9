#include "platform/file_lock.h"

#include "platform/windows/win32.h"

namespace vorn::platform {

Result<std::optional<ExclusiveFileLock>> ExclusiveFileLock::try_take(const std::string& path) {
  // Shared for reading and writing, so another copy gets as far as the lock and learns it is held; never inherited
  // by a child.
  HANDLE h = CreateFileW(win32::wide(std::string_view(path)).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  // The lock belongs to the handle: it goes when the handle closes or the process ends.
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at)) {
    const DWORD err = GetLastError();
    CloseHandle(h);
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_SHARING_VIOLATION || err == ERROR_IO_PENDING) {
      return std::optional<ExclusiveFileLock>();
    }
    return fail(win32::error_text(err), static_cast<int>(err));
  }
  return std::optional<ExclusiveFileLock>(ExclusiveFileLock(reinterpret_cast<std::intptr_t>(h)));
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

}  // namespace vorn::platform
