#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {
// The console takes our UTF-8 as it is once its output code page is UTF-8; set once, before the first write.
void use_utf8_console() {
  static const bool set = [] {
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    // Bytes as written: a line feed stays a line feed (the console shows it as a new line), and output taken
    // into a file or pipe is the same on both systems.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
  }();
  (void)set;
}

void write_to(FILE* stream, std::string_view text) {
  use_utf8_console();
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void write_stdout(std::string_view text) { write_to(stdout, text); }
void write_stderr(std::string_view text) { write_to(stderr, text); }

std::optional<std::string> read_secret_line() {
  use_utf8_console();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode);
  if (console) {
    // Typed characters are read as UTF-16 from the console itself, without echo.
    SetConsoleMode(in, (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT);
    std::wstring line;
    wchar_t c = 0;
    DWORD got = 0;
    bool any = false;
    while (ReadConsoleW(in, &c, 1, &got, nullptr) && got == 1) {
      any = true;
      if (c == L'\n') break;
      if (c != L'\r') line += c;
    }
    SetConsoleMode(in, mode);
    write_stderr("\n");
    if (!any) return std::nullopt;
    return win32::narrow(line);
  }
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace vorn::platform
