#include "platform/read_file.h"

#include <algorithm>

#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {
// Others may go on writing, renaming or removing the file while it is read, as on POSIX.
HANDLE open_for_reading(const std::filesystem::path& path) {
  return CreateFileW(win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}
}  // namespace

Result<std::string> read_file(const std::filesystem::path& path, std::optional<std::size_t> limit) {
  win32::Handle h(open_for_reading(path));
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

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  HANDLE h = open_for_reading(path);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  return FileReader(reinterpret_cast<std::intptr_t>(h));
}

FileReader::~FileReader() {
  if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(h_));
}

Result<std::uint64_t> FileReader::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(h_), &size)) return win32::fail_last();
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::size_t> FileReader::read_some(char* buffer, std::size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(h_), buffer, want, &got, nullptr)) return win32::fail_last();
  return static_cast<std::size_t>(got);
}

}  // namespace vorn::platform
