#include "platform/control_input.h"

#include "platform/windows/win32.h"

namespace vorn::platform {

Result<ControlInput> ControlInput::open(const std::filesystem::path& path) {
  // Others keep writing (and may rename or remove) the file meanwhile.
  HANDLE h = CreateFileW(win32::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return win32::fail_last();
  return ControlInput(reinterpret_cast<std::intptr_t>(h));
}

void ControlInput::close() {
  if (h_ != -1) CloseHandle(reinterpret_cast<HANDLE>(h_));
  h_ = -1;
}

std::string ControlInput::take_available() {
  std::string bytes;
  if (h_ == -1) return bytes;
  HANDLE h = reinterpret_cast<HANDLE>(h_);
  const bool pipe = GetFileType(h) == FILE_TYPE_PIPE;
  char chunk[4096];
  while (true) {
    DWORD want = sizeof chunk;
    if (pipe) {
      // A read of a pipe waits for a writer: ask first how much is there.
      DWORD ready = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &ready, nullptr) || ready == 0) break;
      want = ready < want ? ready : want;
    }
    DWORD got = 0;
    if (!ReadFile(h, chunk, want, &got, nullptr) || got == 0) break;
    bytes.append(chunk, got);
  }
  return bytes;
}

}  // namespace vorn::platform
