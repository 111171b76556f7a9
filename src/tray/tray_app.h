#pragma once
// The tray program itself: start-up (autostart value, the service's start, one copy per user, "--open", the
// first view, the icon), the main loop with its fixed order of steps (window work, the show request of another
// copy, the status poll and the redraw, clicks, menu commands, a 100 ms nap), every menu command with its
// dialogs, and the end. One thread; every service call, child process and message box blocks the loop.
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/session_objects.h"
#include "tray/service_link.h"
#include "tray/tray_shell.h"

namespace vorn::tray {

inline constexpr const char* kInstanceMutex = "Vorn-Access-Tray";
inline constexpr const char* kShowEvent = "Vorn-Access-Tray-Show";
inline constexpr const char* kAckEvent = "Vorn-Access-Tray-Ack";
inline constexpr const char* kImageName = "vorn-access-tray.exe";
inline constexpr const char* kAutostartKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kAutostartValue = "Vorn-Access-Tray";

// What the loop keeps from start-up to the end.
struct TrayContext {
  TrayShell* shell = nullptr;
  TrayAddress address;
  ServiceView view;
  ServiceView displayed;
  std::int64_t last_poll = 0;
  std::optional<platform::SessionEvent> show_event;
  std::optional<platform::SessionEvent> ack_event;
  bool icon_added = false;
  bool ending = false;
};

// The page after the first "--open" (empty when it is the last word); none without "--open". Word 0 is the
// program.
std::optional<std::string> open_page_argument(const std::vector<std::string>& words);

// Starts cmd.exe hidden to open the address in the default browser, not waiting for it; an address that cmd.exe
// would read as more than one argument (argument_refusal for cmd) is not opened.
void open_url(TrayContext& ctx, const std::string& address);

// The loop's steps, in their order within one turn.
void poll_step(TrayContext& ctx);
void refresh(TrayContext& ctx);
void click_action(TrayContext& ctx);
void run_menu_command(TrayContext& ctx, const std::string& id);

// Start-up and the main loop; the failure text is shown by tray_main.
Result<void> run_tray(const std::vector<std::string>& words, TrayShell& shell);
// The program: run_tray, its failure shown under "Vorn Access"; always 0.
int tray_main(const std::vector<std::string>& words, TrayShell& shell);

}  // namespace vorn::tray
