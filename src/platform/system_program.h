#pragma once
// The system's own programs as the service and the tray start them: ping, tasklist, icacls, netsh, sc, reg,
// taskkill, cmd, clip and PowerShell.
//
// On Windows a program is always the file of that name in the system folder (GetSystemDirectoryW; PowerShell in
// its WindowsPowerShell\v1.0 folder there), never a name looked up through PATH or the current folder, so a file
// planted in either is never run in the service's name. It runs without a console window, in a job killed with
// whatever it started, and its output is read in the code page the console programs write: the OEM code page
// (950 on Traditional Chinese Windows), or UTF-16 when the output begins with its byte-order mark.
// This platform has no such folder: the program is looked up in the given stand-in folder, then in PATH, and its
// output is taken as UTF-8.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace vorn::platform {

// Whether the programs are the system's own (Windows) rather than stand-ins that may be missing.
bool system_programs_are_real();

// The program's file for a bare file name ("tasklist", "sc.exe"; ".exe" is added on Windows when the name has no
// extension). Fails with the system's text when there is no such program, or when the name holds a folder part.
Result<std::string> system_program_path(std::string_view file_name, const std::filesystem::path& standins = {});

// Runs the program to its end (or its time-out), its output and error output turned into UTF-8 text.
Result<ProcessOutput> run_system_program(std::string_view file_name, const std::vector<std::string>& args,
                                         std::int64_t timeout_ms,
                                         const std::optional<std::string>& input = std::nullopt,
                                         const std::filesystem::path& standins = {});

// A system program's output bytes as UTF-8: decoded from the OEM code page or UTF-16 on Windows; here invalid
// UTF-8 sequences become U+FFFD.
std::string program_output_text(std::string_view bytes);
// Bytes in a Windows code page as UTF-8 (Windows only; MultiByteToWideChar's replacement for bytes it cannot map).
std::string code_page_text(std::string_view bytes, unsigned code_page);

// How an argument that comes from outside (an address, a path, a rule name) reaches a program.
enum class ArgumentUse {
  word,  // one argument of a program that splits its command line by the Windows rules
  path,  // a file or folder path of such a program (icacls also expands * and ? in it)
  cmd,   // an argument that cmd.exe reads itself, where & | < > ^ % ! ( ) and blanks act
};
// Why the argument is refused, or none when it passes: it is empty or not UTF-8, holds a control character or a
// double quote, begins with "-" or "/" (read as an option), or holds what the use gives a meaning of its own.
// A passed argument is then quoted by join_windows_command_line and reaches the program as it is.
std::optional<std::string> argument_refusal(std::string_view arg, ArgumentUse use);

// Whether tasklist's output lists the image: some line, cut at line feeds, without its carriage return and with
// its ASCII letters lower-cased, holds the lower-case image name. The header and "INFO:" / "資訊:" lines of an
// empty list hold no image name, in English and Chinese Windows alike.
bool tasklist_lists_image(std::string_view output, std::string_view lower_case_image);

}  // namespace vorn::platform
