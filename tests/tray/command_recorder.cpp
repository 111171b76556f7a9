// A stand-in for a Windows program the tray starts (cmd.exe, which opens a page in the browser): it appends its
// arguments, one a line, and then an empty line to the file that VORN_RECORDED_COMMANDS names, and ends with 0.
#include <string>

#include "platform/cmdline.h"
#include "platform/environment.h"
#include "platform/files.h"

int main(int argc, char** argv) {
  auto file = vorn::platform::get_environment_variable("VORN_RECORDED_COMMANDS");
  auto words = vorn::platform::command_line_words(argc, argv);
  if (!file || !words) return 1;
  std::string text;
  for (std::size_t i = 1; i < words->size(); ++i) text += (*words)[i] + "\n";
  text += "\n";
  return vorn::platform::append_to_file(vorn::platform::utf8_path(*file), text) ? 0 : 1;
}
