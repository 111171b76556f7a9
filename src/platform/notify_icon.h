#pragma once
// A desktop program's icon in the Windows notification area: a hidden top-level window that owns the icon and
// receives its clicks, the icon's image, tooltip and popup menu, the pump that takes the thread's waiting window
// messages, message boxes with no owner, the system's small-icon width and per-monitor DPI awareness. The icon
// comes back by itself when Explorer restarts (the taskbar-created message). Windows only: the Linux tray has
// its GTK and headless shells.
//
// The second half is what a test of such a program does to it from outside, as a user would: find the icon
// window of a process, click its icon (the icon's callback message), press keys in the popup menu that the click
// opened, and find, read and answer a message box.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vorn::platform {

// 8-bit RGBA rows, top row first.
struct IconPixels {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct NotifyMenuItem {
  std::string id;  // what a choice of the item reports; empty for a separator
  std::string label;
  bool enabled = true;
  bool separator = false;
  std::optional<IconPixels> image;  // shown beside the label
};

enum class IconClick { left, right };

class NotifyIcon {
 public:
  // Makes the hidden window; the system's text when it cannot.
  static Result<NotifyIcon> create();
  NotifyIcon(NotifyIcon&&) noexcept;
  NotifyIcon& operator=(NotifyIcon&&) noexcept;
  ~NotifyIcon();

  // Shows the icon; the system's refusal as an error. The menu opens on a left or right button release.
  Result<void> add(const IconPixels& image, std::string_view tooltip, const std::vector<NotifyMenuItem>& menu);
  void remove();
  // Shows the icon again after remove(), with what it had.
  void readd();
  // Updates of a shown icon; a failure leaves the old state.
  void set_image(const IconPixels& image);
  // Cut to the notification area's 127 UTF-16 units (and its closing NUL).
  void set_tooltip(std::string_view tooltip);
  void set_menu(const std::vector<NotifyMenuItem>& menu);

  // Translates and dispatches every waiting message of this thread without blocking. A click on the icon is
  // recorded first and then opens the menu, which runs inside this call until it closes.
  void pump();
  std::vector<IconClick> take_clicks();
  // The ids of the items chosen, in order.
  std::vector<std::string> take_choices();
  // True once the window was asked to close (WM_CLOSE).
  bool close_requested() const;

  struct State;  // the window's, reached from its window procedure too

 private:
  explicit NotifyIcon(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A message box with no owner window: the style as Windows numbers it (MB_*); the button pressed (IDOK 1,
// IDYES 6, IDNO 7, ...). Its own message loop keeps this thread's windows working meanwhile.
int message_box(std::string_view caption, std::string_view text, unsigned style);
// GetSystemMetrics(SM_CXSMICON).
int small_icon_width();
// Per-monitor DPI awareness (version 2) for the process, where the system has it; ignored otherwise.
void use_per_monitor_dpi_awareness();

// From outside: another process's windows.
struct ForeignWindow {
  std::uintptr_t handle = 0;
};
// The icon window that process pid made with NotifyIcon::create.
std::optional<ForeignWindow> find_icon_window(int pid);
// What the system does on a button release over the icon: the icon's callback message to its window.
bool send_icon_click(ForeignWindow window, IconClick click);
// A popup menu that is open (on this desktop).
std::optional<ForeignWindow> find_open_menu();
enum class MenuKey { up, down, enter, escape };
// A key pressed in the open menu.
bool press_menu_key(ForeignWindow menu, MenuKey key);
// A message box of process pid with that caption.
std::optional<ForeignWindow> find_message_box(int pid, std::string_view caption);
// The box's text (its static text control).
std::string message_box_text(ForeignWindow box);
// Presses the box's button of that id (IDOK, IDYES, IDNO).
bool answer_message_box(ForeignWindow box, int button_id);
// Asks the window to close (WM_CLOSE).
bool close_window(ForeignWindow window);
// What Explorer's restart does to an icon: takes it out of the notification area behind its owner's back, and
// then tells the owner's window that the taskbar was created again.
bool take_icon_away(ForeignWindow window);
bool announce_taskbar_created(ForeignWindow window);
// Whether the notification area shows an icon: Wine's own area is a window that is visible only then.
bool notification_area_shows_icons();

}  // namespace vorn::platform
