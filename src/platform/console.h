#pragma once
// Console output of the command line. Texts are UTF-8; the Windows build sets the console to UTF-8 output, here
// the terminal already takes UTF-8. Each call writes and flushes, so progress lines appear as they happen.
#include <optional>
#include <string>
#include <string_view>

namespace vorn::platform {

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Reads one line from standard input without its line ending; none at end of input. When standard input is a
// terminal the typed characters are not echoed (a password), and a line feed is written afterwards.
std::optional<std::string> read_secret_line();

}  // namespace vorn::platform
