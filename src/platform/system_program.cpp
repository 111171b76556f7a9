/*
 * Covers a system program's run from its arguments to its output. run_system_program finds the
 * file, runs it and decodes both output streams. It does not call argument_refusal, so a caller
 * passing on outside arguments asks that first; tasklist_lists_image then searches text already
 * decoded.
 */
#include "platform/system_program.h"

#include "platform/cmdline.h"

namespace vorn::platform {

Result<ProcessOutput> run_system_program(std::string_view file_name, const std::vector<std::string>& args,
                                         std::int64_t timeout_ms, const std::optional<std::string>& input,
                                         const std::filesystem::path& standins) {
  const std::string path = TRY(system_program_path(file_name, standins));
  ProcessOutput run = TRY(run_process_with_input(path, args, input, timeout_ms));
  run.out = program_output_text(run.out);
  run.err = program_output_text(run.err);
  return run;
}

std::optional<std::string> argument_refusal(std::string_view arg, ArgumentUse use) {
  if (arg.empty()) return "參數不可為空白";
  // Tested before the refusals that quote the argument, so their messages hold valid UTF-8.
  if (!is_valid_utf8(arg)) return "參數含有無效的文字";
  if (arg.front() == '-' || arg.front() == '/') return "參數不可以「-」或「/」開頭：" + std::string(arg);
  // Unsigned, because the bytes of "é" (0xC3 0xA9) would be negative as signed char and be refused
  // as control characters.
  for (unsigned char c : arg) {
    if (c < 0x20 || c == 0x7F) return "參數含有控制字元";
    if (c == '"') return "參數不可含有雙引號：" + std::string(arg);
    if (use == ArgumentUse::path && (c == '*' || c == '?')) return "路徑不可含有萬用字元：" + std::string(arg);
    if (use == ArgumentUse::cmd && std::string_view("&|<>^%!() ").find(static_cast<char>(c)) != std::string_view::npos)
      return "參數含有命令列特殊字元：" + std::string(arg);
  }
  return std::nullopt;
}

bool tasklist_lists_image(std::string_view output, std::string_view lower_case_image) {
  std::size_t start = 0;
  // A start equal to the size is allowed: "a\n" gives the line "a", then an empty one whose
  // missing line feed ends the loop.
  while (start <= output.size()) {
    const std::size_t nl = output.find('\n', start);
    std::string line(output.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (line.find(lower_case_image) != std::string::npos) return true;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return false;
}

}  // namespace vorn::platform
