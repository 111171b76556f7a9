// The scan of a fixture pair of legacy folders under the default drive paths: what each kind of data becomes, the
// setting files listed, the date range, the refusals and limits (one table), and a fingerprint that stays for
// unchanged folders and moves with any byte, name or range.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>

#include "backup/legacy_scan.h"
#include "backup_fixture.h"
#include "legacy_fixture.h"

namespace vorn::backup {
namespace {

using namespace vorn::backup::test;

// Runs the legacy scan against real files in the test's own folder. The base set-up maps drive
// paths into that folder, so a request can name the default Windows folders and still reach what
// the fixture wrote. A test writes the site first, then adds or overwrites single files or changes
// fields of the request, and scans last. It then compares the result, or the whole text of the
// error. The folders are shared between a test's steps, so a file changed for one scan is still
// there for the next unless the test rebuilds them.
class LegacyScanTest : public BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    folders.emplace(dir_.path() / "windows");
  }
  // Sets the two folders alone. Dates and overrides stay as constructed, so a scan of this request
  // takes its data from the folders, without a range.
  LegacyScanRequest defaults() const {
    LegacyScanRequest r;
    r.client_dir = std::string(kDefaultClientDir);
    r.server_dir = std::string(kDefaultServerDir);
    return r;
  }
  // Uses EXPECT because gtest's ASSERT cannot stand in a function that returns a value. A failed
  // scan is thus recorded here, and the comparison of the caller goes on with an empty text.
  std::string fingerprint(const LegacyScanRequest& r) {
    auto scan = scan_legacy_folders(r);
    EXPECT_TRUE(scan) << scan.error().message;
    return scan ? scan->fingerprint : "";
  }
  // An optional, so that it can be built once the test folder is known and built anew between the
  // rows of a table.
  std::optional<LegacyFolders> folders;
};

TEST_F(LegacyScanTest, TheSiteReadWhole) {
  folders->write_site();
  folders->client("Default.usrDoorMap", "m");
  folders->client("2024Duty.wth", "d");
  folders->client("Default.wrk03", "w");
  folders->client("DEFAULT.SLY", "s");
  folders->server("default.addr", "a");
  auto scan = scan_legacy_folders(defaults());
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_TRUE(scan->people_text.find("王小明") != std::string::npos) << scan->people_text;
  // Within a day the rows stand by user: 17:00 of user 1 comes before 08:10 of user 2. Lines end
  // in CRLF, the last one too.
  EXPECT_EQ(scan->attendance_text,
            "date,user_no,time\r\n2024-03-01,1,08:00\r\n2024-03-01,1,17:00\r\n2024-03-01,2,08:10\r\n"
            "2024-03-02,1,08:05\r\n");
  EXPECT_EQ(scan->days, (std::vector<std::string>{"2024-03-01", "2024-03-02"}));
  // ASSERT where an index follows: a shorter list would be read past its end.
  ASSERT_EQ(scan->time_zones.size(), 2u);
  EXPECT_EQ(scan->time_zones[0].link, 2);
  EXPECT_EQ(scan->holidays, (std::vector<LegacyHolidayEntry>{{1, 1}, {10, 10}}));
  EXPECT_EQ(scan->special_holidays, (std::vector<LegacyHolidayEntry>{{2, 28}}));
  ASSERT_EQ(scan->events.size(), 2u);
  EXPECT_EQ(scan->events[0].func_code, 11);
  EXPECT_EQ(scan->message_records, 2u);
  ASSERT_EQ(scan->door_groups.size(), 255u);
  EXPECT_EQ(scan->door_groups[2].stations.size(), 2u);
  // The order counts in this comparison. The client folder comes first, and inside a folder names
  // go by byte value: digits before capitals, capitals before small letters, so DEFAULT.SLY stands
  // before Default.acc and Default.IDName before default.addr. Each name keeps the case it has on
  // disk.
  EXPECT_EQ(scan->other_files,
            (std::vector<std::string>{"701Kelvo\\2024Duty.wth", "701Kelvo\\DEFAULT.SLY", "701Kelvo\\Default.acc",
                                      "701Kelvo\\Default.usrDoorMap", "701Kelvo\\Default.wrk03",
                                      "701Voveda\\Default.IDName", "701Voveda\\default.addr"}));
  EXPECT_TRUE(scan->empty_settings.empty());
  EXPECT_EQ(scan->fingerprint.size(), 64u);
  // The result carries the Windows path that was asked for, not the place in the test folder it
  // was mapped to.
  EXPECT_EQ(scan->client_dir, kDefaultClientDir);
}

