/*
 * Stands in for a tray without showing anything: effects are written as JSON lines to a
 * transcript, and clicks, menu choices and answers arrive as text lines from a control input.
 * pump() sorts those lines into queues; the caller empties the click and menu queues, while
 * show_message takes from the answers. The GTK shell builds on the same queues and transcript.
 * make_tray_shell picks the backend from VORN_TRAY_SHELL.
 */
#include "tray/headless_shell.h"

#include <cstdlib>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vorn::tray {

namespace {

// Indent -1 keeps a record on one line, which the transcript relies on. The replace handler turns
// invalid UTF-8 into U+FFFD, where the default would throw.
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

nlohmann::json image_json(const IconImage& image) {
  return {{"kind", image.kind}, {"size", image.width}};
}

}  // namespace

nlohmann::json menu_json(const std::vector<MenuItem>& menu) {
  nlohmann::json items = nlohmann::json::array();
  for (const MenuItem& m : menu) {
    if (m.separator()) {
      items.push_back({{"separator", true}});
      continue;
    }
    nlohmann::json item = {{"id", m.id}, {"label", m.label}, {"enabled", m.enabled}};
    // The size 20 matches what the GTK menu loads.
    if (m.image_kind) item["image"] = image_json(icon_from_png(*m.image_kind, 20));
    items.push_back(std::move(item));
  }
  return items;
}

HeadlessShell::HeadlessShell() {
  // Unset and empty both leave the path empty, and record() then writes to standard error.
  if (auto t = platform::get_environment_variable("VORN_TRAY_TRANSCRIPT"); t && !t->empty())
    transcript_ = platform::utf8_path(*t);
  if (auto c = platform::get_environment_variable("VORN_TRAY_CONTROL"); c && !c->empty()) {
    // If the input cannot be opened, control_ stays empty and read_control does nothing.
    if (auto input = platform::ControlInput::open(platform::utf8_path(*c))) control_ = std::move(*input);
  }
}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::record(nlohmann::json line) {
  const std::string text = dump(line) + "\n";
  if (transcript_.empty()) {
    platform::write_stderr(text);
    return;
  }
  (void)platform::append_to_file(transcript_, text);
}

void HeadlessShell::read_control() {
  if (!control_) return;
  // Input may arrive in pieces: "click le" waits in pending_ until a later call brings "ft" and
  // the newline.
  pending_ += control_->take_available();
  std::size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "click left") {
      icon_events_.push_back(MouseButton::left);
    } else if (line == "click right") {
      icon_events_.push_back(MouseButton::right);
    } else if (line.starts_with("menu ")) {
      const std::string id = line.substr(5);
      bool offered = false;
      // An id counts only if the current menu offers it enabled, as a user could not choose it
      // otherwise; a refused one is recorded.
      for (const MenuItem& m : menu_) offered = offered || (m.id == id && m.enabled);
      if (offered) {
        menu_events_.push_back(id);
      } else {
        record({{"event", "menu-refused"}, {"id", id}});
      }
    } else if (line == "answer yes" || line == "answer no" || line == "answer ok") {
      // Position 7 follows "answer ", so "yes", "no" or "ok" is queued.
      answers_.push_back(line.substr(7));
    } else if (line == "quit") {
      quit_ = true;
    }
  }
}

Result<void> HeadlessShell::add(const IconImage& image, const std::string& tooltip, const std::vector<MenuItem>& menu) {
  menu_ = menu;
  record({{"event", "add"}, {"image", image_json(image)}, {"tooltip", tooltip}, {"menu", menu_json(menu)}});
  return {};
}

void HeadlessShell::remove() { record({{"event", "remove"}}); }
// The event is "add" again, but without the image, tooltip and menu that add() records.
void HeadlessShell::readd() { record({{"event", "add"}}); }
void HeadlessShell::set_image(const IconImage& image) { record({{"event", "image"}, {"image", image_json(image)}}); }
void HeadlessShell::set_tooltip(const std::string& tooltip) { record({{"event", "tooltip"}, {"text", tooltip}}); }
void HeadlessShell::set_menu(const std::vector<MenuItem>& menu) {
  menu_ = menu;
  record({{"event", "menu"}, {"menu", menu_json(menu)}});
}

void HeadlessShell::pump() { read_control(); }

// The exchange leaves the queue empty, so an event is handed out once.
std::vector<MouseButton> HeadlessShell::take_icon_events() { return std::exchange(icon_events_, {}); }
std::vector<std::string> HeadlessShell::take_menu_events() { return std::exchange(menu_events_, {}); }

int HeadlessShell::show_message(const std::string& caption, const std::string& text, unsigned style) {
  // The caller is held in this call and cannot pump, so answers that have just arrived are read
  // here.
  read_control();
  const bool yes_no = (style & 0xF) == kMbYesNo;
  // Without a queued answer a question counts as no, so nothing is confirmed by default.
  int result = yes_no ? kIdNo : kIdOk;
  if (!answers_.empty()) {
    const std::string a = answers_.front();
    // A box uses up one answer whatever its kind: "yes" queued before an OK box is spent there and
    // the result is still kIdOk.
    answers_.pop_front();
    if (yes_no && a == "yes") result = kIdYes;
  }
  const char* answer = result == kIdYes ? "yes" : result == kIdNo ? "no" : "ok";
  record({{"event", "box"}, {"caption", caption}, {"text", text}, {"style", style}, {"answer", answer}});
  return result;
}

int HeadlessShell::small_icon_width() {
  if (const char* w = std::getenv("VORN_TRAY_ICON_WIDTH"); w && *w) return std::atoi(w);
  return 16;
}

void HeadlessShell::note_opened(const std::string& address) { record({{"event", "open"}, {"address", address}}); }
void HeadlessShell::note_exit(int code) { record({{"event", "exit"}, {"code", code}}); }

std::unique_ptr<TrayShell> make_headless_shell() { return std::make_unique<HeadlessShell>(); }

std::unique_ptr<TrayShell> make_tray_shell() {
  const char* s = std::getenv("VORN_TRAY_SHELL");
#ifdef _WIN32
  // On Windows only the exact value "headless" avoids the Windows shell, so the GTK choice below
  // matters on other platforms.
  if (!s || std::string(s) != "headless") return make_windows_shell();
#endif
  if (s && std::string(s) == "gtk") {
    if (auto gtk = make_gtk_shell()) return gtk;
    // No GTK or no display: the headless shell's add() cannot stand in for a missing notification area.
    struct NoArea : HeadlessShell {
      Result<void> add(const IconImage&, const std::string&, const std::vector<MenuItem>&) override {
        return fail("沒有可用的系統列（無法開啟顯示器）");
      }
    };
    // Its show_message still works, so the failed add() can be reported in the transcript.
    return std::make_unique<NoArea>();
  }
  return make_headless_shell();
}

}  // namespace vorn::tray
