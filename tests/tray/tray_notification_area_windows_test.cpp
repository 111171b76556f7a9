// The tray program in Windows' own notification area, on a virtual X display (Xvfb and a Wine prefix of the
// program's own, from tests/tray/on_virtual_display.sh), beside a running server: the tray's warning that it
// could not start the service is answered, its icon window is found and clicked as the shell clicks it, entries
// of the popup menu are chosen with the keyboard, and what they do (a question box, a page opened through
// cmd.exe, the icon brought back for a second copy and after Explorer's restart) is checked, all through the
// Win32 calls a user's clicks end up in. The transcript the tray keeps tells what it showed. With the real
// vorn_access.exe registered as the service VornAccess instead, the tray's start, restart, close and open
// entries drive it through the service manager, which then says what became of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/notify_icon.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/registry.h"
#include "support/http_client.h"
#include "support/scm_service.h"
#include "support/temp_dir.h"
#include "tray/service_link.h"

namespace vorn::tray {
namespace {

namespace fs = std::filesystem;
using platform::ForeignWindow;

// How long a step of the other program may take before the test gives up instead of hanging.
constexpr std::int64_t kPatienceMs = 90'000;
constexpr std::int64_t kPollPauseMs = 50;

fs::path build_dir() { return platform::own_program_path().value().parent_path().parent_path().parent_path(); }

// The X display Wine draws on; none when the run has no Xvfb.
std::optional<std::string> virtual_display() {
  auto display = platform::get_environment_variable("DISPLAY");
  if (!display || display->empty()) return std::nullopt;
  return display;
}

// Polls until the call gives a value; none after kPatienceMs.
template <typename F>
auto await(F f) -> decltype(f()) {
  const std::int64_t until = platform::steady_ms() + kPatienceMs;
  while (true) {
    if (auto v = f()) return v;
    if (platform::steady_ms() >= until) return {};
    platform::sleep_ms(kPollPauseMs);
  }
}

class TrayNotificationArea : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = virtual_display();
    if (!display_) GTEST_SKIP() << "no virtual X display for Wine's windows (Xvfb is not installed)";
    data_ = dir_.path() / "ProgramData";
    fs::create_directories(data_ / "Vorn Access");
  }
  void TearDown() override {
    if (tray_ > 0) platform::stop_child_process(tray_);
    if (server_ > 0) platform::stop_child_process(server_);
    // The tray writes its autostart value at every start; the test prefix must not start it at its next boot.
    (void)platform::run_process(
        "reg.exe", {"delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v", "Vorn-Access-Tray", "/f"},
        60'000);
  }

  // The server on the database in ProgramData\Vorn Access, where the tray finds its runtime.json.
  void start_server() {
    const fs::path db = data_ / "Vorn Access" / "vorn.db";
    auto pid = platform::start_child_process(build_dir() / "vorn_access.exe",
                                             {"serve", platform::path_utf8(db), "127.0.0.1:0"}, {});
    ASSERT_TRUE(pid) << pid.error().message;
    server_ = *pid;
    const fs::path runtime = data_ / "Vorn Access" / "runtime.json";
    auto written = await([&]() -> std::optional<std::string> {
      auto text = platform::read_file(runtime);
      if (text && text->find("\"port\"") != std::string::npos) return *text;
      return std::nullopt;
    });
    ASSERT_TRUE(written) << "the server wrote no runtime.json";
  }

  // A copy of the tray writing its transcript to the file; its pid. A page it opens goes through the system's own
  // cmd.exe (never one the environment names), so the test reads what was opened from the transcript.
  int start_tray(const fs::path& transcript) {
    auto pid = platform::start_child_process(
        build_dir() / "vorn-access-tray.exe", {},
        {{"ProgramData", platform::path_utf8(data_)},
         {"VORN_TRAY_TRANSCRIPT", platform::path_utf8(transcript)},
         {"VORN_SESSION_DIR", platform::path_utf8(dir_.path() / "session")}});
    EXPECT_TRUE(pid) << pid.error().message;
    return pid.value_or(-1);
  }

  // The tray beside the server, up to its icon: no service VornAccess is registered, so starting it fails and
  // the top-most warning comes first; answered, the tray finds the server through runtime.json and shows it.
  void start_tray_to_its_icon() {
    ASSERT_NO_FATAL_FAILURE(start_server());
    tray_ = start_tray(transcript());
    ASSERT_GT(tray_, 0);
    auto warning = box("Vorn Access 無法啟動");
    ASSERT_TRUE(warning) << "no start-up warning; " << shown();
    ASSERT_TRUE(platform::answer_message_box(*warning, 1));
    added_ = line_with({"\"event\":\"add\"", "Vorn Access · 運作正常 · 0 台在線"});
    ASSERT_TRUE(added_) << "the icon was not added with the server's state; " << shown();
    icon_ = await([&] { return platform::find_icon_window(tray_); });
    ASSERT_TRUE(icon_) << "no icon window; " << shown();
  }

  std::optional<bool> ended(int pid) {
    return await([&]() -> std::optional<bool> {
      auto e = platform::child_has_ended(pid);
      if (e && *e) return true;
      return std::nullopt;
    });
  }

  fs::path transcript() const { return dir_.path() / "transcript.jsonl"; }
  std::string shown() const { return "transcript:\n" + platform::read_file(transcript()).value_or(""); }
  // The transcript's lines holding every one of the texts.
  static std::vector<std::string> lines_with(const fs::path& file, const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    auto text = platform::read_file(file);
    if (!text) return found;
    std::size_t at = 0;
    while (at < text->size()) {
      std::size_t nl = text->find('\n', at);
      if (nl == std::string::npos) nl = text->size();
      std::string line = text->substr(at, nl - at);
      bool all = true;
      for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
      if (all) found.push_back(std::move(line));
      at = nl + 1;
    }
    return found;
  }

  // The first transcript line holding every one of the texts, once there is one.
  std::optional<std::string> line_with(const std::vector<std::string>& texts) {
    return await([&]() -> std::optional<std::string> {
      auto text = platform::read_file(transcript());
      if (!text) return std::nullopt;
      std::size_t at = 0;
      while (at < text->size()) {
        std::size_t nl = text->find('\n', at);
        if (nl == std::string::npos) nl = text->size();
        const std::string line = text->substr(at, nl - at);
        bool all = true;
        for (const std::string& t : texts) all = all && line.find(t) != std::string::npos;
        if (all) return line;
        at = nl + 1;
      }
      return std::nullopt;
    });
  }

  // The box once it shows its text (the window exists before its controls do).
  std::optional<ForeignWindow> box(const std::string& caption) {
    return await([&]() -> std::optional<ForeignWindow> {
      auto found = platform::find_message_box(tray_, caption);
      if (found && !platform::message_box_text(*found).empty()) return found;
      return std::nullopt;
    });
  }

  vorn::test::TempDir dir_;
  std::optional<std::string> display_;  // inherited by the programs the test starts
  fs::path data_;
  int server_ = -1;
  int tray_ = -1;
  std::optional<std::string> added_;  // the transcript line of the icon's first showing
  std::optional<ForeignWindow> icon_;
};

TEST_F(TrayNotificationArea, TheIconsMenuRunsTheChosenEntryBesideARunningServer) {
  ASSERT_NO_FATAL_FAILURE(start_tray_to_its_icon());
  EXPECT_NE(added_->find("\"id\":\"close\""), std::string::npos) << *added_;
  EXPECT_NE(added_->find("\"size\":16"), std::string::npos) << *added_;

  // A right click opens the menu; Up from no selection lands on its last entry, close, and Enter chooses it.
  ASSERT_TRUE(platform::send_icon_click(*icon_, platform::IconClick::right));
  auto menu = await([] { return platform::find_open_menu(); });
  ASSERT_TRUE(menu) << "the click opened no menu; " << shown();
  ASSERT_TRUE(platform::press_menu_key(*menu, platform::MenuKey::up));
  ASSERT_TRUE(platform::press_menu_key(*menu, platform::MenuKey::enter));

  auto question = box("結束 Vorn Access");
  ASSERT_TRUE(question) << "choosing close asked nothing; " << shown();
  EXPECT_NE(platform::message_box_text(*question).find("確定結束 Vorn Access？"), std::string::npos)
      << platform::message_box_text(*question);

  // The box's own message loop keeps the icon working: its menu opens meanwhile and close is chosen again, but
  // that command waits until the box is answered.
  ASSERT_TRUE(platform::send_icon_click(*icon_, platform::IconClick::right));
  auto second_menu = await([] { return platform::find_open_menu(); });
  ASSERT_TRUE(second_menu) << "no menu while the box was open";
  ASSERT_TRUE(platform::press_menu_key(*second_menu, platform::MenuKey::up));
  ASSERT_TRUE(platform::press_menu_key(*second_menu, platform::MenuKey::enter));
  ASSERT_TRUE(await([] { return platform::find_open_menu() ? std::nullopt : std::optional<bool>(true); }));
  EXPECT_TRUE(lines_with(transcript(), {"\"event\":\"box\"", "結束 Vorn Access"}).empty()) << shown();
  ASSERT_TRUE(platform::answer_message_box(*question, 7));
  EXPECT_TRUE(line_with({"\"event\":\"box\"", "\"caption\":\"結束 Vorn Access\"", "\"style\":36", "\"answer\":\"no\""}));

  // The waiting choice runs now and asks again.
  const std::vector<std::string> closing_box = {"\"event\":\"box\"", "\"caption\":\"結束 Vorn Access\""};
  auto again = await([&]() -> std::optional<ForeignWindow> {
    auto found = platform::find_message_box(tray_, "結束 Vorn Access");
    if (found && lines_with(transcript(), closing_box).size() == 1 && !platform::message_box_text(*found).empty()) {
      return found;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(again) << "the choice made during the box did not run after it; " << shown();
  ASSERT_TRUE(platform::answer_message_box(*again, 7));
  EXPECT_TRUE(await([&]() -> std::optional<bool> {
    if (lines_with(transcript(), closing_box).size() == 2) return true;
    return std::nullopt;
  })) << shown();

  // No closes nothing; the tray ends when its window is asked to close, and leaves the server running.
  ASSERT_TRUE(platform::close_window(*icon_));
  EXPECT_TRUE(line_with({"\"event\":\"exit\"", "\"code\":0"}));
  ASSERT_TRUE(ended(tray_)) << "the tray did not end";
  tray_ = -1;
  auto server_ended = platform::child_has_ended(server_);
  ASSERT_TRUE(server_ended) << server_ended.error().message;
  EXPECT_FALSE(*server_ended) << "leaving the tray stopped the server";
}

TEST_F(TrayNotificationArea, ALeftClickOpensTheMenuAndItsClickActionRunsWhenTheMenuCloses) {
  ASSERT_NO_FATAL_FAILURE(start_tray_to_its_icon());
  ASSERT_TRUE(platform::send_icon_click(*icon_, platform::IconClick::left));
  auto menu = await([] { return platform::find_open_menu(); });
  ASSERT_TRUE(menu) << "a left click opened no menu; " << shown();
  // Nothing opens while the menu is up: the click action waits for the loop.
  EXPECT_TRUE(lines_with(transcript(), {"\"event\":\"open\""}).empty()) << shown();
  ASSERT_TRUE(platform::press_menu_key(*menu, platform::MenuKey::escape));

  // The server has no to-dos, so the click opens the home page, through the system's cmd.exe and its start.
  auto opened = line_with({"\"event\":\"open\""});
  ASSERT_TRUE(opened) << shown();
  const auto runtime = nlohmann::json::parse(platform::read_file(data_ / "Vorn Access" / "runtime.json").value_or(""),
                                             nullptr, false);
  ASSERT_TRUE(runtime.is_object() && runtime.contains("port"));
  const std::string home = "http://127.0.0.1:" + std::to_string(runtime["port"].get<int>()) + "/";
  EXPECT_NE(opened->find("\"address\":\"" + home + "\""), std::string::npos) << *opened;
  EXPECT_TRUE(platform::find_icon_window(tray_).has_value());
}

TEST_F(TrayNotificationArea, ASecondCopyBringsTheRunningIconBackAndEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_tray_to_its_icon());
  const fs::path second_transcript = dir_.path() / "second.jsonl";
  const int second = start_tray(second_transcript);
  ASSERT_GT(second, 0);
  ASSERT_TRUE(ended(second)) << "the second copy did not end";

  // The running copy took its icon out of the notification area and put it back; the second one showed nothing.
  EXPECT_TRUE(line_with({"\"event\":\"remove\""})) << shown();
  EXPECT_EQ(lines_with(transcript(), {"\"event\":\"add\""}).size(), 2u) << shown();
  EXPECT_EQ(platform::read_file(second_transcript).value_or(""), "{\"code\":0,\"event\":\"exit\"}\n");
  auto still = platform::child_has_ended(tray_);
  ASSERT_TRUE(still) << still.error().message;
  EXPECT_FALSE(*still) << "the running copy was ended";
  EXPECT_TRUE(platform::find_icon_window(tray_).has_value());
}

TEST_F(TrayNotificationArea, TheIconComesBackWhenExplorerCreatesTheTaskbarAgain) {
  ASSERT_NO_FATAL_FAILURE(start_tray_to_its_icon());
  ASSERT_TRUE(await([]() -> std::optional<bool> {
    if (platform::notification_area_shows_icons()) return true;
    return std::nullopt;
  })) << "the notification area shows no icon";
  ASSERT_TRUE(platform::take_icon_away(*icon_));
  ASSERT_TRUE(await([]() -> std::optional<bool> {
    if (!platform::notification_area_shows_icons()) return true;
    return std::nullopt;
  })) << "the icon did not go";
  ASSERT_TRUE(platform::announce_taskbar_created(*icon_));
  EXPECT_TRUE(await([]() -> std::optional<bool> {
    if (platform::notification_area_shows_icons()) return true;
    return std::nullopt;
  })) << "the icon did not come back";
}

// The real vorn_access.exe registered as VornAccess with the prefix's service manager, its database where the tray
// looks for runtime.json (ProgramData\Vorn Access), so the tray starts it, finds it and drives it with sc.exe.
class TrayServiceEntries : public TrayNotificationArea {
 protected:
  // An entry only the menu of an answering service has.
  static constexpr const char* kAnsweringEntry = "\"id\":\"todos\"";

  void SetUp() override {
    TrayNotificationArea::SetUp();
    if (IsSkipped()) return;
    // The tray reads the value StartError from the registry the service writes, the system's.
    platform::unset_environment_variable("VORN_REGISTRY_DIR");
    // What a run that was killed may have left: the service, and the values it wrote.
    (void)test::stop_and_delete_scm_service(kServiceName);
    forget_service_values();
    port_ = test::free_port();
    auto created = test::create_scm_service(kServiceName, build_dir() / "vorn_access.exe", platform::path_utf8(db()),
                                            port_);
    ASSERT_TRUE(created) << created.error().message;
    created_ = true;
  }
  void TearDown() override {
    TrayNotificationArea::TearDown();
    if (created_) {
      auto removed = test::stop_and_delete_scm_service(kServiceName);
      EXPECT_TRUE(removed) << removed.error().message;
    }
    // The other tray tests find no service and none of its values.
    forget_service_values();
  }
  static void forget_service_values() {
    (void)platform::run_process("reg.exe", {"delete", "HKLM\\SOFTWARE\\Vorn Access", "/f"}, 60'000);
  }

  fs::path db() const { return data_ / "Vorn Access" / "vorn.db"; }
  platform::ServiceHandle service() const { return {{}, kServiceName}; }
  std::uint32_t service_state() const {
    auto s = platform::query_service_status(service());
    return s ? s->state : 0;
  }

  // The pid in runtime.json, the service process's that wrote it last; none before it is written.
  std::optional<int> runtime_pid() const {
    auto doc = nlohmann::json::parse(platform::read_file(data_ / "Vorn Access" / "runtime.json").value_or(""),
                                     nullptr, false);
    if (!doc.is_object() || !doc.contains("pid") || !doc["pid"].is_number_integer()) return std::nullopt;
    return doc["pid"].get<int>();
  }

  // The tray started with the service registered and stopped: it starts the service, finds it answering (its
  // to-dos depend on the service's own start-up, so the menu is told by its to-do entry) and shows its icon
  // without a warning.
  void start_tray_with_the_service() {
    tray_ = start_tray(transcript());
    ASSERT_GT(tray_, 0);
    added_ = line_with({"\"event\":\"add\"", kAnsweringEntry});
    ASSERT_TRUE(added_) << "the icon was not added with the service's state; " << shown();
    EXPECT_TRUE(lines_with(transcript(), {"\"event\":\"box\""}).empty()) << shown();
    icon_ = await([&] { return platform::find_icon_window(tray_); });
    ASSERT_TRUE(icon_) << "no icon window; " << shown();
    ASSERT_EQ(test::wait_for_service_state(service(), platform::kServiceRunning).state, platform::kServiceRunning);
  }

  // Opens the menu with a right click and chooses the entry the keys lead to (from no selection, Up lands on the
  // last entry and Down on the first; separators are passed over).
  void choose(platform::MenuKey key, int presses) {
    ASSERT_TRUE(platform::send_icon_click(*icon_, platform::IconClick::right));
    auto menu = await([] { return platform::find_open_menu(); });
    ASSERT_TRUE(menu) << "the click opened no menu; " << shown();
    for (int i = 0; i < presses; ++i) ASSERT_TRUE(platform::press_menu_key(*menu, key));
    ASSERT_TRUE(platform::press_menu_key(*menu, platform::MenuKey::enter));
  }

  // The box with the caption, its text checked, answered with the button.
  void answer(const std::string& caption, const std::string& text, int button) {
    auto found = box(caption);
    ASSERT_TRUE(found) << "no box " << caption << "; " << shown();
    EXPECT_NE(platform::message_box_text(*found).find(text), std::string::npos) << platform::message_box_text(*found);
    ASSERT_TRUE(platform::answer_message_box(*found, button));
  }

  bool serves() const { return test::health_version(port_).front() != '<'; }

  std::uint16_t port_ = 0;
  bool created_ = false;
};

TEST_F(TrayServiceEntries, TheTrayStartsTheServiceAndRestartRunsItAnew) {
  ASSERT_NO_FATAL_FAILURE(start_tray_with_the_service());
  EXPECT_TRUE(serves());
  const std::optional<int> first = runtime_pid();
  ASSERT_TRUE(first);

  // The answering menu ends with restart and close.
  ASSERT_NO_FATAL_FAILURE(choose(platform::MenuKey::up, 2));
  ASSERT_NO_FATAL_FAILURE(answer("重新啟動 Vorn Access", "事件收取會暫停幾秒鐘。確定重新啟動？", 6));
  // A new service process writes its own runtime.json once its listener is bound.
  EXPECT_TRUE(await([&]() -> std::optional<bool> {
    auto pid = runtime_pid();
    if (pid && *pid != *first) return true;
    return std::nullopt;
  })) << "the service was not started anew; " << shown();
  EXPECT_EQ(test::wait_for_service_state(service(), platform::kServiceRunning).state, platform::kServiceRunning);
  EXPECT_TRUE(serves());
  EXPECT_FALSE(platform::find_message_box(tray_, "重新啟動失敗")) << shown();
}

TEST_F(TrayServiceEntries, CloseStopsTheServiceAndEndsTheTray) {
  ASSERT_NO_FATAL_FAILURE(start_tray_with_the_service());
  ASSERT_NO_FATAL_FAILURE(choose(platform::MenuKey::up, 1));
  ASSERT_NO_FATAL_FAILURE(answer("結束 Vorn Access", "確定結束 Vorn Access？", 6));
  // The service allows closing, is stopped through the manager, and the tray says so before it ends.
  ASSERT_NO_FATAL_FAILURE(answer("Vorn Access 已結束", "網站與事件收取已停止", 1));
  EXPECT_TRUE(line_with({"\"event\":\"exit\"", "\"code\":0"})) << shown();
  ASSERT_TRUE(ended(tray_)) << "the tray did not end";
  tray_ = -1;
  EXPECT_EQ(service_state(), platform::kServiceStopped);
  EXPECT_TRUE(test::send_raw(port_, test::build_request(port_, "GET", "/api/health"), 5000).empty())
      << "the stopped service still answers";
}

TEST_F(TrayServiceEntries, AServiceStoppedOutsideShowsClosedAndOpenStartsItAgain) {
  ASSERT_NO_FATAL_FAILURE(start_tray_with_the_service());
  ASSERT_TRUE(platform::send_service_control(service(), platform::kControlStop));
  ASSERT_EQ(test::wait_for_service_state(service(), platform::kServiceStopped).state, platform::kServiceStopped);

  // The next poll asks the manager, which says stopped, with no start failure recorded: closed.
  EXPECT_TRUE(line_with({"\"event\":\"tooltip\"", "Vorn Access · 已關閉"})) << shown();
  auto menu = line_with({"\"event\":\"menu\"", "\"id\":\"open\"", "開啟 Vorn Access"});
  ASSERT_TRUE(menu) << shown();
  EXPECT_EQ(menu->find("\"id\":\"restart\""), std::string::npos) << *menu;

  // The closed menu starts with its summary and then open.
  ASSERT_NO_FATAL_FAILURE(choose(platform::MenuKey::down, 2));
  EXPECT_TRUE(line_with({"\"event\":\"menu\"", kAnsweringEntry})) << shown();
  EXPECT_EQ(test::wait_for_service_state(service(), platform::kServiceRunning).state, platform::kServiceRunning);
  EXPECT_TRUE(serves());
  EXPECT_TRUE(lines_with(transcript(), {"\"event\":\"box\""}).empty()) << shown();
}

TEST_F(TrayServiceEntries, AFailedStartShowsItsReasonFromStartErrorAndTryAgainStartsTheService) {
  // A plain server on another database holds the service's port, so the service cannot bind it.
  const fs::path other = dir_.path() / "other" / "vorn.db";
  fs::create_directories(other.parent_path());
  auto holder = platform::start_child_process(
      build_dir() / "vorn_access.exe", {"serve", platform::path_utf8(other), "127.0.0.1:" + std::to_string(port_)}, {});
  ASSERT_TRUE(holder) << holder.error().message;
  server_ = *holder;
  ASSERT_TRUE(await([&]() -> std::optional<bool> {
    auto text = platform::read_file(other.parent_path() / "runtime.json");
    if (text && text->find("\"port\"") != std::string::npos) return true;
    return std::nullopt;
  })) << "the server holding the port wrote no runtime.json";

  tray_ = start_tray(transcript());
  ASSERT_GT(tray_, 0);
  ASSERT_NO_FATAL_FAILURE(answer("Vorn Access 無法啟動", "Vorn Access 服務無法啟動", 1));
  // The manager says stopped and the service left its reason: the menu offers the reason and another try.
  added_ = line_with({"\"event\":\"add\"", "Vorn Access · 無法啟動 · 點一下查看原因", "\"id\":\"why\"",
                      "\"label\":\"再試一次\""});
  ASSERT_TRUE(added_) << shown();
  EXPECT_EQ(service_state(), platform::kServiceStopped);
  auto reason = platform::read_service_registry_value("StartError");
  ASSERT_TRUE(reason && std::holds_alternative<std::string>(*reason));
  const std::string start_error = std::get<std::string>(*reason);
  ASSERT_FALSE(start_error.empty());
  icon_ = await([&] { return platform::find_icon_window(tray_); });
  ASSERT_TRUE(icon_) << "no icon window; " << shown();

  // The failed menu starts with its summary, the reason and another try.
  ASSERT_NO_FATAL_FAILURE(choose(platform::MenuKey::down, 2));
  ASSERT_NO_FATAL_FAILURE(answer("Vorn Access 無法啟動", start_failure_text(start_error), 1));

  platform::stop_child_process(server_);
  server_ = -1;
  ASSERT_NO_FATAL_FAILURE(choose(platform::MenuKey::down, 3));
  EXPECT_TRUE(line_with({"\"event\":\"menu\"", kAnsweringEntry})) << shown();
  EXPECT_EQ(test::wait_for_service_state(service(), platform::kServiceRunning).state, platform::kServiceRunning);
  EXPECT_TRUE(serves());
  EXPECT_FALSE(read_start_error()) << "the good start left its reason behind";
}

TEST_F(TrayServiceEntries, TheTrayTurnsAnAutomaticStartIntoDemandStartBeforeStartingTheService) {
  if (platform::running_under_wine()) {
    GTEST_SKIP() << "Wine's sc.exe has no qc and no config command: a start type can be neither changed nor read";
  }
  auto automatic = platform::run_process("sc.exe", {"config", kServiceName, "start=", "auto"}, 60'000);
  ASSERT_TRUE(automatic && automatic->exit_code == 0) << (automatic ? automatic->out : automatic.error().message);
  ASSERT_NO_FATAL_FAILURE(start_tray_with_the_service());
  auto qc = platform::run_process("sc.exe", {"qc", kServiceName}, 60'000);
  ASSERT_TRUE(qc && qc->exit_code == 0) << (qc ? qc->out : qc.error().message);
  EXPECT_NE(qc->out.find("DEMAND_START"), std::string::npos) << qc->out;
}

}  // namespace
}  // namespace vorn::tray
