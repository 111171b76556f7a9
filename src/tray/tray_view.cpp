#include "tray/tray_view.h"

#include "platform/cmdline.h"
#include "platform/utf8.h"

namespace vorn::tray {

namespace {

std::string n(std::int64_t v) { return std::to_string(v); }

bool all_well(const Counts& c) { return c.offline == 0 && c.todos == 0 && c.paused == 0; }

MenuItem item(std::string id, std::string label, bool enabled = true) {
  return MenuItem{std::move(id), std::move(label), enabled, std::nullopt};
}
MenuItem separator() { return MenuItem{}; }

}  // namespace

int icon_kind(const ServiceView& view) {
  switch (view.state) {
    case ViewState::answering: return all_well(view.status.counts) ? 0 : 1;
    case ViewState::closing: return 1;
    case ViewState::no_reply:
    case ViewState::start_failed: return 2;
    case ViewState::closed: return 3;
  }
  return 2;
}

std::string tray_status_text(const ServiceView& view) {
  switch (view.state) {
    case ViewState::answering: {
      const Counts& c = view.status.counts;
      if (all_well(c)) return "運作正常 · " + n(c.online) + " 台在線";
      std::string text = "需要注意 · " + n(c.online) + " 台在線";
      if (c.offline > 0) text += "、" + n(c.offline) + " 台離線";
      if (c.held > 0) text += "、" + n(c.held) + " 台暫停收取";
      if (c.todos > 0) text += "、待辦 " + n(c.todos);
      return text;
    }
    case ViewState::no_reply: return "沒有回應";
    case ViewState::closed: return "已關閉";
    case ViewState::closing: return "正在關閉 · 等待" + view.text;
    case ViewState::start_failed: return "無法啟動 · 點一下查看原因";
  }
  return "";
}

std::string tray_tooltip(const ServiceView& view) {
  const std::string full = "Vorn Access · " + tray_status_text(view);
  std::string cut;
  std::size_t units = 0, pos = 0;
  while (pos < full.size()) {
    const std::size_t at = pos;
    const char32_t c = platform::next_code_point(full, pos);
    const std::size_t need = c > 0xFFFF ? 2 : 1;
    if (units + need > 128) break;
    units += need;
    cut.append(full, at, pos - at);
  }
  return cut;
}

std::string share_state_text(std::string_view reason) {
  if (reason.find("連線中") != std::string_view::npos) return "遠端網址連線中";
  if (reason.find("無法使用") != std::string_view::npos) return "遠端網址已停止";
  return "尚未開啟遠端網址";
}

std::vector<MenuItem> build_tray_menu(const ServiceView& view) {
  std::vector<MenuItem> menu;
  MenuItem summary = item("summary", tray_status_text(view), false);
  summary.image_kind = icon_kind(view);
  menu.push_back(std::move(summary));
  menu.push_back(separator());
  const Status& s = view.status;
  switch (view.state) {
    case ViewState::answering:
      menu.push_back(item("home", "開啟管理網站"));
      if (!s.share.url.empty()) {
        menu.push_back(item("share", "複製分享網址"));
      } else {
        menu.push_back(item("share", "複製分享網址（" + share_state_text(s.share.reason) + "）", false));
      }
      menu.push_back(item("todos", "待處理事項（" + n(s.counts.todos) + "）"));
      menu.push_back(item("devices", "門禁設備"));
      menu.push_back(item("settings", "系統設定"));
      menu.push_back(item("backup", "備份與還原（匯出／匯入）"));
      break;
    case ViewState::no_reply: menu.push_back(item("home", "開啟管理網站")); break;
    case ViewState::closed: menu.push_back(item("open", "開啟 Vorn Access")); break;
    case ViewState::closing: menu.push_back(item("cancel-close", "取消關閉")); break;
    case ViewState::start_failed:
      menu.push_back(item("why", "查看無法啟動的原因"));
      menu.push_back(item("open", "再試一次"));
      break;
  }
  menu.push_back(separator());
  if (view.state == ViewState::answering && !s.update.empty()) {
    menu.push_back(item("updates", "有新版 " + s.update + "（目前 " + s.version + "）"));
  } else if (view.state == ViewState::answering) {
    menu.push_back(item("version", "版本 " + s.version, false));
  } else {
    menu.push_back(item("version", std::string("版本 ") + kTrayVersion, false));
  }
  menu.push_back(separator());
  switch (view.state) {
    case ViewState::answering:
    case ViewState::no_reply:
      menu.push_back(item("restart", "重新啟動"));
      menu.push_back(item("close", "結束（關閉 Vorn Access）"));
      break;
    case ViewState::closed:
    case ViewState::start_failed: menu.push_back(item("exit", "結束")); break;
    case ViewState::closing: break;  // the menu ends with the separator after the version
  }
  return menu;
}

bool views_differ(const ServiceView& view, const ServiceView& shown) {
  if (view.state != shown.state) return true;
  switch (view.state) {
    case ViewState::answering: return !(view.status == shown.status);
    case ViewState::closing:
    case ViewState::start_failed: return view.text != shown.text;
    case ViewState::no_reply:
    case ViewState::closed: return false;
  }
  return true;
}

std::string page_address(const TrayAddress& address, std::string_view page) {
  return "http://" + address.text() + "/" + std::string(page);
}

std::string safe_open_page(std::string_view page) {
  for (unsigned char c : page) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' ||
                    c == '/' || c == '_' || c == '.' || c == '-' || c == '?' || c == '=';
    if (!ok) return "";
  }
  return std::string(page);
}

}  // namespace vorn::tray
