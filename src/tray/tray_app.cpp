/*
 * Runs the tray program from start to end. run_tray starts the service, settles with another copy
 * in the session which of them stays, adds the icon and enters a loop that pauses 100 ms between
 * turns. A turn answers a newly started copy, polls the service, redraws the icon if the view
 * changed, then carries out queued clicks and menu choices. TrayContext ties these together: view
 * is the state last seen, displayed the one drawn, and ending stops the loop. Actions run inside
 * the loop, so a message box or a restart holds it up until done.
 */
#include "tray/tray_app.h"

#include <filesystem>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/system_program.h"

namespace vorn::tray {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kPollMs = 5000;
// The close flow asks more often, since the user is waiting for it.
constexpr std::int64_t kClosingPollMs = 2000;
constexpr std::int64_t kTurnMs = 100;
constexpr std::int64_t kRestartWaitMs = 30'000;
constexpr std::int64_t kRestartStepMs = 300;
constexpr std::int64_t kAckWaitMs = 3000;
constexpr std::int64_t kTakeOverMs = 500;
constexpr std::int64_t kChildTimeoutMs = 120'000;

int box(TrayContext& ctx, const std::string& caption, const std::string& text, unsigned style) {
  return ctx.shell->show_message(caption, text, style);
}

void open_page(TrayContext& ctx, std::string_view page) { open_url(ctx, page_address(ctx.address, page)); }

void write_autostart() {
  const auto exe = platform::own_program_path();
  if (!exe) return;
  // The quotes are part of the stored value, so a path with spaces is read as one program at
  // logon. The value is written at each tray start, which keeps it on the path the program now
  // has.
  const std::string quoted = fmt::format("\"{}\"", platform::path_utf8(*exe));
  (void)run_hidden("reg.exe", {"add", kAutostartKey, "/v", kAutostartValue, "/t", "REG_SZ", "/d", quoted, "/f"},
                   kChildTimeoutMs);
}

std::string user_name() {
  auto u = platform::get_environment_variable("USERNAME");
  if (!u || !platform::is_valid_utf8(*u)) return "";
  return *u;
}

// taskkill ends only processes that match all its filters: this image name, this user, and not
// this process. Without the PID filter the tray would end itself too.
void end_hung_copies() {
  // The user name comes from the environment: one that could be read as more than a filter value ends nothing.
  const std::string user_filter = "USERNAME eq " + user_name();
  if (platform::argument_refusal(user_filter, platform::ArgumentUse::word)) return;
  (void)run_hidden("taskkill.exe",
                   {"/F", "/FI", std::string("IMAGENAME eq ") + kImageName, "/FI",
                    "PID ne " + std::to_string(platform::process_id()), "/FI", user_filter},
                   kChildTimeoutMs);
}

void start_from_menu(TrayContext& ctx, const char* failure_caption) {
  auto started = start_service();
  if (!started) {
    box(ctx, failure_caption, started.error().message, kMbIconWarning);
  } else {
    // The address changes only on success; after a failure the old one serves the poll below,
    // which updates the view in both cases.
    ctx.address = *started;
  }
  ctx.view = poll_service_status(ctx.address);
}

void share(TrayContext& ctx) {
  // The status is fetched anew, as the one in the view can be seconds old.
  auto status = fetch_tray_status(ctx.address);
  if (!status || status->share.url.empty()) {
    std::string reason = status && !status->share.reason.empty() ? status->share.reason : "服務沒有回應";
    box(ctx, "目前無法分享", reason, kMbIconWarning);
    return;
  }
  const std::string& url = status->share.url;
  // The address reaches clip.exe through standard input, not as an argument. Success is reported
  // only if the input went through and the program ended in time with 0; otherwise the user gets
  // the address to copy by hand.
  auto clip = run_hidden("clip.exe", {}, kChildTimeoutMs, url);
  if (clip && !clip->input_failed && !clip->timed_out && clip->exit_code == 0) {
    box(ctx, "已複製分享網址", url + "\n\n貼給對方就能開啟，對方用自己的帳號登入。", kMbIconInformation);
  } else {
    box(ctx, "無法放進剪貼簿", "請手動複製：\n" + url, kMbIconWarning);
  }
}

void restart(TrayContext& ctx) {
  // Only a reply can refuse the restart. Without one the question still follows, so a service that
  // no longer answers can be restarted.
  if (auto reply = tray_http_request(ctx.address, "GET", "/api/tray/restart-preflight")) {
    RestartAnswer answer = read_restart_answer(*reply);
    if (!answer.can_restart) {
      box(ctx, "暫時不能重新啟動", answer.reason + "，請稍後再試。", kMbIconInformation);
      return;
    }
  }
  if (box(ctx, "重新啟動 Vorn Access", "事件收取會暫停幾秒鐘。確定重新啟動？", kMbIconQuestion | kMbYesNo) != kIdYes) {
    return;
  }
  // The order matters: start is given only after the service was seen stopped, because Windows
  // refuses to start one that is still stopping.
  if (!run_sc({"stop", kServiceName}) || !wait_service_stopped() || !run_sc({"start", kServiceName})) {
    box(ctx, "重新啟動失敗", "請到 Windows「服務」檢查 Vorn Access 門禁服務。", kMbIconWarning);
    return;
  }
  const std::int64_t deadline = platform::steady_ms() + kRestartWaitMs;
  while (true) {
    const bool passed = platform::steady_ms() >= deadline;
    // Running out of time is not reported as a failure; the poll after the loop shows whatever
    // state the service is in.
    if (passed || fetch_tray_status(ctx.address)) break;
    platform::sleep_ms(kRestartStepMs);
  }
  ctx.view = poll_service_status(ctx.address);
}

}  // namespace