TEST_F(LegacyScanTest, ARangePicksItsDaysAndCapitalExtensionsMatch) {
  folders->write_site();
  folders->server("20240302.MSG", msg_file({event_at(1, 2024, 3, 2, 9, 0, 0, 11, 2, 7, 1)}));
  folders->server("20240230.dut", dut_file(2, {{1, {480}}}));  // never a date: skipped with a range
  auto r = defaults();
  // Both ends belong to the range, so equal dates pick one day. The event of 20240301.msg falls
  // out and the one in the .MSG file remains.
  r.date_from = r.date_to = "2024-03-02";
  auto scan = scan_legacy_folders(r);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->days, (std::vector<std::string>{"2024-03-02"}));
  ASSERT_EQ(scan->events.size(), 1u);
  EXPECT_EQ(scan->events[0].day, 2);
  // Without a range the impossible date ends the scan.
  EXPECT_EQ(scan_legacy_folders(defaults()).error().message, "打卡檔 20240230.dut 日期無效");
}

TEST_F(LegacyScanTest, TheSameEventInTwoFilesIsKeptOnce) {
  folders->write_site();
  // The copy doubles the records read from 2 to 4, while the events stay at 2: records are counted
  // before equal events are merged.
  folders->server("20240302.msg", vorn::test::read_bytes(folders->voveda / "20240301.msg"));
  auto scan = scan_legacy_folders(defaults());
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->events.size(), 2u);
  EXPECT_EQ(scan->message_records, 4u);
}

TEST_F(LegacyScanTest, OverridesReplaceTheirFoldersOnly) {
  folders->write_site();
  auto r = defaults();
  r.users_override = "name\n林大同\n";
  r.zones_override = "";
  r.holidays_override = "0101";
  // 4 digits and 476 zeros make 480 hex digits, or 240 bytes. The bytes 01 01 become the holiday
  // 1/1; the zeros after them give no entry.
  r.holidays_override->append(std::string(476, '0'));
  // The line that is no punch is passed over without refusing the text, and the last line counts
  // although it has no line end. The days of the result come from these lines, not from the
  // folder's punch files.
  r.punches_override = "date,user_no,time\r\n2024-04-01,9,07:00\r\nnot a line\r\n2024-04-02,9,07:00";
  auto scan = scan_legacy_folders(r);
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_EQ(scan->people_text, "name\n林大同\n");
  EXPECT_TRUE(scan->time_zones.empty());
  EXPECT_EQ(scan->holidays, (std::vector<LegacyHolidayEntry>{{1, 1}}));
  EXPECT_EQ(scan->days, (std::vector<std::string>{"2024-04-01", "2024-04-02"}));
  EXPECT_TRUE(scan->door_groups.empty());  // with the people overridden, no door groups and no client inventory
  EXPECT_EQ(scan->other_files, (std::vector<std::string>{}));
  // The people bytes do not depend on the client folder.
  const std::string before = scan->fingerprint;
  folders->client("Default.usr", UsrBuilder(2).person(1, u"別人", u"", 1).bytes);
  EXPECT_EQ(fingerprint(r), before);
  // The event texts as one hex text.
  r.messages_override = "";
  // The optional has to hold a text before this line, since append_hex writes into it through the
  // dereference.
  vorn::backup::append_hex(*r.messages_override, msg_file({event_at(5, 2024, 4, 1, 7, 0, 0, 11, 9, 9, 1)}));
  auto with_events = scan_legacy_folders(r);
  ASSERT_TRUE(with_events);
  // One event, not three: the override takes the place of the folder's message files and is not
  // added to them.
  EXPECT_EQ(with_events->events.size(), 1u);
  EXPECT_EQ(with_events->message_records, 1u);
}

