// The tray's hold on the service through the stand-in Windows programs: the command-line tokeniser and
// runtime.json's port as tables, the port's sources in their order, StartError as Windows hands it over, demand
// start with and without the consent prompt, and the views a poll gives.
#include "tray/service_link.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/session_objects.h"
#include "tray_world.h"

namespace vorn::tray {
namespace {

using test::TrayWorld;

TEST(ServiceLink, TheCommandLineTokeniser) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {R"("C:\Program Files\Vorn Access\vorn-access.exe" service "D:\my data\vorn.db")",
       {R"(C:\Program Files\Vorn Access\vorn-access.exe)", "service", R"(D:\my data\vorn.db)"}},
      {"  a\t b\u3000c  ", {"a", "b", "c"}},  // an ideographic space is white space too
      {R"(a "" b)", {"a", "b"}},             // empty words are dropped
      {R"(x"y z"w)", {"xy zw"}},
      {"\"open", {"open"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_service_command_line(c.line), c.words) << c.line;
}

TEST(ServiceLink, TheRuntimeFileOfACommandLine) {
  EXPECT_EQ(runtime_json_of_command_line("\"/opt/v a/vorn\" service \"/srv/my data/v.db\" 127.0.0.1:0\r\n"),
            std::optional<std::filesystem::path>("/srv/my data/runtime.json"));
  EXPECT_EQ(runtime_json_of_command_line("vorn service v.db"), std::optional<std::filesystem::path>("runtime.json"));
  EXPECT_FALSE(runtime_json_of_command_line("vorn Service /srv/v.db"));
  EXPECT_FALSE(runtime_json_of_command_line("vorn service"));
  EXPECT_FALSE(runtime_json_of_command_line("vorn service /"));
  EXPECT_FALSE(runtime_json_of_command_line(""));

  struct Case {
    std::string json;
    std::optional<std::uint16_t> port;
  };
  const Case ports[] = {{R"({"port":7011})", 7011}, {R"({"port":0})", 0},      {R"({"port":65535})", 65535},
                        {R"({"port":65536})", {}},  {R"({"port":-1})", {}},    {R"({"port":"7011"})", {}},
                        {R"({"port":70.5})", {}},   {R"({"address":"x"})", {}}, {"not json", {}},
                        {"\xff", {}}};
  for (const Case& c : ports) EXPECT_EQ(runtime_json_port(c.json), c.port) << c.json;
}

TEST(ServiceLink, ThePortComesFromTheFirstSourceThatHasOne) {
  TrayWorld w;
  const std::string program_data_runtime = (w.root() / "ProgramData" / "Vorn Access" / "runtime.json").string();
  // Nothing anywhere: 7010.
  EXPECT_EQ(find_service_port()->port, 7010);
  // The registry value, when it is a port.
  ASSERT_TRUE(platform::write_service_registry_value("Port", std::uint32_t{7022}));
  EXPECT_EQ(find_service_port()->port, 7022);
  ASSERT_TRUE(platform::write_service_registry_value("Port", std::uint32_t{0}));
  EXPECT_EQ(find_service_port()->port, 7010);
  ASSERT_TRUE(platform::write_service_registry_value("Port", std::uint32_t{7022}));
  // ProgramData's runtime.json before the registry, when no command line names a database.
  w.put(program_data_runtime, R"({"port":7033})");
  EXPECT_EQ(find_service_port()->port, 7033);
  w.install("vorn Service \"" + w.database().string() + "\"");
  EXPECT_EQ(find_service_port()->port, 7033);
  // The database's folder, with blanks in both paths; port 0 is a port there.
  w.install("\"/opt/vorn access/vorn_access\" service \"" + w.database().string() + "\" 127.0.0.1:0");
  w.put(w.data() / "runtime.json", R"({"address":"127.0.0.1:0","port":0})");
  EXPECT_EQ(find_service_port()->port, 0);
  EXPECT_EQ(find_service_port()->host, "127.0.0.1");
  // A runtime.json there without a port goes to the registry, never to ProgramData.
  w.put(w.data() / "runtime.json", R"({"address":"127.0.0.1:0"})");
  EXPECT_EQ(find_service_port()->port, 7022);
  // No command line and no ProgramData: the service is not there.
  std::filesystem::remove(w.scm() / "command");
  ::unsetenv("ProgramData");
  auto none = find_service_port();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "找不到 Vorn Access 服務，請重新安裝");
}

TEST(ServiceLink, StartErrorAsWindowsHandsItOver) {
  TrayWorld w;
  EXPECT_FALSE(read_start_error());
  ASSERT_TRUE(platform::write_start_error("資料庫無法開啟  "));
  EXPECT_EQ(read_start_error(), std::optional<std::string>("資料庫無法開啟  "));
  ASSERT_TRUE(platform::write_start_error(" \t\u3000"));
  EXPECT_FALSE(read_start_error());
  ASSERT_TRUE(platform::write_start_error(std::string(2047, 'x')));
  EXPECT_TRUE(read_start_error());
  ASSERT_TRUE(platform::write_start_error(std::string(2048, 'x')));  // past the 4096-byte buffer
  EXPECT_FALSE(read_start_error());
  EXPECT_EQ(start_failure_text("壞了"),
            "Vorn Access 服務無法啟動，網站與刷卡事件收取都沒有運作。\n\n原因：壞了\n\n排除後可在右下角圖示選「再試一次」。");
}

TEST(ServiceLink, DemandStartIsSetThroughTheConsentPromptOnlyWhenNeeded) {
  TrayWorld w;
  w.install("vorn service x.db", "demand");
  w.put(w.scm() / "config-needs-admin", "");
  w.put(w.scm() / "consent", "refuse");
  // Already demand start: no config, no prompt.
  EXPECT_TRUE(ensure_demand_start());
  // Auto start, config needs an administrator and the user says no.
  w.put(w.scm() / "start-type", "auto\n");
  auto refused = ensure_demand_start();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "無法變更服務啟動方式（需要系統管理員同意）");
  EXPECT_EQ(w.get(w.scm() / "start-type"), "auto\n");
  // The user agrees: the elevated sc.exe sets it.
  std::filesystem::remove(w.scm() / "consent");
  EXPECT_TRUE(ensure_demand_start());
  EXPECT_EQ(w.get(w.scm() / "start-type"), "demand\n");
  // Without the need for an administrator, a plain config does it.
  std::filesystem::remove(w.scm() / "config-needs-admin");
  w.put(w.scm() / "start-type", "auto\n");
  w.put(w.scm() / "consent", "refuse");
  EXPECT_TRUE(ensure_demand_start());
  EXPECT_EQ(w.get(w.scm() / "start-type"), "demand\n");
}

