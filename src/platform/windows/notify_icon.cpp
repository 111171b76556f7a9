// The notification-area icon through the shell's own calls: Shell_NotifyIconW on a hidden top-level window (not
// a message-only one, which would never hear the taskbar-created broadcast), icons and menu bitmaps made from
// the caller's RGBA pixels, TrackPopupMenuEx for the menu and MessageBoxW for the boxes.
#include "platform/notify_icon.h"

#include "platform/windows/win32.h"
// After windows.h, which they build on.
#include <shellapi.h>

namespace vorn::platform {

namespace {

constexpr wchar_t kClassName[] = L"VornAccessNotifyIcon";
constexpr UINT kCallbackMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
// szTip holds 128 units with its closing NUL.
constexpr std::size_t kTipUnits = 127;
// The static control that holds a message box's text.
constexpr int kMessageBoxTextId = 0xFFFF;

HINSTANCE instance() { return GetModuleHandleW(nullptr); }

// A 32-bit top-down DIB section holding the pixels as BGRA, its alpha premultiplied when asked (menu bitmaps
// want it so; icons take straight alpha).
HBITMAP bgra_bitmap(const IconPixels& p, bool premultiply) {
  if (p.width <= 0 || p.height <= 0) return nullptr;
  const std::size_t n = static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height);
  if (p.rgba.size() < n * 4) return nullptr;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = p.width;
  bi.bmiHeader.biHeight = -p.height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, dc);
  if (!bitmap || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t r = p.rgba[i * 4], g = p.rgba[i * 4 + 1], b = p.rgba[i * 4 + 2], a = p.rgba[i * 4 + 3];
    const auto scale = [&](std::uint8_t c) { return premultiply ? static_cast<std::uint8_t>((c * a + 127) / 255) : c; };
    out[i * 4] = scale(b);
    out[i * 4 + 1] = scale(g);
    out[i * 4 + 2] = scale(r);
    out[i * 4 + 3] = a;
  }
  return bitmap;
}

HICON make_icon(const IconPixels& p) {
  HBITMAP color = bgra_bitmap(p, false);
  if (!color) return nullptr;
  // The colour bitmap's alpha draws the icon; the mask only has to exist, all of it "draw".
  std::vector<std::uint8_t> mask_bits(static_cast<std::size_t>((p.width + 15) / 16) * 2 * p.height, 0);
  HBITMAP mask = CreateBitmap(p.width, p.height, 1, 1, mask_bits.data());
  HICON icon = nullptr;
  if (mask) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    icon = CreateIconIndirect(&info);
    DeleteObject(mask);
  }
  DeleteObject(color);
  return icon;
}

