#pragma once
// The headless backend's transcript and control input, shared with the GTK backend, which records its effects
// in the same transcript when one is named.
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/control_input.h"
#include "tray/tray_shell.h"

namespace vorn::tray {

class HeadlessShell : public TrayShell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;

  Result<void> add(const IconImage& image, const std::string& tooltip, const std::vector<MenuItem>& menu) override;
  void remove() override;
  void readd() override;
  void set_image(const IconImage& image) override;
  void set_tooltip(const std::string& tooltip) override;
  void set_menu(const std::vector<MenuItem>& menu) override;
  void pump() override;
  std::vector<MouseButton> take_icon_events() override;
  std::vector<std::string> take_menu_events() override;
  int show_message(const std::string& caption, const std::string& text, unsigned style) override;
  int small_icon_width() override;
  bool quit_requested() override { return quit_; }
  void note_opened(const std::string& address) override;
  void note_exit(int code) override;

 protected:
  void record(nlohmann::json line);
  // Reads what the control input holds and queues it.
  void read_control();
  std::vector<MenuItem> menu_;
  std::vector<MouseButton> icon_events_;
  std::vector<std::string> menu_events_;
  std::deque<std::string> answers_;

 private:
  std::optional<platform::ControlInput> control_;
  std::string pending_;
  std::filesystem::path transcript_;
  bool quit_ = false;
};

nlohmann::json menu_json(const std::vector<MenuItem>& menu);

}  // namespace vorn::tray
