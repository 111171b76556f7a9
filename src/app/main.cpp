// vorn_access: the console program, the server (serve) and the service host (service).
#include <csignal>

#include "app/commands.h"
#include "branch/wire.h"
#include "platform/cmdline.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  // A peer that closes its socket early must give a write error, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Controllers on a branch network are reached through the branch link.
  vorn::branch::install_branch_route();
  auto words = vorn::platform::command_line_words(argc, argv);
  if (!words) {
    vorn::platform::write_stderr("錯誤: " + words.error().message + "\n");
    return 1;
  }
  return vorn::app::run_main(*words);
}
