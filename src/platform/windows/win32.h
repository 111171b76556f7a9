#pragma once
// What the Windows implementations of this folder share: the system headers in the order Winsock needs them,
// UTF-8 to UTF-16 at every call, and the system's text of a Win32 error. Only files of src/platform/windows
// include this header.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/utf8.h"

namespace vorn::platform::win32 {

// A UTF-16 text for a W call (NUL-terminated; the pointer lives as long as the string).
inline std::wstring wide(std::string_view utf8) {
  const std::u16string units = to_wide(utf8);
  return std::wstring(units.begin(), units.end() - 1);
}
inline std::string narrow(std::wstring_view units) {
  return from_wide_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), units.size()));
}
inline std::wstring wide(const std::string& utf8) { return wide(std::string_view(utf8)); }
inline std::wstring wide(const char* utf8) { return wide(std::string_view(utf8)); }
// A path as the system takes it: std::filesystem keeps Windows paths in UTF-16 already.
inline std::wstring wide(const std::filesystem::path& path) { return path.wstring(); }

// "The system cannot find the file specified. (os error 2)" for 2: the system's message and its number, in the
// same form as os_error_text on POSIX.
std::string error_text(DWORD code);
// The system's message alone.
std::string error_message(DWORD code);
// An Error of the last Win32 error of this thread (GetLastError), its code the error number.
Error last_error();
inline std::unexpected<Error> fail_last() { return std::unexpected<Error>(last_error()); }

// Starts Winsock once for the process (every socket call needs it first); never stopped.
void ensure_winsock();

// A handle closed when the owner goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vorn::platform::win32
