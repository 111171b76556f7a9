/*
 * Ends the process with a code, or hands the code to an installed hook instead.
 */
#include "platform/service_control.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vorn::platform {

namespace {
std::mutex exit_mutex;
std::function<void(int)> exit_hook;
}  // namespace

void exit_process(int code) {
  {
    std::lock_guard lock(exit_mutex);
    if (exit_hook) {
      // The hook runs with exit_mutex held, so it must not call exit_process or
      // set_exit_process_hook.
      exit_hook(code);
      return;
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void set_exit_process_hook(std::function<void(int)> hook) {
  std::lock_guard lock(exit_mutex);
  exit_hook = std::move(hook);
}

}  // namespace vorn::platform