TEST_F(LegacyScanTest, AnEmptyZoneFileIsListedAsEmpty) {
  folders->write_site();
  // Zeros in the full length pass the length check, so the scan succeeds and reports the files as
  // empty settings. A file of a wrong length would end it instead.
  folders->client("Default.zon", std::string(kZonBytes, '\0'));
  folders->client("Default.hol", std::string(kHolBytes, '\0'));
  auto scan = scan_legacy_folders(defaults());
  ASSERT_TRUE(scan) << scan.error().message;
  EXPECT_TRUE(scan->time_zones.empty());
  EXPECT_EQ(scan->empty_settings, (std::vector<std::string>{"701Kelvo\\Default.hol", "701Kelvo\\Default.zon"}));
}

TEST_F(LegacyScanTest, TheRefusalsAndLimits) {
  struct Case {
    const char* name;
    std::function<void(LegacyScanRequest&)> setup;
    std::string error;
  };
  const std::string root = (dir_.path() / "windows").string();
  // These rows change the request alone. The long texts are one byte over their limits: 32 ×
  // 1,048,576 + 1 = 33,554,433 and 24 × 1,048,576 + 1 = 25,165,825. 4098 digits are an even
  // number, so that row fails by size and not as half a byte. The spaces around C:\Gone are gone
  // in the message, while a path with a control character inside is not shown at all.
  const std::vector<Case> cases = {
      {"bad start date", [](auto& r) { r.date_from = "2024-13-01"; }, "開始日期格式無效"},
      {"bad end date", [](auto& r) { r.date_to = "2024/01/01"; }, "結束日期格式無效"},
      {"reversed range", [](auto& r) { r.date_from = "2024-03-02"; r.date_to = "2024-03-01"; }, "開始日期不能晚於結束日期"},
      {"no client folder", [](auto& r) { r.client_dir = "D:\\Nowhere"; }, "找不到 701Kelvo 資料夾：D:\\Nowhere"},
      {"a network path", [](auto& r) { r.client_dir = "\\\\server\\share\\701Kelvo"; },
       "找不到 701Kelvo 資料夾：\\\\server\\share\\701Kelvo"},
      {"a device path", [](auto& r) { r.client_dir = "\\\\?\\C:\\Program Files (x86)\\701Kelvo"; },
       "找不到 701Kelvo 資料夾：\\\\?\\C:\\Program Files (x86)\\701Kelvo"},
      {"a climbing path", [](auto& r) { r.client_dir = "C:\\Program Files (x86)\\..\\Program Files (x86)\\701Kelvo"; },
       "找不到 701Kelvo 資料夾：C:\\Program Files (x86)\\..\\Program Files (x86)\\701Kelvo"},
      {"a relative path", [](auto& r) { r.server_dir = "701Voveda"; }, "找不到 701Voveda 資料夾：701Voveda"},
      {"no server folder for the punches", [](auto& r) { r.server_dir = "  C:\\Gone  "; }, "找不到 701Voveda 資料夾：C:\\Gone"},
      // A NUL would cut the text short at the system call and name the existing default folder; no echo of it.
      {"a NUL in the client folder",
       [](auto& r) { r.client_dir = std::string(kDefaultClientDir) + std::string("\0\\..\\x", 6); },
       "701Kelvo 資料夾路徑含有控制字元，請重新輸入"},
      {"a tab inside the server folder", [](auto& r) { r.server_dir = "C:\\701\tVoveda"; },
       "701Voveda 資料夾路徑含有控制字元，請重新輸入"},
      {"a C1 control in the server folder", [](auto& r) { r.server_dir = std::string(kDefaultServerDir) + "\xC2\x85"; },
       "701Voveda 資料夾路徑含有控制字元，請重新輸入"},
      {"people override too long", [](auto& r) { r.users_override = std::string(33554433, 'x'); }, "人員匯入內容超過 32 MB"},
      {"punch override too long", [](auto& r) { r.punches_override = std::string(25165825, 'x'); }, "考勤匯入內容超過 24 MB"},
      {"zone override odd", [](auto& r) { r.zones_override = "0"; }, "Default.zon 資料長度無效"},
      {"zone override bad digit", [](auto& r) { r.zones_override = "zz"; }, "Default.zon 十六進位資料無效"},
      {"holiday override bad digit", [](auto& r) { r.holidays_override = "zz"; }, "Default.hol 十六進位資料無效"},
      {"special override too long", [](auto& r) { r.special_holidays_override = std::string(4098, '0'); },
       "SpecialHoliday.hol 資料長度無效"},
      {"message override odd", [](auto& r) { r.messages_override = "abc"; }, "選取的 701Voveda 歷史事件資料超出上限或格式無效"},
      {"message override bad digit", [](auto& r) { r.messages_override = "zz"; }, "歷史事件十六進位資料無效"},
  };
  // Each row starts from a new request, so no change carries over. The ASSERT ends the whole test
  // at the first request that is accepted, as there is then no error to read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folders->write_site();
    LegacyScanRequest r = defaults();
    c.setup(r);
    auto scan = scan_legacy_folders(r);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().message, c.error);
  }

  // Files of the folders.
  struct FileCase {
    const char* name;
    std::function<void()> setup;
    std::string error;
  };
  // These rows change files and scan with the default request. The lambdas reach the folders
  // through the test object when they run, so they write into the pair rebuilt for their row.
  // 2024031 has seven digits where eight are needed, and 150 bytes are one and a half message
  // records.
  const std::vector<FileCase> files = {
      {"short group file", [&] { folders->client("Default.grp", std::string(100, '\0')); },
       "701Kelvo\\Default.grp 長度不符（應為 131,584 bytes），未匯入門組"},
      {"punch file of a bad name", [&] { folders->server("2024031.dut", dut_file(2, {})); },
       "打卡檔 2024031.dut 名稱須為 YYYYMMDD.dut"},
      {"punch file of a bad length", [&] { folders->server("20240303.dut", std::string(47, '\0')); },
       "打卡檔 20240303.dut 的記錄長度不符"},
      {"empty punch file", [&] { folders->server("20240303.dut", ""); }, "打卡檔 20240303.dut 的記錄長度不符"},
      {"punch file over 3 MiB",
       [&] {
         folders->server("20240303.dut", "");
         // Grown by its size alone, without writing the content; the added bytes read as zeros.
         fs::resize_file(folders->voveda / "20240303.dut", kDutMaxBytes + 48);
       },
       "打卡檔 20240303.dut 的記錄長度不符"},
      // The name lists beside Default.usr are named by their Windows path, as every other file of the folder.
      {"short work group list", [&] { folders->client("Default.wrkName", std::string(100, '\0')); },
       "C:\\Program Files (x86)\\701Kelvo\\Default.wrkName 的 701 代碼名稱表長度不符；未套用不明對照"},
      {"long second department list", [&] { folders->client("Default.usrdep2", std::string(32064, '\0')); },
       "C:\\Program Files (x86)\\701Kelvo\\Default.usrdep2 的 701 代碼名稱表長度不符；未套用不明對照"},
      {"bad zone file", [&] { folders->client("Default.zon", std::string(10, '\0')); },
       "Default.zon 長度應為 1920 位元組，實際為 10；沒有套用時段"},
      {"message file of a bad length", [&] { folders->server("20240303.msg", std::string(150, '\0')); },
       "20240303.msg 長度不是 100-byte 訊息記錄的整數倍；未匯入歷史事件"},
      {"message files over 100 MiB",
       [&] {
         // Sparse: refused by its size before it is read.
         folders->server("20240304.msg", "");
         // This file alone stays 100 bytes under the limit. The site's own message file adds two
         // records of 100 bytes, so the total is 100 bytes over: the limit holds for the sum, not
         // for one file.
         fs::resize_file(folders->voveda / "20240304.msg", kMaxMsgBytes - 100);
       },
       "歷史事件檔總量超過 100 MB，請設定較短的日期範圍"},
  };
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.name);
    // A bad file left by an earlier row, such as 2024031.dut, could be refused in place of this
    // row's own, so both folders are removed and built again.
    fs::remove_all(folders->kelvo);
    fs::remove_all(folders->voveda);
    folders.emplace(dir_.path() / "windows");
    folders->write_site();
    c.setup();
    auto scan = scan_legacy_folders(defaults());
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().message, c.error);
  }
}

