#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {
// Output taken into a file or a pipe gets our UTF-8 bytes as written: a line feed stays a line feed, and the file
// is the same on both systems. Set once, before the first write.
void use_binary_streams() {
  static const bool set = [] {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return true;
  }();
  (void)set;
}

// One text at a time, so the lines of two threads never mix on the screen.
std::mutex console_mutex;

// The stream's handle when it is a console. The C runtime's own handle of the stream is asked, so a stream that
// was pointed elsewhere (a test's capture) is followed.
HANDLE console_of(FILE* stream) {
  const intptr_t os = _get_osfhandle(_fileno(stream));
  if (os == -1 || os == -2) return nullptr;
  HANDLE h = reinterpret_cast<HANDLE>(os);
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) ? h : nullptr;
}

// A console is written in UTF-16 with WriteConsoleW, the whole text in one call, whatever its code page: through
// the C runtime each byte of a UTF-8 sequence would reach it alone and show as a replacement character.
void write_console(HANDLE console, std::string_view text) {
  const std::wstring units = win32::wide(text);
  const wchar_t* at = units.data();
  std::size_t left = units.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 20));
    if (!WriteConsoleW(console, at, chunk, &written, nullptr) || written == 0) return;
    at += written;
    left -= written;
  }
}

void write_to(FILE* stream, std::string_view text) {
  use_binary_streams();
  std::lock_guard lock(console_mutex);
  if (HANDLE console = console_of(stream)) {
    std::fflush(stream);  // whatever the C runtime still holds comes first
    write_console(console, text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void write_stdout(std::string_view text) { write_to(stdout, text); }
void write_stderr(std::string_view text) { write_to(stderr, text); }

std::optional<std::string> read_secret_line() {
  use_binary_streams();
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
