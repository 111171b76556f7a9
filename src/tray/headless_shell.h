#pragma once
// The headless backend's transcript and control input, shared with the GTK backend, which records its effects
// in the same transcript when one is named.
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
  // Reads what the control FIFO holds and queues it.
  void read_control();
  std::vector<MenuItem> menu_;
  std::vector<MouseButton> icon_events_;
  std::vector<std::string> menu_events_;
  std::deque<std::string> answers_;

 private:
  int control_fd_ = -1;
  std::string pending_;
  std::string transcript_;
  bool quit_ = false;
};

nlohmann::json menu_json(const std::vector<MenuItem>& menu);

}  // namespace vorn::tray
