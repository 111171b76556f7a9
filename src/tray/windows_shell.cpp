// The Windows backend: the icon in the real notification area with its popup menu, and real message boxes
// (platform/notify_icon.h). Like the GTK backend it records the headless transcript when one is named and reads
// "quit" from the control input, so that a test sees what it showed and can end it.
#include "platform/notify_icon.h"
#include "tray/headless_shell.h"

namespace vorn::tray {

namespace {

platform::IconPixels pixels(const IconImage& image) { return {image.width, image.height, image.rgba}; }

class WindowsShell : public HeadlessShell {
 public:
  explicit WindowsShell(Result<platform::NotifyIcon> icon) {
    if (icon) {
      icon_.emplace(std::move(*icon));
    } else {
      window_error_ = icon.error().message;
    }
  }

  Result<void> add(const IconImage& image, const std::string& tooltip, const std::vector<MenuItem>& menu) override {
    HeadlessShell::add(image, tooltip, menu);
    if (!icon_) return fail(window_error_);
    std::vector<IconImage> images;
    return icon_->add(pixels(image), tooltip, items(menu, images));
  }
  void remove() override {
    HeadlessShell::remove();
    if (icon_) icon_->remove();
  }
  void readd() override {
    HeadlessShell::readd();
    if (icon_) icon_->readd();
  }
  void set_image(const IconImage& image) override {
    HeadlessShell::set_image(image);
    if (icon_) icon_->set_image(pixels(image));
  }
  void set_tooltip(const std::string& tooltip) override {
    HeadlessShell::set_tooltip(tooltip);
    if (icon_) icon_->set_tooltip(tooltip);
  }
  void set_menu(const std::vector<MenuItem>& menu) override {
    HeadlessShell::set_menu(menu);
    std::vector<IconImage> images;
    if (icon_) icon_->set_menu(items(menu, images));
  }
  void pump() override {
    HeadlessShell::pump();
    if (!icon_) return;
    icon_->pump();
    for (platform::IconClick c : icon_->take_clicks()) {
      icon_events_.push_back(c == platform::IconClick::left ? MouseButton::left : MouseButton::right);
    }
    for (std::string& id : icon_->take_choices()) menu_events_.push_back(std::move(id));
  }
  int show_message(const std::string& caption, const std::string& text, unsigned style) override {
    const int result = platform::message_box(caption, text, style);
    const char* answer = result == kIdYes ? "yes" : result == kIdNo ? "no" : result == kIdOk ? "ok" : "none";
    record({{"event", "box"}, {"caption", caption}, {"text", text}, {"style", style}, {"answer", answer}});
    return result;
  }
  int small_icon_width() override { return platform::small_icon_width(); }
  bool quit_requested() override { return HeadlessShell::quit_requested() || (icon_ && icon_->close_requested()); }

 private:
  // The menu for the window, its images decoded into storage that lives through the call.
  static std::vector<platform::NotifyMenuItem> items(const std::vector<MenuItem>& menu, std::vector<IconImage>& images) {
    images.reserve(menu.size());
    std::vector<platform::NotifyMenuItem> out;
    for (const MenuItem& m : menu) {
      platform::NotifyMenuItem item;
      item.separator = m.separator();
      item.id = m.id;
      item.label = m.label;
      item.enabled = m.enabled;
      if (m.image_kind) {
        images.push_back(icon_from_png(*m.image_kind, 20));
        if (images.back().width > 0) item.image = pixels(images.back());
      }
      out.push_back(std::move(item));
    }
    return out;
  }

  std::optional<platform::NotifyIcon> icon_;
  std::string window_error_;
};

}  // namespace

std::unique_ptr<TrayShell> make_windows_shell() {
  // Before the first window, so that every window of the program is per-monitor aware.
  platform::use_per_monitor_dpi_awareness();
  return std::make_unique<WindowsShell>(platform::NotifyIcon::create());
}

}  // namespace vorn::tray
