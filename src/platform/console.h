#pragma once
// Console output of the command line. Texts are UTF-8. Each call writes its whole text and flushes, so progress
// lines appear as they happen. A file or a pipe gets the UTF-8 bytes unchanged on both systems; a Windows console
// gets the text as UTF-16 in one WriteConsoleW call, whatever its code page; a terminal here takes UTF-8. Every
// text the program prints goes through these two, so none reaches a console through the C runtime byte by byte.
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
