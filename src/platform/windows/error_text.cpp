/*
 * Turns Windows error codes into readable text and Error values, last_error going through
 * error_text to error_message, and starts Winsock once per process.
 */
#include "platform/windows/win32.h"

#include "platform/os_error.h"

namespace vorn::platform::win32 {

std::string error_text(DWORD code) { return error_message(code) + " (os error " + std::to_string(code) + ")"; }

std::string error_message(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence LocalFree below, once narrow has made its string.
  // Inserts stay unexpanded because no arguments are passed for them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? narrow(std::wstring_view(text, n)) : "Windows 錯誤";
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

void ensure_winsock() {
  // The initializer of a local static runs once, even when several threads arrive together.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

Error last_error() {
  // Read before anything else, since later system calls may overwrite the thread's code.
  const DWORD code = GetLastError();
  return Error(error_text(code), static_cast<int>(code));
}

}  // namespace vorn::platform::win32
