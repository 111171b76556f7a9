// The built tray program end to end: the headless shell's transcript and control FIFO, the stand-in Windows
// programs, and a real `vorn_access service` that the tray itself starts through sc.exe.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <fmt/format.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "platform/session_objects.h"
#include "support/run_program.h"
#include "tray/tray_app.h"
#include "tray_world.h"

namespace vorn::tray {
namespace {

namespace fs = std::filesystem;
using test::TrayWorld;

// The tray program run in the background under the name the service installs it as.
class TrayRun {
 public:
  explicit TrayRun(std::vector<std::string> args = {}) {
    thread_ = std::thread([this, args] {
      auto r = platform::run_process(vorn::test::bin_dir() + "/vorn-access-tray.exe", args, 120'000);
      if (r) out_ = *r;
      done_ = true;
    });
  }
  ~TrayRun() {
    if (thread_.joinable()) thread_.join();
  }
  platform::ProcessOutput finish() {
    if (thread_.joinable()) thread_.join();
    return out_;
  }
  bool done() const { return done_; }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  platform::ProcessOutput out_;
};

nlohmann::json json_of(const std::optional<std::string>& line) {
  return line ? nlohmann::json::parse(*line) : nlohmann::json();
}

std::string labels(const nlohmann::json& menu) {
  std::string out;
  for (const auto& item : menu) {
    if (item.contains("separator")) {
      out += "|";
    } else {
      out += fmt::format("[{}{}]", item["label"].get<std::string>(), item["enabled"].get<bool>() ? "" : "-");
    }
  }
  return out;
}

std::uint16_t service_port(const TrayWorld& w) {
  auto port = nlohmann::json::parse(w.get(w.data() / "runtime.json"), nullptr, false);
  return port.is_object() ? port["port"].get<std::uint16_t>() : 0;
}

TEST(TrayProgram, AHealthyServiceASecondCopyAndTheCloseFlow) {
  TrayWorld w;
  w.install_real_service("auto");
  TrayRun first;
  auto added = json_of(w.wait_for_line("\"event\":\"add\""));
  ASSERT_TRUE(added.is_object()) << w.get(w.transcript()) << w.get(w.scm() / "service.log");
  EXPECT_EQ(added["tooltip"], "Vorn Access · 運作正常 · 0 台在線");
  EXPECT_EQ(added["image"], (nlohmann::json{{"kind", 0}, {"size", 16}}));
  EXPECT_EQ(labels(added["menu"]),
            "[運作正常 · 0 台在線-]|[開啟管理網站][複製分享網址（尚未開啟遠端網址）-][待處理事項（0）][門禁設備][系統設定]"
            "[備份與還原（匯出／匯入）]|[版本 0.2.157-]|[重新啟動][結束（關閉 Vorn Access）]");
  EXPECT_EQ(added["menu"][0]["image"], (nlohmann::json{{"kind", 0}, {"size", 20}}));
  // The tray set demand start before it started the service, and wrote its autostart value.
  EXPECT_EQ(w.get(w.scm() / "start-type"), "demand\n");
  EXPECT_EQ(platform::read_registry_value("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                          "Vorn-Access-Tray"),
            platform::RegistryValue(fmt::format("\"{}/vorn-access-tray.exe\"", vorn::test::bin_dir())));
  const std::uint16_t port = service_port(w);
  ASSERT_NE(port, 0);
  const std::string home = "http://127.0.0.1:" + std::to_string(port) + "/";

  // A disabled item cannot be chosen; a left click with no to-dos opens the home page, then settings.
  w.send("menu share\nclick left\n");
  EXPECT_EQ(w.wait_for_opened(1), home + "\n");
  w.send("menu settings\n");
  ASSERT_TRUE(w.wait_for_line("#system/settings"));
  EXPECT_TRUE(w.wait_for_line("\"event\":\"menu-refused\",\"id\":\"share\""));
  w.send("menu share\n");

  // A second copy asks the first to show itself, opens the page it was given and ends.
  auto second = vorn::test::run_program(vorn::test::bin_dir() + "/vorn-access-tray.exe", {"--open", "#overview/todo"});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_TRUE(w.wait_for_line("\"event\":\"remove\""));
  w.wait_for_opened(3);
  // A page that a command line would interpret opens the home page instead.
  auto third = vorn::test::run_program(vorn::test::bin_dir() + "/vorn-access-tray.exe", {"--open", "&calc"});
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(w.wait_for_opened(4),
            home + "\n" + home + "#system/settings\n" + home + "#overview/todo\n" + home + "\n");
  const auto lines = w.transcript_lines();
  std::size_t removes = 0, adds = 0;
  for (const auto& l : lines) {
    removes += l == R"({"event":"remove"})";
    adds += l == R"({"event":"add"})";
  }
  EXPECT_EQ(removes, 2u);
  EXPECT_EQ(adds, 2u);

  // The close flow: confirm, the service backs up and allows it, the tray stops it and ends.
  w.send("menu close\nanswer yes\nanswer ok\n");
  auto out = first.finish();
  EXPECT_EQ(out.exit_code, 0) << out.err;
  auto closed = json_of(w.wait_for_line("\"caption\":\"Vorn Access 已結束\"", 1000));
  ASSERT_TRUE(closed.is_object()) << w.get(w.transcript());
  EXPECT_EQ(closed["style"], 0x40);
  const std::string text = closed["text"];
  const std::string lead = "網站與事件收取已停止，下次開機登入或開啟程式時恢復。\n\n關閉前備份：\n";
  ASSERT_TRUE(text.starts_with(lead)) << text;
  const fs::path backup = text.substr(lead.size());
  EXPECT_TRUE(fs::exists(backup)) << backup;
  EXPECT_EQ(backup.parent_path().filename(), "tray-close");
  EXPECT_TRUE(w.get(w.scm() / "status").ends_with("1 0 0 0\n")) << w.get(w.scm() / "status");
  EXPECT_EQ(json_of(w.wait_for_line("\"event\":\"exit\"", 1000))["code"], 0);
  auto confirm = json_of(w.wait_for_line("\"caption\":\"結束 Vorn Access\"", 1000));
  EXPECT_EQ(confirm["style"], 0x24);
  EXPECT_EQ(confirm["answer"], "yes");
}

TEST(TrayProgram, AHungFirstCopyIsEndedThroughTaskkill) {
  TrayWorld w;
  w.install_real_service("demand");
  TrayRun first;
  ASSERT_TRUE(w.wait_for_line("\"event\":\"add\"")) << w.get(w.scm() / "service.log");
  // The first copy stops answering: it no longer runs its loop.
  int first_pid = 0;
  for (const auto& p : platform::session_processes()) first_pid = p.pid;
  ASSERT_GT(first_pid, 0);
  ASSERT_EQ(::kill(first_pid, SIGSTOP), 0);
  std::filesystem::remove(w.transcript());
  TrayRun second;
  ASSERT_TRUE(w.wait_for_line("\"event\":\"add\"", 30'000)) << w.get(w.transcript());
  auto killed = first.finish();
  EXPECT_EQ(killed.exit_code, -1);  // ended by taskkill.exe /F
  // The second copy is the only one now and keeps running until told.
  EXPECT_FALSE(second.done());
  w.send("quit\n");
  EXPECT_EQ(second.finish().exit_code, 0);
}

TEST(TrayProgram, NoServiceAndNoProgramDataEndsAfterTwoBoxes) {
  TrayWorld w;
  ::unsetenv("ProgramData");
  TrayRun tray;
  EXPECT_EQ(tray.finish().exit_code, 0);
  const auto lines = w.transcript_lines();
  ASSERT_EQ(lines.size(), 3u) << w.get(w.transcript());
  auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["caption"], "Vorn Access 無法啟動");
  EXPECT_EQ(first["text"], "無法變更服務啟動方式（需要系統管理員同意）");
  EXPECT_EQ(first["style"], 0x50030);
  auto second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(second["caption"], "Vorn Access");
  EXPECT_EQ(second["text"], "找不到 Vorn Access 服務，請重新安裝");
  EXPECT_EQ(second["style"], 0x30);
  EXPECT_EQ(lines[2], R"({"code":0,"event":"exit"})");
}

TEST(TrayProgram, RefusedElevationShowsTheClosedService) {
  TrayWorld w;
  w.install_real_service("auto");
  w.put(w.scm() / "config-needs-admin", "");
  w.put(w.scm() / "consent", "refuse");
  w.put(w.data() / "runtime.json", "{\"port\":" + std::to_string(TrayWorld::closed_port()) + "}");
  TrayRun tray;
  auto added = json_of(w.wait_for_line("\"event\":\"add\""));
  ASSERT_TRUE(added.is_object()) << w.get(w.transcript());
  EXPECT_EQ(added["tooltip"], "Vorn Access · 已關閉");
  EXPECT_EQ(added["image"]["kind"], 3);
  auto box = nlohmann::json::parse(w.transcript_lines().front());
  EXPECT_EQ(box["text"], "無法變更服務啟動方式（需要系統管理員同意）");
  EXPECT_EQ(box["style"], 0x50030);
  EXPECT_FALSE(fs::exists(w.scm() / "pid"));  // nothing was started
  // A click asks whether to open it; No leaves it closed.
  w.send("click left\nanswer no\nmenu exit\n");
  EXPECT_EQ(tray.finish().exit_code, 0);
  auto ask = json_of(w.wait_for_line("\"caption\":\"Vorn Access 已關閉\"", 1000));
  EXPECT_EQ(ask["style"], 0x24);
  EXPECT_EQ(ask["answer"], "no");
}

TEST(TrayProgram, AFailedStartShowsStartErrorAndItsReason) {
  TrayWorld w;
  // The database path lies under a plain file, so the real service fails and leaves StartError.
  w.put(w.root() / "plain-file", "x");
  w.install(fmt::format("\"{}/vorn_access\" service \"{}\"", vorn::test::bin_dir(), (w.root() / "plain-file" / "t.db").string()),
            "demand");
  ASSERT_TRUE(platform::write_service_registry_value("Port", std::uint32_t{TrayWorld::closed_port()}));
  TrayRun tray;
  auto added = json_of(w.wait_for_line("\"event\":\"add\""));
  ASSERT_TRUE(added.is_object()) << w.get(w.transcript());
  EXPECT_EQ(added["tooltip"], "Vorn Access · 無法啟動 · 點一下查看原因");
  EXPECT_EQ(added["image"]["kind"], 2);
  auto reason = platform::read_service_registry_value("StartError");
  ASSERT_TRUE(reason && std::holds_alternative<std::string>(*reason));
  const std::string failure = "Vorn Access 服務無法啟動，網站與刷卡事件收取都沒有運作。\n\n原因：" +
                              std::get<std::string>(*reason) + "\n\n排除後可在右下角圖示選「再試一次」。";
  auto first = nlohmann::json::parse(w.transcript_lines().front());
  EXPECT_EQ(first["caption"], "Vorn Access 無法啟動");
  EXPECT_EQ(first["text"], failure);
  w.send("menu why\nmenu exit\n");
  EXPECT_EQ(tray.finish().exit_code, 0);
  auto why = json_of(w.wait_for_line("\"style\":48", 1000));
  EXPECT_EQ(why["caption"], "Vorn Access 無法啟動");
  EXPECT_EQ(why["text"], failure);
}

TEST(TrayProgram, WithoutANotificationAreaItSaysSoAndEnds) {
  TrayWorld w;
  w.install("vorn service x.db", "demand");
  w.put(w.scm() / "config-needs-admin", "");
  ASSERT_TRUE(platform::write_service_registry_value("Port", std::uint32_t{TrayWorld::closed_port()}));
  ::setenv("VORN_TRAY_SHELL", "gtk", 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  TrayRun tray;
  EXPECT_EQ(tray.finish().exit_code, 0);
  std::vector<std::string> captions;
  for (const auto& l : w.transcript_lines()) {
    auto j = nlohmann::json::parse(l);
    if (j["event"] == "box") captions.push_back(j["caption"].get<std::string>() + " " + std::to_string(j["style"].get<int>()));
  }
  // The failed start (sc.exe start fails: the command names no program), the icon's two boxes.
  ASSERT_EQ(captions.size(), 3u) << w.get(w.transcript());
  EXPECT_EQ(captions[1], "Vorn Access 系統列無法顯示 " + std::to_string(0x40030));
  EXPECT_EQ(captions[2], "Vorn Access 48");
}

}  // namespace
}  // namespace vorn::tray