TEST_F(LegacyScanTest, ANameListIsNamedAsTheFolderWasWritten) {
  folders->write_site();
  folders->client("Default.usrdep", std::string(65, '\0'));
  const std::string size_text = " 的 701 代碼名稱表長度不符；未套用不明對照";
  // Each row pairs the folder as requested with the path the error must show. A backslash at the
  // end of the folder is not doubled before the file name.
  const struct {
    std::string folder, shown;
  } cases[] = {
      {std::string(kDefaultClientDir) + "\\", "C:\\Program Files (x86)\\701Kelvo\\Default.usrdep"},
#ifdef _WIN32
      // Here every absolute path is a drive path, which the test maps into its own folder; its case is kept.
      {"c:\\program files (x86)\\701kelvo", "c:\\program files (x86)\\701kelvo\\Default.usrdep"},
#else
      {folders->kelvo.string(), (folders->kelvo / "Default.usrdep").string()},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto r = defaults();
    r.client_dir = c.folder;
    auto scan = scan_legacy_folders(r);
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().message, c.shown + size_text);
  }
  // A list that cannot be read is named the same way, before the system's reason.
  fs::remove(folders->kelvo / "Default.usrdep");
  // A directory under the list's name exists but cannot be read as a file, which brings about a
  // read error without touching access rights.
  fs::create_directory(folders->kelvo / "Default.usrdep");
  auto scan = scan_legacy_folders(defaults());
  ASSERT_FALSE(scan);
  // Only the start is compared, because the reason after the colon is the system's and differs
  // between platforms.
  EXPECT_TRUE(scan.error().message.starts_with("無法讀取 C:\\Program Files (x86)\\701Kelvo\\Default.usrdep："))
      << scan.error().message;
}

