#pragma once
// What the tray shows of a ServiceView: the status text (menu summary and tooltip), the icon kind and the popup
// menu, and when two views look different enough to redraw. Pure functions, so every view is tested as a table.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tray/service_link.h"

namespace vorn::tray {

// The tray program's own version, shown while the service does not answer.
inline constexpr const char* kTrayVersion = "0.2.157";

std::string tray_status_text(const ServiceView& view);
// 0 green (all well), 1 amber (attention, or closing), 2 red (no reply, failed start), 3 grey (closed).
int icon_kind(const ServiceView& view);
// "Vorn Access · " + the status text, cut to the notification area's 128 UTF-16 units (a character is never
// split).
std::string tray_tooltip(const ServiceView& view);
// The disabled share label's state text, from share.reason.
std::string share_state_text(std::string_view reason);

struct MenuItem {
  std::string id;  // empty for a separator
  std::string label;
  bool enabled = false;
  std::optional<int> image_kind;  // the summary's 20-pixel image
  bool separator() const { return id.empty(); }
  bool operator==(const MenuItem&) const = default;
};
std::vector<MenuItem> build_tray_menu(const ServiceView& view);

// Whether the icon, tooltip and menu must be redrawn to show view instead of shown.
bool views_differ(const ServiceView& view, const ServiceView& shown);

// "http://" + host:port + "/" + page.
std::string page_address(const TrayAddress& address, std::string_view page);
// A page given on another program's command line goes into a cmd.exe command line: only ASCII letters, digits
// and "#/_.-?=" pass; anything else opens the home page.
std::string safe_open_page(std::string_view page);

}  // namespace vorn::tray
