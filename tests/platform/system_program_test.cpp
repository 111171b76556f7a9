// The system programs as the service and the tray call them: which outside arguments are refused, the Windows
// command lines their calls become, and the reading of tasklist's output in English and Chinese Windows.
#include "platform/system_program.h"

#include <gtest/gtest.h>

#include "platform/cmdline.h"

namespace vorn::platform {
namespace {

TEST(ArgumentRefusal, TakesWhatReachesTheProgramAsItIsAndRefusesTheRest) {
  const struct {
    const char* arg;
    ArgumentUse use;
    bool refused;
  } cases[] = {
      {"192.168.1.20", ArgumentUse::word, false},
      {"fe80::1", ArgumentUse::word, false},
      {"name=Vorn Access 內網 HTTPS", ArgumentUse::word, false},  // blanks are quoted, not refused
      {"USERNAME eq 王小明", ArgumentUse::word, false},
      {"", ArgumentUse::word, true},
      {"-t", ArgumentUse::word, true},  // an option, not an address
      {"/grant", ArgumentUse::word, true},
      {"a\"b", ArgumentUse::word, true},
      {"line\r\nnext", ArgumentUse::word, true},
      {"tab\there", ArgumentUse::word, true},
      {"\xFF\xFE", ArgumentUse::word, true},
      {"D:\\第二份備份", ArgumentUse::path, false},
      {"D:\\Backup Two\\", ArgumentUse::path, false},
      {"\\\\nas\\share\\backup", ArgumentUse::path, false},
      {"D:\\backup\\*", ArgumentUse::path, true},  // icacls would apply it to every match
      {"D:\\backup\\a?", ArgumentUse::path, true},
      {"D:\\a\" /grant Everyone:F \"", ArgumentUse::path, true},
      {"/T", ArgumentUse::path, true},
      {"http://127.0.0.1:7010/devices?tab=doors#top", ArgumentUse::cmd, false},
      {"https://10.0.0.5:7443/", ArgumentUse::cmd, false},
      {"http://127.0.0.1:7010/?a=1&calc", ArgumentUse::cmd, true},
      {"http://x/|del", ArgumentUse::cmd, true},
      {"http://x/%PATH%", ArgumentUse::cmd, true},
      {"http://x/^", ArgumentUse::cmd, true},
      {"http://x/>out", ArgumentUse::cmd, true},
      {"http://x/(a)", ArgumentUse::cmd, true},
      {"http://x/ y", ArgumentUse::cmd, true},
      {"http://x/!v!", ArgumentUse::cmd, true},
  };
  for (const auto& c : cases) {
    auto refused = argument_refusal(c.arg, c.use);
    EXPECT_EQ(refused.has_value(), c.refused) << c.arg;
    if (refused) {
      EXPECT_TRUE(is_valid_utf8(*refused)) << c.arg;
    }
  }
  EXPECT_EQ(argument_refusal("D:\\backup\\*", ArgumentUse::path), "路徑不可含有萬用字元：D:\\backup\\*");
  EXPECT_EQ(argument_refusal("-t", ArgumentUse::word), "參數不可以「-」或「/」開頭：-t");
}

// Each call as the system makes it, from the system folder: the command line it becomes, and the words the
// program's own splitting gives back.
TEST(SystemProgramCommandLine, EveryCallReachesTheProgramWordForWord) {
  const struct {
    std::vector<std::string> words;
    std::u16string line;
  } cases[] = {
      {{"C:\\Windows\\system32\\PING.EXE", "-n", "1", "-w", "1000", "192.168.1.20"},
       u"\"C:\\Windows\\system32\\PING.EXE\" -n 1 -w 1000 192.168.1.20"},
      {{"C:\\Windows\\system32\\tasklist.exe", "/FI", "IMAGENAME eq VorIvurer.exe", "/FO", "CSV", "/NH"},
       u"\"C:\\Windows\\system32\\tasklist.exe\" /FI \"IMAGENAME eq VorIvurer.exe\" /FO CSV /NH"},
      // A folder ending in a backslash keeps it: doubled before the closing quote.
      {{"C:\\Windows\\system32\\icacls.exe", "D:\\第二份 備份\\", "/inheritance:r", "/grant:r", "*S-1-5-18:(OI)(CI)F",
        "*S-1-5-32-544:(OI)(CI)F", "/T", "/C"},
       u"\"C:\\Windows\\system32\\icacls.exe\" \"D:\\第二份 備份\\\\\" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F "
       u"*S-1-5-32-544:(OI)(CI)F /T /C"},
      {{"C:\\Windows\\system32\\netsh.exe", "advfirewall", "firewall", "add", "rule", "name=Vorn Access 內網 HTTPS",
        "dir=in", "action=allow", "protocol=TCP", "localport=7443", "profile=private,domain"},
       u"\"C:\\Windows\\system32\\netsh.exe\" advfirewall firewall add rule \"name=Vorn Access 內網 HTTPS\" dir=in "
       u"action=allow protocol=TCP localport=7443 profile=private,domain"},
      // The stored value holds its own quotes.
      {{"C:\\Windows\\system32\\reg.exe", "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
        "Vorn-Access-Tray", "/t", "REG_SZ", "/d", "\"C:\\Program Files\\Vorn Access\\vorn-access-tray.exe\"", "/f"},
       u"\"C:\\Windows\\system32\\reg.exe\" add HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v "
       u"Vorn-Access-Tray /t REG_SZ /d \"\\\"C:\\Program Files\\Vorn Access\\vorn-access-tray.exe\\\"\" /f"},
      {{"C:\\Windows\\system32\\taskkill.exe", "/F", "/FI", "IMAGENAME eq vorn-access-tray.exe", "/FI", "PID ne 4120",
        "/FI", "USERNAME eq "},
       u"\"C:\\Windows\\system32\\taskkill.exe\" /F /FI \"IMAGENAME eq vorn-access-tray.exe\" /FI \"PID ne 4120\" "
       u"/FI \"USERNAME eq \""},
      {{"C:\\Windows\\system32\\cmd.exe", "/C", "start", "", "http://127.0.0.1:7010/"},
       u"\"C:\\Windows\\system32\\cmd.exe\" /C start \"\" http://127.0.0.1:7010/"},
      {{"C:\\Windows\\system32\\sc.exe", "config", "VornAccess", "start=", "demand"},
       u"\"C:\\Windows\\system32\\sc.exe\" config VornAccess start= demand"},
  };
  for (const auto& c : cases) {
    const std::u16string line = join_windows_command_line(c.words);
    EXPECT_EQ(line, c.line) << c.words[0];
    std::vector<std::u16string> expected;
    for (const std::string& w : c.words) expected.push_back(utf8_to_utf16(w));
    EXPECT_EQ(split_windows_command_line(line), expected) << c.words[0];
  }
}

TEST(TasklistOutput, ListsTheImageInEitherLanguage) {
  const struct {
    const char* output;
    bool listed;
  } cases[] = {
      {"\"VorIvurer.exe\",\"4312\",\"Services\",\"0\",\"18,204 K\"\r\n", true},
      {"\"VORIVURER.EXE\",\"4312\",\"Console\",\"1\",\"18,204 K\"\r\n", true},
      {"\"svchost.exe\",\"812\",\"Services\",\"0\",\"9,120 K\"\r\n\"vorivurer.exe\",\"4312\",\"Services\",\"0\",\"18,204 K\"",
       true},
      {"INFO: No tasks are running which match the specified criteria.\r\n", false},
      {"資訊: 沒有執行中的工作符合指定的準則。\r\n", false},
      {"\"VorIvurerHelper.exe\",\"4400\",\"Services\",\"0\",\"2,010 K\"\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tasklist_lists_image(c.output, "vorivurer.exe"), c.listed) << c.output;
}

TEST(SystemProgramPath, ANameWithAFolderPartIsNoSystemProgram) {
  for (const char* name : {"", "..\\ping", "C:\\x\\ping.exe", "bin/ping"}) {
    EXPECT_FALSE(system_program_path(name)) << name;
  }
}

}  // namespace
}  // namespace vorn::platform