std::optional<std::string> open_page_argument(const std::vector<std::string>& words) {
  // Word 0 is the program itself. "--open" as the last word gives an empty page, which differs
  // from none: the empty page is opened, none opens nothing.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == "--open") return i + 1 < words.size() ? words[i + 1] : std::string();
  }
  return std::nullopt;
}

void open_url(TrayContext& ctx, const std::string& address) {
  // This comes before the check, so the transcript also shows an address that is then not opened.
  ctx.shell->note_opened(address);
  // cmd.exe reads the address itself: one holding what cmd would act on is not opened.
  if (platform::argument_refusal(address, platform::ArgumentUse::cmd)) return;
  // The start command takes a quoted first argument as a window title, so the argument before the
  // address fills that place.
  if (auto cmd = hidden_command("cmd.exe")) (void)platform::start_detached_process(*cmd, {"/C", "start", "", address});
}

// Does nothing until the interval has passed. Outside the close flow it refreshes address and
// view. In it, each poll asks the service to prepare, and the service is stopped only once it says
// it can close.
void poll_step(TrayContext& ctx) {
  const std::int64_t now = platform::steady_ms();
  const bool closing = ctx.view.state == ViewState::closing;
  if (now - ctx.last_poll < (closing ? kClosingPollMs : kPollMs)) return;
  // The time is noted before the work, so a slow poll does not lengthen the interval. If the port
  // search fails, the previous address is kept.
  ctx.last_poll = now;
  if (auto address = find_service_port()) ctx.address = *address;
  if (!closing) {
    ctx.view = poll_service_status(ctx.address);
    return;
  }
  auto reply = tray_http_request(ctx.address, "POST", "/api/tray/prepare-close");
  if (!reply) {
    // No reply and not running means the service has already gone. stop_service is still called
    // for its demand start setting, and the tray ends whatever it returns. If the service runs but
    // is silent, the closing view stays and the next poll asks again.
    if (!service_is_running()) {
      (void)stop_service();
      ctx.ending = true;
      return;
    }
    ctx.view.text = "服務回應";
    return;
  }
  CloseAnswer answer = read_close_answer(*reply);
  if (!answer.can_close) {
    ctx.view.text = answer.reason;
    return;
  }
  auto stopped = stop_service();
  if (!stopped) {
    box(ctx, "無法關閉 Vorn Access", stopped.error().message, kMbIconWarning);
    // A polled view replaces the closing one, so a failed stop ends the close flow instead of
    // repeating it.
    ctx.view = poll_service_status(ctx.address);
    return;
  }
  box(ctx, "Vorn Access 已結束",
      "網站與事件收取已停止，下次開機登入或開啟程式時恢復。\n\n關閉前備份：\n" + answer.backup, kMbIconInformation);
  ctx.ending = true;
}

