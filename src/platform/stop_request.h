#pragma once
// The console's stop requests for a program that runs until it is told to stop: Ctrl-C and SIGTERM here; Ctrl-C,
// Ctrl-Break and the console closing on Windows. They are held for one waiting thread instead of ending the
// process at once, so that the program can close what it holds.
namespace vorn::platform {

// Holds the stop requests from now on; called before any thread starts (threads inherit the blocked signals).
void hold_stop_requests();
// Waits until a stop request arrives; hold_stop_requests first.
void wait_for_stop_request();

}  // namespace vorn::platform