TEST(ServiceLink, PollsAndStopsOfAServiceThatDoesNotRun) {
  TrayWorld w;
  const TrayAddress nowhere{"127.0.0.1", TrayWorld::closed_port()};
  // Not installed: sc.exe fails, which is no reply.
  EXPECT_EQ(poll_service_status(nowhere).state, ViewState::no_reply);
  w.install("vorn service x.db", "demand");
  EXPECT_EQ(poll_service_status(nowhere).state, ViewState::closed);
  EXPECT_TRUE(stop_service());  // stopped already: only demand start is made sure of
  ASSERT_TRUE(platform::write_start_error("連接埠被占用 "));
  ServiceView failed = poll_service_status(nowhere);
  EXPECT_EQ(failed.state, ViewState::start_failed);
  EXPECT_EQ(failed.text, "連接埠被占用 ");
  // "Running" (a live pid that reported running) but its port does not answer.
  w.put(w.scm() / "status", "4 5 0 0\n");
  w.put(w.scm() / "pid", std::to_string(::getpid()) + " " + platform::process_start_time(::getpid()) + "\n");
  EXPECT_TRUE(service_is_running());
  EXPECT_EQ(poll_service_status(nowhere).state, ViewState::no_reply);
  std::filesystem::remove(w.scm() / "pid");  // the process is gone: the manager counts it stopped
  EXPECT_TRUE(service_is_stopped());
  // Restarting one that is stopped fails at sc.exe stop.
  EXPECT_FALSE(run_sc({"stop", kServiceName}));
  // No sc.exe at all is no reply as well.
  w.put(w.root() / "no-tools" / "readme", "");
  ::setenv("VORN_WINDOWS_TOOLS", (w.root() / "no-tools").c_str(), 1);
  EXPECT_EQ(poll_service_status(nowhere).state, ViewState::no_reply);
}

TEST(ServiceLink, AStartThatStopsAgainIsWaitedForTwoSecondsAndCarriesStartError) {
  TrayWorld w;
  platform::ManualClock clock;
  platform::set_clock(&clock);
  // A "service" that leaves its reason and ends at once.
  w.put(w.root() / "fail.sh", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(w.root() / "fail.sh", std::filesystem::perms::owner_all);
  w.install(fmt::format("\"{}\" service \"{}\"", (w.root() / "fail.sh").string(), w.database().string()), "demand");
  ASSERT_TRUE(platform::write_start_error("資料庫正被另一個伺服器使用"));
  w.put(w.data() / "runtime.json", "{\"port\":" + std::to_string(TrayWorld::closed_port()) + "}");
  const std::int64_t before = clock.steady_ms();
  auto started = start_service();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, start_failure_text("資料庫正被另一個伺服器使用"));
  EXPECT_GT(clock.steady_ms() - before, 2000);
  EXPECT_LT(clock.steady_ms() - before, 3000);
  // Without a reason, the time-out's text.
  ASSERT_TRUE(platform::write_start_error(""));
  auto again = start_service();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, start_failure_text("服務啟動後 30 秒內沒有回應"));
  // A disabled service cannot be started by sc.exe (demand start is set first, so make config fail).
  w.put(w.scm() / "start-type", "disabled\n");
  w.put(w.scm() / "config-needs-admin", "");
  w.put(w.scm() / "consent", "refuse");
  EXPECT_EQ(start_service().error().message, "無法變更服務啟動方式（需要系統管理員同意）");
  platform::set_clock(nullptr);
}

}  // namespace
}  // namespace vorn::tray
