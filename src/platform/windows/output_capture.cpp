#include "platform/output_capture.h"

#include <io.h>

#include <atomic>

#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {
// A file of the user's temporary folder, deleted when closed. The C runtime's tmpfile would make it in the root
// of the drive, which an ordinary user may not write.
std::FILE* temporary_file() {
  static std::atomic<unsigned> counter{0};
  wchar_t folder[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, folder);
  if (n == 0 || n > MAX_PATH) return nullptr;
  const std::wstring name = std::wstring(folder) + L"vorn-capture-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter++) + L".tmp";
  return _wfopen(name.c_str(), L"w+bTD");
}
}  // namespace

OutputCapture::OutputCapture() {
  std::fflush(stdout);
  std::fflush(stderr);
  out_ = temporary_file();
  err_ = temporary_file();
  if (!out_ || !err_) return;
  saved_out_ = _dup(_fileno(stdout));
  saved_err_ = _dup(_fileno(stderr));
  _dup2(_fileno(out_), _fileno(stdout));
  _dup2(_fileno(err_), _fileno(stderr));
}

void OutputCapture::restore() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (saved_out_ < 0) return;
  _dup2(saved_out_, _fileno(stdout));
  _dup2(saved_err_, _fileno(stderr));
  _close(saved_out_);
  _close(saved_err_);
  saved_out_ = saved_err_ = -1;
}

}  // namespace vorn::platform
