#pragma once
// The notification area as the tray uses it: one icon with an image, a tooltip and a popup menu; removing and
// adding it again; a pump that takes waiting window work without blocking; icon and menu events; and blocking
// message boxes with the Windows style numbers. Two backends: headless (the default, and CI's), which writes
// every visible effect as a JSON line to a transcript and takes its input from a control FIFO; GTK 3 (when
// built), a status icon in a real notification area with real menu and dialog windows; and on Windows the
// system's notification area, menu and message boxes. The last two record the same transcript when one is named.
//
// Headless, from the environment: VORN_TRAY_TRANSCRIPT names the transcript file (appended; standard error when
// unset), VORN_TRAY_CONTROL a FIFO whose lines are "click left", "click right", "menu <id>", "answer yes|no|ok"
// and "quit", VORN_TRAY_ICON_WIDTH the system's small-icon width (16 when unset). A click is reported first and
// its menu choice after it; a menu choice of an item that is absent or disabled is refused, as a real menu
// would not offer it; a box takes the first queued answer, and without one answers No, or OK when it has no
// Yes/No buttons, so that no test waits on a box.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "tray/tray_icons.h"
#include "tray/tray_view.h"

namespace vorn::tray {

// Message box styles and answers as Windows numbers them.
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbTopmost = 0x40000;
inline constexpr unsigned kMbSetForeground = 0x10000;
inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

enum class MouseButton { left, right };

class TrayShell {
 public:
  virtual ~TrayShell() = default;
  // Adds the icon; the error's text when it cannot be shown.
  virtual Result<void> add(const IconImage& image, const std::string& tooltip, const std::vector<MenuItem>& menu) = 0;
  virtual void remove() = 0;
  // Adds the icon again after remove(), as it was.
  virtual void readd() = 0;
  virtual void set_image(const IconImage& image) = 0;
  virtual void set_tooltip(const std::string& tooltip) = 0;
  virtual void set_menu(const std::vector<MenuItem>& menu) = 0;
  // Takes waiting window work and input without blocking.
  virtual void pump() = 0;
  virtual std::vector<MouseButton> take_icon_events() = 0;
  virtual std::vector<std::string> take_menu_events() = 0;
  // Blocks until answered; returns kIdOk, kIdYes or kIdNo.
  virtual int show_message(const std::string& caption, const std::string& text, unsigned style) = 0;
  virtual int small_icon_width() = 0;
  // True once the control input asked the program to end (headless tests).
  virtual bool quit_requested() = 0;
  // Records a page address opened and the program's exit code (the transcript's last line).
  virtual void note_opened(const std::string& address) = 0;
  virtual void note_exit(int code) = 0;
};

// The backend VORN_TRAY_SHELL names: "headless", "gtk" (when built; it needs a display), or by default the
// notification area on Windows and headless elsewhere.
std::unique_ptr<TrayShell> make_tray_shell();
std::unique_ptr<TrayShell> make_headless_shell();
// Null when the GTK backend is not built or GTK cannot open a display.
std::unique_ptr<TrayShell> make_gtk_shell();
// Windows only: the notification area's icon, menu and message boxes.
std::unique_ptr<TrayShell> make_windows_shell();

}  // namespace vorn::tray
