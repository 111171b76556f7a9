#include "platform/stop_request.h"

#include "platform/windows/win32.h"

namespace vorn::platform {

namespace {
HANDLE stop_event() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD) {
  SetEvent(stop_event());
  // Handled: the process goes on until its waiting thread has stopped it (a closing console still ends it
  // once this returns, after the waiting thread has had its moment).
  return TRUE;
}
}  // namespace

void hold_stop_requests() {
  (void)stop_event();
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() { WaitForSingleObject(stop_event(), INFINITE); }

}  // namespace vorn::platform