void refresh(TrayContext& ctx) {
  // Unchanged views are left alone; the GTK shell destroys its menu on each set_menu, so redrawing
  // every turn would take an open menu away.
  if (!views_differ(ctx.view, ctx.displayed)) return;
  ctx.shell->set_image(status_icon_image(icon_kind(ctx.view), ctx.shell->small_icon_width()));
  ctx.shell->set_tooltip(tray_tooltip(ctx.view));
  ctx.shell->set_menu(build_tray_menu(ctx.view));
  ctx.displayed = ctx.view;
}

void click_action(TrayContext& ctx) {
  switch (ctx.view.state) {
    case ViewState::answering: open_page(ctx, ctx.view.status.counts.todos > 0 ? "#overview/todo" : ""); break;
    case ViewState::no_reply: open_page(ctx, ""); break;
    case ViewState::closed:
      if (box(ctx, "Vorn Access 已關閉", "要開啟 Vorn Access 嗎？", kMbIconQuestion | kMbYesNo) == kIdYes) {
        start_from_menu(ctx, "無法開啟 Vorn Access");
      }
      break;
    // A click is ignored here, as the close flow is already under way.
    case ViewState::closing: break;
    case ViewState::start_failed:
      if (box(ctx, "Vorn Access 無法啟動", start_failure_text(ctx.view.text) + "\n\n要再試一次嗎？",
              kMbIconWarning | kMbYesNo) == kIdYes) {
        start_from_menu(ctx, "Vorn Access 無法啟動");
      }
      break;
  }
}

// Page entries are looked up in the table first, then the actions are compared one by one; an
// unknown id does nothing.
void run_menu_command(TrayContext& ctx, const std::string& id) {
  static const std::pair<const char*, const char*> kPages[] = {
      {"home", ""},           {"todos", "#overview/todo"},   {"devices", "#access/settings"},
      {"settings", "#system/settings"}, {"backup", "#system/backup"}, {"updates", "#system/updates"}};
  for (const auto& [name, page] : kPages) {
    if (id == name) {
      open_page(ctx, page);
      return;
    }
  }
  if (id == "share") {
    share(ctx);
  } else if (id == "restart") {
    restart(ctx);
  } else if (id == "close") {
    if (box(ctx, "結束 Vorn Access",
            "結束後不收刷卡事件、網站無法使用；卡機照常開門。\n下次開機登入或開啟程式時恢復。\n\n確定結束 Vorn Access？",
            kMbIconQuestion | kMbYesNo) != kIdYes) {
      return;
    }
    // Nothing is stopped here: the closing view makes poll_step carry out the flow over the coming
    // turns.
    ctx.view = ServiceView{ViewState::closing, {}, "工作完成"};
    // Moves the last poll 5000 ms back, beyond the 2000 ms closing interval, so the first
    // prepare-close request goes out on the next turn.
    ctx.last_poll = platform::steady_ms() - kPollMs;
  } else if (id == "cancel-close") {
    // The flow has no state but the closing view, so replacing the view is enough to end it.
    ctx.view = poll_service_status(ctx.address);
  } else if (id == "open") {
    start_from_menu(ctx, "無法開啟 Vorn Access");
  } else if (id == "why") {
    // The state is checked again, since it may have changed after the menu was drawn.
    if (ctx.view.state == ViewState::start_failed) {
      box(ctx, "Vorn Access 無法啟動", start_failure_text(ctx.view.text), kMbIconWarning);
    }
  } else if (id == "exit") {
    // Ends the tray alone; the service is left as it is.
    ctx.ending = true;
  }
}

