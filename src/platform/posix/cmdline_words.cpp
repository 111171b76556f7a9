#include "platform/cmdline.h"

namespace vorn::platform {

// Here argv is the command line itself; only its text is checked.
Result<std::vector<std::string>> command_line_words(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    std::string_view w(argv[i]);
    if (!is_valid_utf8(w)) return fail("命令列含有無效的 Unicode 文字");
    words.emplace_back(w);
  }
  if (words.empty()) words.emplace_back();
  return words;
}


}  // namespace vorn::platform