TEST_F(LegacyScanTest, MoreThan370DailyFilesAreRefusedBeforeAnyIsRead) {
  folders->write_site();
  // 371 files in the range, none of which could even be read as punches.
  for (int d = 0; d < 369; ++d) {
    // Counting in sys_days carries over the ends of months and years: day 0 is 2023-01-01, day 364
    // is 2023-12-31 and day 368 is 2024-01-04.
    const auto day = std::chrono::sys_days{std::chrono::year(2023) / 1 / 1} + std::chrono::days(d);
    const std::chrono::year_month_day ymd{day};
    folders->server(fmt::format("{:04}{:02}{:02}.dut", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                static_cast<unsigned>(ymd.day())),
                    "");
  }
  auto r = defaults();
  r.date_from = "2023-01-01";
  r.date_to = "2024-12-31";
  // The 369 files and the site's two punch files make 371. The empty ones would fail by their
  // length, so getting this message shows that the count is checked first.
  EXPECT_EQ(scan_legacy_folders(r).error().message, "一次最多掃描 370 個每日打卡檔，請設定較短的日期範圍");
  r.date_to = "2024-01-04";  // 369 + 2 of March excluded: exactly 369 empty files, the first one refused by length
  EXPECT_EQ(scan_legacy_folders(r).error().message, "打卡檔 20230101.dut 的記錄長度不符");
}

TEST_F(LegacyScanTest, TheFingerprintStaysAndMoves) {
  folders->write_site();
  const auto r = defaults();
  const std::string base = fingerprint(r);
  EXPECT_EQ(fingerprint(r), base);

  std::string usr = vorn::test::read_bytes(folders->kelvo / "Default.usr");
  // One byte at offset 632 changes in place; the name and length of the file stay the same.
  usr[576 + 56] = 'X';
  folders->client("Default.usr", usr);
  const std::string touched = fingerprint(r);
  EXPECT_NE(touched, base);

  // The bytes stay and only the name changes. Each step is compared with the fingerprint taken
  // just before it, so that one change alone can explain the difference.
  fs::rename(folders->voveda / "20240302.dut", folders->voveda / "20240303.dut");
  const std::string renamed = fingerprint(r);
  EXPECT_NE(renamed, touched);

  auto ranged = r;
  // This end date lies after all the daily files, so the same ones are picked; the range itself
  // must count.
  ranged.date_to = "2024-12-31";
  EXPECT_NE(fingerprint(ranged), renamed);

  folders->client("Leave.set", "1");
  // Scanned without the range again and compared with the state before it, which leaves the new
  // file as the only difference.
  EXPECT_NE(fingerprint(r), renamed);
}

}  // namespace
}  // namespace vorn::backup
