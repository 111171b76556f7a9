// The tray's loop in this process with a pinned clock, against a loopback status server of the test's own: an
// unchanged service costs polls but no redraw, a change redraws once, and the close flow asks the close route
// while refused, with its own menu and no click action, until it is cancelled.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/clock.h"
#include "platform/session_objects.h"
#include "support/http_fixture.h"
#include "support/run_program.h"
#include "tray/headless_shell.h"
#include "tray/tray_app.h"
#include "tray_world.h"

namespace vorn::tray {
namespace {

using test::TrayWorld;

class TrayLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service "runs": a live pid (this one) that reported running, on demand start.
    world_.install("\"/opt/vorn/vorn_access\" service \"" + world_.database().string() + "\"", "demand");
    world_.put(world_.scm() / "status", "4 5 0 0\n");
    world_.put(world_.scm() / "pid",
               std::to_string(::getpid()) + " " + platform::process_start_time(::getpid()) + "\n");
    world_.put(world_.data() / "runtime.json", "{\"port\":" + std::to_string(server_.port()) + "}");
    platform::set_clock(&clock_);
  }
  void TearDown() override {
    if (loop_.joinable()) loop_.join();
    platform::set_clock(nullptr);
    std::filesystem::remove(world_.scm() / "pid");  // it names this process: the world must not end it
  }
  void start() {
    loop_ = std::thread([this] {
      HeadlessShell shell;
      result_ = run_tray({"vorn_access_tray"}, shell);
    });
  }
  std::size_t count(const std::string& target) const {
    std::size_t n = 0;
    for (const auto& t : server_.targets()) n += t == target;
    return n;
  }
  void wait_until(const std::function<bool()>& done) const {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(done());
  }
  std::size_t lines_with(const std::string& needle) const {
    std::size_t n = 0;
    for (const auto& l : world_.transcript_lines()) n += l.find(needle) != std::string::npos;
    return n;
  }

  TrayWorld world_;
  platform::ManualClock clock_;
  std::atomic<int> todos_{0};
  std::atomic<bool> can_restart_{true};
  std::atomic<bool> share_url_{false};
  vorn::test::HttpFixture server_{[this](const std::string& target) {
    if (target == "/api/tray/prepare-close") {
      return vorn::test::json_body(R"({"can_close":false,"ok":true,"reason":"正在寫入卡機"})");
    }
    if (target == "/api/tray/restart-preflight") {
      return vorn::test::json_body(can_restart_ ? R"({"can_restart":true,"ok":true})"
                                                : R"({"can_restart":false,"ok":true,"reason":"正在寫入卡機"})");
    }
    const std::string share = share_url_ ? R"({"url":"https://10.0.0.5:7443/","reason":""})"
                                         : R"({"url":"","reason":"還沒有可分享的網址"})";
    return vorn::test::json_body(R"({"version":"0.2.157","counts":{"online":2,"offline":0,"todos":)" +
                                 std::to_string(todos_.load()) + R"(,"paused":0,"held":0},"update":"",
                                 "share":)" + share + "}");
  }};
  std::vector<nlohmann::json> boxes() const {
    std::vector<nlohmann::json> found;
    for (const auto& l : world_.transcript_lines()) {
      auto j = nlohmann::json::parse(l);
      if (j["event"] == "box") found.push_back(j);
    }
    return found;
  }
  std::thread loop_;
  Result<void> result_;
};

TEST_F(TrayLoop, AnUnchangedServiceIsPolledButNotRedrawn) {
  start();
  wait_until([&] { return count("/api/tray/status") >= 30; });
  EXPECT_EQ(lines_with("\"event\":\"add\""), 1u);
  EXPECT_EQ(lines_with("\"event\":\"menu\""), 0u);
  EXPECT_EQ(lines_with("\"event\":\"tooltip\""), 0u);
  EXPECT_EQ(lines_with("\"event\":\"image\""), 0u);
  // One change: one redraw, in image, tooltip, menu order.
  todos_ = 3;
  const std::size_t seen = count("/api/tray/status");
  wait_until([&] { return count("/api/tray/status") >= seen + 10; });
  world_.send("quit\n");
  loop_.join();
  EXPECT_TRUE(result_);
  auto lines = world_.transcript_lines();
  ASSERT_EQ(lines.size(), 5u) << world_.get(world_.transcript());
  EXPECT_EQ(lines[1], R"({"event":"image","image":{"kind":1,"size":16}})");
  EXPECT_EQ(lines[2], R"({"event":"tooltip","text":"Vorn Access · 需要注意 · 2 台在線、待辦 3"})");
  EXPECT_NE(lines[3].find("待處理事項（3）"), std::string::npos);
  EXPECT_EQ(lines[4], R"({"event":"remove"})");
  // Polls came every 5 s of the pinned clock: about 50 loop turns of 100 ms each.
  EXPECT_GE(count("/api/tray/status"), seen + 10);
}

