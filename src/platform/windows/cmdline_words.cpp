#include "platform/cmdline.h"
#include "platform/windows/win32.h"

namespace vorn::platform {

// argv of the C runtime is in the ANSI code page: the words come from the process's UTF-16 command line instead.
Result<std::vector<std::string>> command_line_words(int, char**) {
  const wchar_t* line = GetCommandLineW();
  const std::u16string_view units(reinterpret_cast<const char16_t*>(line), wcslen(line));
  std::vector<std::string> words;
  for (const std::u16string& w : split_windows_command_line(units)) {
    auto text = utf16_to_utf8(w);
    if (!text) return fail("命令列含有無效的 Unicode 文字");
    words.push_back(std::move(*text));
  }
  if (words.empty()) words.emplace_back();
  return words;
}

}  // namespace vorn::platform
