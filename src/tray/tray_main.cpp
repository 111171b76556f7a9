// vorn_access_tray, the desktop companion of the service: the service's state in the notification area and the
// commands to open, share, restart and close it. Its exit code is always 0; failures are shown in boxes.
#include "platform/cmdline.h"
#include "platform/process.h"
#include "tray/tray_app.h"

int main(int argc, char** argv) {
  vorn::platform::ignore_broken_pipes();
  auto words = vorn::platform::command_line_words(argc, argv);
  // Words that are not Unicode text cannot be "--open" or a page: the program starts as if given none.
  std::vector<std::string> args = words ? *words : std::vector<std::string>{"vorn_access_tray"};
  auto shell = vorn::tray::make_tray_shell();
  return vorn::tray::tray_main(args, *shell);
}