Result<void> run_tray(const std::vector<std::string>& words, TrayShell& shell) {
  TrayContext ctx;
  ctx.shell = &shell;
  const std::optional<std::string> page = open_page_argument(words);

  write_autostart();
  // The start comes before the check for another copy, so a second copy also brings the service up
  // and has its address for "--open".
  auto started = start_service();

  // A true result leads to the handshake with a copy already in the session: set the show event,
  // wait up to 3 s for the acknowledgement that its loop sends, then open the page and leave.
  if (platform::claim_session_mutex(kInstanceMutex)) {
    auto show = platform::SessionEvent::open(kShowEvent);
    auto ack = platform::SessionEvent::open(kAckEvent);
    if (show && ack) {
      show->set();
      if (ack->wait(static_cast<int>(kAckWaitMs))) {
        if (page && started) {
          ctx.address = *started;
          open_page(ctx, safe_open_page(*page));
        }
        return {};
      }
    }
    // No acknowledgement came, so the other copy is taken as hung. It is ended, given half a
    // second to go, and the mutex is claimed again.
    end_hung_copies();
    platform::sleep_ms(kTakeOverMs);
    (void)platform::claim_session_mutex(kInstanceMutex);
  }

  if (!started) {
    box(ctx, "Vorn Access 無法啟動", started.error().message, kMbIconWarning | kMbSetForeground | kMbTopmost);
    // A failed start does not end the tray, which goes on to show the state and offer another try.
    // Only a missing address does, and tray_main shows that error.
    ctx.address = TRY(find_service_port());
  } else {
    ctx.address = *started;
    if (page) open_page(ctx, safe_open_page(*page));
  }

  ctx.view = poll_service_status(ctx.address);
  auto added = shell.add(status_icon_image(icon_kind(ctx.view), shell.small_icon_width()), tray_tooltip(ctx.view),
                         build_tray_menu(ctx.view));
  if (!added) {
    box(ctx, "Vorn Access 系統列無法顯示",
        "系統列圖示建立失敗：" + added.error().message + "\n\n可以直接用瀏覽器開管理網站。",
        kMbIconWarning | kMbTopmost);
    return fail(added.error().message);
  }
  ctx.icon_added = true;
  ctx.show_event = platform::SessionEvent::open(kShowEvent);
  ctx.ack_event = platform::SessionEvent::open(kAckEvent);
  ctx.last_poll = platform::steady_ms();
  // The icon was just added with this view, so the first refresh has nothing to redraw.
  ctx.displayed = ctx.view;

  while (!ctx.ending) {
    shell.pump();
    // A wait of 0 only looks. Taking the icon away and adding it again answers the new copy's
    // request, and the acknowledgement then lets that copy end.
    if (ctx.show_event && ctx.show_event->wait(0)) {
      shell.remove();
      shell.readd();
      if (ctx.ack_event) ctx.ack_event->set();
    }
    poll_step(ctx);
    // The close flow may have finished in poll_step; clicks still queued are then dropped.
    if (ctx.ending) break;
    refresh(ctx);
    for (MouseButton b : shell.take_icon_events()) {
      // Right clicks need no action here, as the shell opens the menu itself.
      if (b == MouseButton::left) click_action(ctx);
    }
    for (const std::string& id : shell.take_menu_events()) {
      run_menu_command(ctx, id);
      if (ctx.ending) break;
    }
    if (ctx.ending || shell.quit_requested()) break;
    platform::sleep_ms(kTurnMs);
  }
  shell.remove();
  return {};
}

int tray_main(const std::vector<std::string>& words, TrayShell& shell) {
  platform::register_session_process();
  auto r = run_tray(words, shell);
  if (!r) shell.show_message("Vorn Access", r.error().message, kMbIconWarning);
  platform::unregister_session_process();
  shell.note_exit(0);
  // The exit code is 0 even when run_tray failed; the failure is told by the message box. The
  // session registration is undone on both paths.
  return 0;
}

}  // namespace vorn::tray
