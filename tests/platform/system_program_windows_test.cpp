// The real system programs on Windows: found in the system folder only, their output read in the code page they
// write, and each run for real where Wine has it. Where Wine's program is a stub or missing, the call is still the
// real one and the test stops there under Wine alone, naming the gap.
#include "platform/system_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/firewall.h"
#include "platform/folder_acl.h"
#include "platform/ping_program.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Outputs of Traditional Chinese Windows as they arrive, in code page 950, and what they read as.
TEST(ProgramOutputText, ChineseWindowsOutputsReadInCodePage950) {
  const struct {
    const char* cp950;
    const char* text;
  } cases[] = {
      {"\xA6\x5E\xC2\xD0\xA6\xDB\x20\x31\x39\x32\x2E\x31\x36\x38\x2E\x31\x2E\x32\x30\x3A\x20\xA6\xEC\xA4\xB8\xB2\xD5\x3D"
       "\x33\x32\x20\xAE\xC9\xB6\xA1\x3D\x33\x6D\x73\x20\x54\x54\x4C\x3D\x36\x34",
       "回覆自 192.168.1.20: 位元組=32 時間=3ms TTL=64"},
      {"\xAD\x6E\xA8\x44\xB5\xA5\xAD\xD4\xB9\x4F\xAE\xC9\xA1\x43", "要求等候逾時。"},
      {"\xB8\xEA\xB0\x54\x3A\x20\xA8\x53\xA6\xB3\xB0\xF5\xA6\xE6\xA4\xA4\xAA\xBA\xA4\x75\xA7\x40\xB2\xC5\xA6\x58\xAB\xFC"
       "\xA9\x77\xAA\xBA\xB7\xC7\xAB\x68\xA1\x43",
       "資訊: 沒有執行中的工作符合指定的準則。"},
      {"\xA4\x77\xB3\x42\xB2\x7A\xAA\xBA\xC0\xC9\xAE\xD7\x3A\x20\x44\x3A\x5C\xB2\xC4\xA4\x47\xA5\xF7\xB3\xC6\xA5\xF7",
       "已處理的檔案: D:\\第二份備份"},
      {"\xA4\x77\xA6\xA8\xA5\x5C\xB3\x42\xB2\x7A\x20\x31\x20\xAD\xD3\xC0\xC9\xAE\xD7\x3B\x20\xB5\x4C\xAA\x6B\xB3\x42\xB2"
       "\x7A\x20\x30\x20\xAD\xD3\xC0\xC9\xAE\xD7",
       "已成功處理 1 個檔案; 無法處理 0 個檔案"},
      {"\xBD\x54\xA9\x77\xA1\x43", "確定。"},
      {"Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n", "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(code_page_text(c.cp950, 950), c.text) << c.text;
  // The tasklist reading sees no image in the Chinese empty list once it is decoded.
  EXPECT_FALSE(tasklist_lists_image(code_page_text(cases[2].cp950, 950), "vorivurer.exe"));
}

TEST(ProgramOutputText, UnicodeOutputIsReadByItsByteOrderMark) {
  const std::string utf16("\xFF\xFE\x80\x95\x81\x79\x20\x00\x4F\x00\x4B\x00", 12);  // BOM, 門禁 OK
  EXPECT_EQ(program_output_text(utf16), "門禁 OK");
  EXPECT_EQ(program_output_text("plain ASCII\r\n"), "plain ASCII\r\n");
}

TEST(SystemProgramPath, OnlyTheSystemFolderIsLookedIn) {
  auto ping = system_program_path("PING.EXE");
  ASSERT_TRUE(ping) << ping.error().message;
  EXPECT_TRUE(lower(*ping).ends_with("\\system32\\ping.exe")) << *ping;
  auto tasklist = system_program_path("tasklist");  // ".exe" added
  ASSERT_TRUE(tasklist) << tasklist.error().message;
  EXPECT_TRUE(lower(*tasklist).ends_with("\\system32\\tasklist.exe")) << *tasklist;
  auto powershell = system_program_path("powershell.exe");
  ASSERT_TRUE(powershell) << powershell.error().message;
  EXPECT_TRUE(lower(*powershell).ends_with("\\system32\\windowspowershell\\v1.0\\powershell.exe")) << *powershell;

  // A program of the same name planted in PATH, the current folder or a stand-in folder is never taken.
  test::TempDir dir;
  const auto self = own_program_path().value();
  for (const char* name : {"vorn-planted.exe", "netsh.exe"}) {
    std::filesystem::copy_file(self, dir.path() / utf8_path(name));
  }
  const auto old_path = get_environment_variable("PATH").value_or("");
  set_environment_variable("PATH", path_utf8(dir.path()) + ";" + old_path);
  EXPECT_TRUE(find_program("vorn-planted"));  // an ordinary lookup would find it
  EXPECT_FALSE(system_program_path("vorn-planted"));
  EXPECT_FALSE(system_program_path("vorn-planted", dir.path()));
  auto netsh = system_program_path("netsh", dir.path());
  set_environment_variable("PATH", old_path);
  ASSERT_TRUE(netsh) << netsh.error().message;
  EXPECT_TRUE(lower(*netsh).ends_with("\\system32\\netsh.exe")) << *netsh;
}

TEST(RealSystemPrograms, PingAnswersOnLoopback) {
  auto out = run_ping_program({"-n", "1", "-w", "1000", "127.0.0.1"});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NE(lower(*out).find("ttl="), std::string::npos) << *out;
  // An address that the program would read as an option never reaches it.
  EXPECT_FALSE(run_ping_program({"-n", "1", "-w", "1000", "-t"}));
}

TEST(RealSystemPrograms, TasklistListsThisProgram) {
  auto run = run_system_program("tasklist", {"/FI", "IMAGENAME eq tests_platform.exe", "/FO", "CSV", "/NH"}, 60'000);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0);
  if (running_under_wine()) GTEST_SKIP() << "Wine's tasklist is a stub that lists no process and takes no /FI";
  EXPECT_TRUE(tasklist_lists_image(run->out, "tests_platform.exe")) << run->out;
  auto none = run_system_program("tasklist", {"/FI", "IMAGENAME eq VorIvurer.exe", "/FO", "CSV", "/NH"}, 60'000);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(tasklist_lists_image(none->out, "vorivurer.exe")) << none->out;
}

TEST(RealSystemPrograms, IcaclsKeepsTheFolderToSystemAndAdministrators) {
  test::TempDir dir;
  const std::filesystem::path folder = dir.path() / u8"第二份 備份";
  std::filesystem::create_directories(folder);
  const std::string path = path_utf8(folder);
  auto code = run_icacls(
      {path, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F", "/T", "/C"});
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 0);
  // A folder that icacls would read as an option or a pattern is refused before it starts.
  for (const std::string& bad : {path + "\\*", std::string("/T"), path + "\" /grant *S-1-1-0:F \""}) {
    auto refused = run_icacls({bad, "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F"});
    EXPECT_FALSE(refused) << bad;
  }
  if (running_under_wine()) GTEST_SKIP() << "Wine's icacls is a dummy that changes no access list";
  auto shown = run_system_program("icacls", {path}, 60'000);
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_NE(shown->out.find("SYSTEM:(OI)(CI)(F)"), std::string::npos) << shown->out;
  EXPECT_NE(shown->out.find("Administrators:(OI)(CI)(F)"), std::string::npos) << shown->out;
  EXPECT_EQ(shown->out.find("Users"), std::string::npos) << shown->out;
  // The owner may still give the folder back its inherited rights, so the temporary folder can go.
  (void)run_system_program("icacls", {path, "/reset"}, 60'000);
}

TEST(RealSystemPrograms, NetshAnswersAFirewallQuery) {
  // Asking for a rule that does not exist needs no administrator and changes nothing.
  auto run = run_system_program(
      "netsh", {"advfirewall", "firewall", "show", "rule", "name=Vorn Access 測試 不存在的規則"}, 60'000);
  ASSERT_TRUE(run) << run.error().message;
  if (running_under_wine()) GTEST_SKIP() << "Wine's netsh is a stub without the advfirewall context";
  EXPECT_EQ(run->exit_code, 1) << run->out;
  run_netsh({"advfirewall", "firewall", "delete", "rule", "name=Vorn Access 測試 不存在的規則"});  // ignored failure
}

TEST(RealSystemPrograms, RegStoresTheQuotedPathAsTheTrayWritesIt) {
  const std::string key = "HKCU\\Software\\Vorn Access Test\\system programs";
  const std::string value = "\"C:\\Program Files\\Vorn Access\\vorn-access-tray.exe\"";
  auto added = run_system_program("reg.exe", {"add", key, "/v", "Vorn-Access-Tray", "/t", "REG_SZ", "/d", value, "/f"},
                                  60'000);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(added->exit_code, 0) << added->out << added->err;
  auto queried = run_system_program("reg.exe", {"query", key, "/v", "Vorn-Access-Tray"}, 60'000);
  ASSERT_TRUE(queried) << queried.error().message;
  EXPECT_NE(queried->out.find(value), std::string::npos) << queried->out;
  (void)run_system_program("reg.exe", {"delete", "HKCU\\Software\\Vorn Access Test", "/f"}, 60'000);
}

TEST(RealSystemPrograms, CmdRunsItsCommand) {
  auto run = run_system_program("cmd.exe", {"/C", "echo", "plain"}, 60'000);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, "plain\r\n");
}

TEST(RealSystemPrograms, TaskkillEndsAProcess) {
  const auto self = own_program_path().value();
  auto pid = start_child_process(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=WindowsChild.DISABLED_Runs"},
                                 {{"VORN_TEST_CHILD_MODE", "sleep"}});
  ASSERT_TRUE(pid) << pid.error().message;
  auto killed = run_system_program("taskkill", {"/F", "/PID", std::to_string(*pid)}, 60'000);
  ASSERT_TRUE(killed) << killed.error().message;
  EXPECT_EQ(killed->exit_code, 0) << killed->out << killed->err;
  bool ended = false;
  for (int i = 0; i < 600 && !ended; ++i) {
    ended = child_has_ended(*pid).value_or(true);
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(ended);
  stop_child_process(*pid);
  // The tray's own call picks its processes by filters.
  auto filtered = run_system_program(
      "taskkill", {"/F", "/FI", "IMAGENAME eq vorn-access-tray.exe", "/FI", "PID ne 1", "/FI", "USERNAME eq nobody"},
      60'000);
  ASSERT_TRUE(filtered) << filtered.error().message;
  if (running_under_wine()) GTEST_SKIP() << "Wine's taskkill has no /FI filters";
  EXPECT_EQ(filtered->exit_code, 0) << filtered->out << filtered->err;
}

TEST(RealSystemPrograms, ClipTakesTheAddress) {
  auto path = system_program_path("clip.exe");
  if (!path && running_under_wine()) GTEST_SKIP() << "Wine has no clip.exe";
  ASSERT_TRUE(path) << path.error().message;
  auto run = run_system_program("clip.exe", {}, 60'000, std::string("https://10.0.0.5:7443/"));
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_FALSE(run->input_failed);
  EXPECT_EQ(run->exit_code, 0);
}

TEST(RealSystemPrograms, PowerShellRunsAScript) {
  auto run = run_system_program("powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", "Write-Output ok"},
                                120'000);
  ASSERT_TRUE(run) << run.error().message;
  if (running_under_wine()) GTEST_SKIP() << "Wine's powershell.exe is a stub that runs no script";
  EXPECT_EQ(run->out, "ok\r\n");
}

TEST(RealSystemPrograms, ScAnswersForAMissingService) {
  auto run = run_system_program("sc.exe", {"query", "VornAccessNoSuchService"}, 60'000);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_NE(run->exit_code, 0) << run->out;
  if (running_under_wine()) GTEST_SKIP() << "Wine's sc.exe ends with 1, not the service manager's error number";
  EXPECT_EQ(run->exit_code, 1060) << run->out;  // ERROR_SERVICE_DOES_NOT_EXIST
}

}  // namespace
}  // namespace vorn::platform