TEST_F(TrayLoop, ClosingAsksWhileRefusedUntilCancelled) {
  start();
  ASSERT_NO_FATAL_FAILURE(wait_until([&] { return lines_with("\"event\":\"add\"") == 1; }));
  const std::size_t polls = count("/api/tray/status");
  world_.send("menu close\nanswer yes\n");
  wait_until([&] { return count("/api/tray/prepare-close") >= 3; });
  // No status poll ran between the confirmation and the first close request.
  const auto targets = server_.targets();
  std::size_t first_close = 0;
  while (targets[first_close] != "/api/tray/prepare-close") ++first_close;
  EXPECT_LE(first_close, polls + 1);
  for (std::size_t i = first_close; i < targets.size(); ++i) EXPECT_EQ(targets[i], "/api/tray/prepare-close");
  auto tooltip = world_.wait_for_line("\"event\":\"tooltip\"", 5000);
  ASSERT_TRUE(tooltip);
  EXPECT_EQ(*tooltip, R"({"event":"tooltip","text":"Vorn Access · 正在關閉 · 等待正在寫入卡機"})");
  auto menu = nlohmann::json::parse(*world_.wait_for_line("\"event\":\"menu\"", 5000))["menu"];
  ASSERT_EQ(menu.size(), 6u);
  EXPECT_EQ(menu[2]["id"], "cancel-close");
  EXPECT_EQ(menu[4]["id"], "version");
  // A click does nothing while closing; cancelling polls the status again and redraws.
  world_.send("click left\nmenu cancel-close\n");
  wait_until([&] { return lines_with("\"event\":\"menu\"") >= 2; });
  world_.send("quit\n");
  loop_.join();
  EXPECT_EQ(lines_with("\"event\":\"open\""), 0u);
  EXPECT_NE(world_.transcript_lines().back().find("remove"), std::string::npos);
}

TEST_F(TrayLoop, AClosingServiceThatStopsAnsweringEndsTheTraySilentlyOnceItIsStopped) {
  start();
  ASSERT_NO_FATAL_FAILURE(wait_until([&] { return lines_with("\"event\":\"add\"") == 1; }));
  // The service's port stops answering while it still runs: the tray waits for its answer.
  world_.put(world_.data() / "runtime.json", "{\"port\":" + std::to_string(TrayWorld::closed_port()) + "}");
  world_.send("menu close\nanswer yes\n");
  ASSERT_TRUE(world_.wait_for_line("正在關閉 · 等待服務回應", 10'000)) << world_.get(world_.transcript());
  // Once the manager reports it stopped, the tray ends without a box.
  world_.put(world_.scm() / "status", "1 0 0 0\n");
  loop_.join();
  EXPECT_TRUE(result_);
  EXPECT_EQ(boxes().size(), 1u);  // only the confirmation
  EXPECT_EQ(world_.transcript_lines().back(), R"({"event":"remove"})");
}

TEST_F(TrayLoop, ShareCopiesTheAddressOrSaysWhyNot) {
  start();
  ASSERT_NO_FATAL_FAILURE(wait_until([&] { return lines_with("\"event\":\"add\"") == 1; }));
  // With an address the share item is enabled; choosing it copies through clip.exe.
  share_url_ = true;
  wait_until([&] { return lines_with("{\"enabled\":true,\"id\":\"share\"") >= 1; });
  world_.send("menu share\n");
  wait_until([&] { return boxes().size() >= 1; });
  EXPECT_EQ(boxes()[0]["caption"], "已複製分享網址");
  EXPECT_EQ(boxes()[0]["text"], "https://10.0.0.5:7443/\n\n貼給對方就能開啟，對方用自己的帳號登入。");
  EXPECT_EQ(boxes()[0]["style"], 0x40);
  EXPECT_EQ(world_.get(world_.windows_root() / "clipboard.txt"), "https://10.0.0.5:7443/");
  // Without clip.exe the address is shown to copy by hand.
  std::filesystem::create_directories(world_.root() / "tools-without-clip");
  for (const char* name : {"sc.exe", "powershell.exe"}) {
    std::filesystem::create_symlink(vorn::test::bin_dir() + "/vorn_windows_standin",
                                    world_.root() / "tools-without-clip" / name);
  }
  ::setenv("VORN_WINDOWS_TOOLS", (world_.root() / "tools-without-clip").c_str(), 1);
  world_.send("menu share\n");
  wait_until([&] { return boxes().size() >= 2; });
  EXPECT_EQ(boxes()[1]["caption"], "無法放進剪貼簿");
  EXPECT_EQ(boxes()[1]["text"], "請手動複製：\nhttps://10.0.0.5:7443/");
  EXPECT_EQ(boxes()[1]["style"], 0x30);
  world_.send("quit\n");
}

TEST_F(TrayLoop, RestartAsksTheServiceFirstAndReportsAFailedStop) {
  start();
  ASSERT_NO_FATAL_FAILURE(wait_until([&] { return lines_with("\"event\":\"add\"") == 1; }));
  // The service says work is running: nothing else happens.
  can_restart_ = false;
  world_.send("menu restart\n");
  wait_until([&] { return boxes().size() >= 1; });
  EXPECT_EQ(boxes()[0]["caption"], "暫時不能重新啟動");
  EXPECT_EQ(boxes()[0]["text"], "正在寫入卡機，請稍後再試。");
  EXPECT_EQ(boxes()[0]["style"], 0x40);
  // Allowed, but the user says no at the question.
  can_restart_ = true;
  world_.send("menu restart\n");
  wait_until([&] { return boxes().size() >= 2; });
  EXPECT_EQ(boxes()[1]["caption"], "重新啟動 Vorn Access");
  EXPECT_EQ(boxes()[1]["style"], 0x24);
  EXPECT_EQ(boxes()[1]["answer"], "no");
  // The manager has it stopped meanwhile: sc.exe stop fails, nothing is started.
  world_.put(world_.scm() / "status", "1 0 0 0\n");
  world_.send("menu restart\nanswer yes\n");
  wait_until([&] { return boxes().size() >= 3; });
  EXPECT_EQ(boxes()[2]["caption"], "重新啟動 Vorn Access");
  wait_until([&] { return boxes().size() >= 4; });
  EXPECT_EQ(boxes()[3]["caption"], "重新啟動失敗");
  EXPECT_EQ(boxes()[3]["text"], "請到 Windows「服務」檢查 Vorn Access 門禁服務。");
  EXPECT_EQ(world_.get(world_.scm() / "status"), "1 0 0 0\n");
  world_.send("quit\n");
}

}  // namespace
}  // namespace vorn::tray