// A menu label as the menu reads it: "&" would mark the next letter as the item's key.
std::wstring menu_label(std::string_view label) {
  std::wstring out;
  for (wchar_t c : win32::wide(label)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

// The text cut to the units szTip takes, never between the two halves of a surrogate pair.
std::wstring tip_text(std::string_view tooltip) {
  std::wstring units = win32::wide(tooltip);
  if (units.size() > kTipUnits) {
    std::size_t cut = kTipUnits;
    if (units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
    units.resize(cut);
  }
  return units;
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l);

bool register_class() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance();
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

struct NotifyIcon::State {
  HWND window = nullptr;
  UINT taskbar_created = 0;
  NOTIFYICONDATAW data{};
  HICON icon = nullptr;
  HMENU menu = nullptr;
  std::vector<HBITMAP> menu_bitmaps;
  std::vector<std::string> ids;  // the id of command number i + 1
  bool shown = false;
  bool tracking = false;
  bool close_requested = false;
  std::vector<IconClick> clicks;
  std::vector<std::string> choices;

  ~State() {
    if (shown) Shell_NotifyIconW(NIM_DELETE, &data);
    drop_menu();
    if (icon) DestroyIcon(icon);
    if (window) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      DestroyWindow(window);
    }
  }

  void drop_menu() {
    if (menu) DestroyMenu(menu);
    menu = nullptr;
    for (HBITMAP b : menu_bitmaps) DeleteObject(b);
    menu_bitmaps.clear();
    ids.clear();
  }

  bool build_menu(const std::vector<NotifyMenuItem>& items) {
    HMENU m = CreatePopupMenu();
    if (!m) return false;
    drop_menu();
    menu = m;
    UINT position = 0;
    for (const NotifyMenuItem& item : items) {
      MENUITEMINFOW mi{};
      mi.cbSize = sizeof mi;
      if (item.separator) {
        mi.fMask = MIIM_FTYPE;
        mi.fType = MFT_SEPARATOR;
      } else {
        ids.push_back(item.id);
        std::wstring label = menu_label(item.label);
        mi.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
        mi.fType = MFT_STRING;
        mi.fState = item.enabled ? MFS_ENABLED : MFS_GRAYED;
        mi.wID = static_cast<UINT>(ids.size());
        mi.dwTypeData = label.data();
        if (item.image) {
          if (HBITMAP b = bgra_bitmap(*item.image, true)) {
            menu_bitmaps.push_back(b);
            mi.fMask |= MIIM_BITMAP;
            mi.hbmpItem = b;
          }
        }
        InsertMenuItemW(menu, position++, TRUE, &mi);
        continue;
      }
      InsertMenuItemW(menu, position++, TRUE, &mi);
    }
    return true;
  }

  // The click's menu, run here until it closes; a click that arrives meanwhile (the menu's own loop dispatches
  // the icon's messages) is recorded but opens no second menu.
  void popup() {
    if (tracking || !menu) return;
    tracking = true;
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    SetForegroundWindow(window);
    const UINT command = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    tracking = false;
    if (command >= 1 && command <= ids.size()) choices.push_back(ids[command - 1]);
  }
};

namespace {

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  auto* state = reinterpret_cast<NotifyIcon::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state) {
    if (message == kCallbackMessage) {
      const UINT event = LOWORD(l);
      if (event == WM_LBUTTONUP || event == WM_RBUTTONUP) {
        state->clicks.push_back(event == WM_LBUTTONUP ? IconClick::left : IconClick::right);
        state->popup();
      }
      return 0;
    }
    if (state->taskbar_created != 0 && message == state->taskbar_created) {
      // Explorer started again with an empty notification area.
      if (state->shown) Shell_NotifyIconW(NIM_ADD, &state->data);
      return 0;
    }
    if (message == WM_CLOSE) {
      state->close_requested = true;
      return 0;
    }
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

NotifyIcon::NotifyIcon(std::unique_ptr<State> state) : state_(std::move(state)) {}
NotifyIcon::NotifyIcon(NotifyIcon&&) noexcept = default;
NotifyIcon& NotifyIcon::operator=(NotifyIcon&&) noexcept = default;
NotifyIcon::~NotifyIcon() = default;

Result<NotifyIcon> NotifyIcon::create() {
  if (!register_class()) return fail("無法登記圖示視窗");
  auto state = std::make_unique<State>();
  state->window = CreateWindowExW(0, kClassName, L"Vorn Access", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  instance(), nullptr);
  if (!state->window) return fail("無法建立圖示視窗");
  SetWindowLongPtrW(state->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
  state->taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  state->data.cbSize = sizeof(NOTIFYICONDATAW);
  state->data.hWnd = state->window;
  state->data.uID = kIconId;
  state->data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  state->data.uCallbackMessage = kCallbackMessage;
  return NotifyIcon(std::move(state));
}

Result<void> NotifyIcon::add(const IconPixels& image, std::string_view tooltip,
                             const std::vector<NotifyMenuItem>& menu) {
  State& s = *state_;
  HICON icon = make_icon(image);
  if (!icon) return fail("無法建立圖示的圖像");
  if (s.icon) DestroyIcon(s.icon);
  s.icon = icon;
  s.data.hIcon = icon;
  const std::wstring tip = tip_text(tooltip);
  wcsncpy(s.data.szTip, tip.c_str(), kTipUnits);
  s.data.szTip[kTipUnits] = L'\0';
  if (!s.build_menu(menu)) return fail("無法建立圖示的選單");
  if (!Shell_NotifyIconW(NIM_ADD, &s.data)) return fail("Windows 通知區域沒有接受圖示");
  s.shown = true;
  return {};
}

void NotifyIcon::remove() {
  State& s = *state_;
  if (s.shown) Shell_NotifyIconW(NIM_DELETE, &s.data);
  s.shown = false;
}

void NotifyIcon::readd() {
  State& s = *state_;
  if (!s.shown && s.icon) s.shown = Shell_NotifyIconW(NIM_ADD, &s.data) != FALSE;
}

void NotifyIcon::set_image(const IconPixels& image) {
  State& s = *state_;
  HICON icon = make_icon(image);
  if (!icon) return;
  HICON old = s.icon;
  s.icon = icon;
  s.data.hIcon = icon;
  if (s.shown) Shell_NotifyIconW(NIM_MODIFY, &s.data);
  if (old) DestroyIcon(old);
}

void NotifyIcon::set_tooltip(std::string_view tooltip) {
  State& s = *state_;
  const std::wstring tip = tip_text(tooltip);
  wcsncpy(s.data.szTip, tip.c_str(), kTipUnits);
  s.data.szTip[kTipUnits] = L'\0';
  if (s.shown) Shell_NotifyIconW(NIM_MODIFY, &s.data);
}

void NotifyIcon::set_menu(const std::vector<NotifyMenuItem>& menu) { (void)state_->build_menu(menu); }

void NotifyIcon::pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

std::vector<IconClick> NotifyIcon::take_clicks() { return std::exchange(state_->clicks, {}); }
std::vector<std::string> NotifyIcon::take_choices() { return std::exchange(state_->choices, {}); }
bool NotifyIcon::close_requested() const { return state_->close_requested; }

int message_box(std::string_view caption, std::string_view text, unsigned style) {
  return MessageBoxW(nullptr, win32::wide(text).c_str(), win32::wide(caption).c_str(), style);
}

int small_icon_width() { return GetSystemMetrics(SM_CXSMICON); }

void use_per_monitor_dpi_awareness() {
  // Looked up, not linked: systems before Windows 10 1703 lack it.
  using SetContext = BOOL(WINAPI*)(HANDLE);
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  FARPROC proc = GetProcAddress(user32, "SetProcessDpiAwarenessContext");
  if (!proc) return;
  auto set_context = reinterpret_cast<SetContext>(reinterpret_cast<void (*)()>(proc));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
  (void)set_context(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-4)));
}

namespace {

HWND hwnd_of(ForeignWindow w) { return reinterpret_cast<HWND>(w.handle); }

ForeignWindow foreign(HWND h) { return ForeignWindow{reinterpret_cast<std::uintptr_t>(h)}; }

bool belongs_to(HWND window, int pid) {
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  return owner == static_cast<DWORD>(pid);
}

std::optional<ForeignWindow> find_top_window(const wchar_t* class_name, const wchar_t* title, int pid) {
  HWND after = nullptr;
  while (HWND w = FindWindowExW(nullptr, after, class_name, title)) {
    if (pid == 0 || belongs_to(w, pid)) return foreign(w);
    after = w;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ForeignWindow> find_icon_window(int pid) { return find_top_window(kClassName, nullptr, pid); }

bool send_icon_click(ForeignWindow window, IconClick click) {
  return PostMessageW(hwnd_of(window), kCallbackMessage, kIconId,
                      click == IconClick::left ? WM_LBUTTONUP : WM_RBUTTONUP) != FALSE;
}

std::optional<ForeignWindow> find_open_menu() {
  HWND after = nullptr;
  while (HWND w = FindWindowExW(nullptr, after, L"#32768", nullptr)) {
    if (IsWindowVisible(w)) return foreign(w);
    after = w;
  }
  return std::nullopt;
}

bool press_menu_key(ForeignWindow menu, MenuKey key) {
  HWND w = hwnd_of(menu);
  // The menu chooses its selected item on the Enter character; it moves and closes on key presses.
  if (key == MenuKey::enter) return PostMessageW(w, WM_CHAR, L'\r', 1) != FALSE;
  const WPARAM vk = key == MenuKey::up ? VK_UP : key == MenuKey::down ? VK_DOWN : VK_ESCAPE;
  return PostMessageW(w, WM_KEYDOWN, vk, 1) != FALSE;
}

std::optional<ForeignWindow> find_message_box(int pid, std::string_view caption) {
  const std::wstring title = win32::wide(caption);
  return find_top_window(L"#32770", title.c_str(), pid);
}

std::string message_box_text(ForeignWindow box) {
  HWND text = GetDlgItem(hwnd_of(box), kMessageBoxTextId);
  if (!text) return "";
  wchar_t buffer[4096];
  const int n = GetWindowTextW(text, buffer, static_cast<int>(std::size(buffer)));
  return win32::narrow(std::wstring_view(buffer, n > 0 ? static_cast<std::size_t>(n) : 0));
}

bool answer_message_box(ForeignWindow box, int button_id) {
  HWND w = hwnd_of(box);
  return PostMessageW(w, WM_COMMAND, MAKEWPARAM(button_id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(GetDlgItem(w, button_id))) != FALSE;
}

bool close_window(ForeignWindow window) { return PostMessageW(hwnd_of(window), WM_CLOSE, 0, 0) != FALSE; }

bool take_icon_away(ForeignWindow window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_of(window);
  data.uID = kIconId;
  return Shell_NotifyIconW(NIM_DELETE, &data) != FALSE;
}

bool announce_taskbar_created(ForeignWindow window) {
  const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message != 0 && PostMessageW(hwnd_of(window), message, 0, 0) != FALSE;
}

bool notification_area_shows_icons() {
  HWND area = FindWindowW(nullptr, L"Wine System Tray");
  return area && IsWindowVisible(area);
}

}  // namespace vorn::platform
