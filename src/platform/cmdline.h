#pragma once
// The program's command line as UTF-8 words. On Windows the process gets one UTF-16 text that is split by the
// Windows rules (split_windows_command_line, kept pure so it is tested everywhere); here argv is taken as given
// and only checked to be valid UTF-8.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::platform {

// Splits a Windows command line: blanks and tabs separate words outside double quotes; a quote toggles quoting
// and is dropped; inside quotes "" gives one literal quote; 2n backslashes before a quote give n backslashes and
// the quote acts, 2n+1 give n and a literal quote; other backslashes are literal. The program word (the first)
// ends at the first blank or tab outside quotes and has its quotes dropped without backslash handling.
std::vector<std::u16string> split_windows_command_line(std::u16string_view line);

// The command line of a program and its arguments, made so that split_windows_command_line gives the words back
// as they are (the program word quoted whole; an argument quoted when empty or holding a blank, tab or quote).
std::u16string join_windows_command_line(const std::vector<std::string>& words);

// UTF-16 to UTF-8; fails on an unpaired surrogate.
Result<std::string> utf16_to_utf8(std::u16string_view text);
// UTF-8 to UTF-16 (the input is expected to be valid UTF-8; invalid bytes become U+FFFD).
std::u16string utf8_to_utf16(std::string_view text);
bool is_valid_utf8(std::string_view text);

// The process's words, word 0 the program: argv here, the process's UTF-16 command line on Windows. Fails with
// a clear text when a word is not valid Unicode text.
Result<std::vector<std::string>> command_line_words(int argc, char** argv);

}  // namespace vorn::platform
