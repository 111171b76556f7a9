// import-users and import-punches as a user meets them: binary fixtures of the legacy files, the built
// program's output and exit code, and the rows it wrote.
#include <gtest/gtest.h>

#include <fstream>

#include "app/legacy_import.h"
#include "core/database.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "missing_file_text.h"

namespace vorn::app {
namespace {

using test::run_program;

// Builds a file of fixed-size records in memory. A field lies at record * size + offset, so offset
// 2 of record 1 in a 576-byte layout is byte 578. Everything starts as zero, so a field that a
// test does not set reads as zero or as empty text.
struct Records {
  std::size_t size;
  std::string bytes;
  Records(std::size_t record_size, std::size_t count) : size(record_size), bytes(record_size * count, '\0') {}
  // Low byte first: 345 is 0x0159 and is stored as 59 01.
  void u16(std::size_t record, std::size_t offset, std::uint16_t v) {
    bytes[record * size + offset] = static_cast<char>(v & 0xFF);
    bytes[record * size + offset + 1] = static_cast<char>(v >> 8);
  }
  void u8(std::size_t record, std::size_t offset, std::uint8_t v) { bytes[record * size + offset] = static_cast<char>(v); }
  // Writes two bytes per UTF-16 unit and no terminator; the zero fill behind the text ends it.
  void text(std::size_t record, std::size_t offset, std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) u16(record, offset + 2 * i, units[i]);
  }
};

// The stream is a temporary that closes at the end of the statement, so the file is complete
// before the program is started.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives one line per row with the columns joined by '|'. A statement that fails to prepare is
// reported and gives an empty string; a step that fails ends the loop just as the last row does.
std::string rows(core::Db& db, const std::string& sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message;
  std::string out;
  while (stmt && stmt->step().value_or(false)) {
    for (int c = 0; c < stmt->column_count(); ++c) {
      if (c) out += '|';
      out += stmt->text(c);
    }
    out += "\n";
  }
  return out;
}

constexpr const char* kUserColumns =
    "SELECT user_no,card_tag,card_display,emp_id,name,alias,pin,dept1,dept2 FROM users ORDER BY user_no";

TEST(ImportUsers, StoresPresentRecordsAndIgnoresTheShortTail) {
  test::TempDir dir;
  // Record 0 stays all zero, with neither card nor name, and is not imported; the record's index
  // is the user number.
  Records f(576, 3);
  f.u16(1, 2, 345);  // card low
  f.u16(1, 12, 12);  // card high
  f.text(1, 56, u"王小明");
  f.text(1, 16, u"E001");
  f.text(1, 204, u"小明");
  f.u16(1, 0, 4321);
  f.u8(1, 129, 3);
  f.u8(1, 130, 250);
  f.text(2, 56, u"林");  // a name without a card
  // The new length is 1162 bytes of the original 1728, so only 10 bytes of record 2 are left and
  // its name is cut off with the rest.
  f.bytes.resize(576 * 2 + 10, 'x');  // record 2 is cut short: ignored
  write(dir.path() / "Default.usr", f.bytes);

  // The program runs inside the temporary directory with relative names, because its message
  // repeats the database path as it was given.
  auto run = run_program("vorn_access", {"import-users", "t.db", "Default.usr"}, "", dir.path().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "已匯入 1 位使用者 -> t.db\n");

  auto db = core::open_database(dir.file("t.db"));
  ASSERT_TRUE(db);
  // The card tag joins the two halves: 12 * 65536 + 345 = 786777. The display form keeps them
  // apart and pads the low half to five digits, 12:00345.
  EXPECT_EQ(rows(*db, kUserColumns), "1|786777|12:00345|E001|王小明|小明|4321|3|250\n");
  EXPECT_EQ(rows(*db, "SELECT user_no FROM person_identity WHERE retired_at IS NULL"), "1\n");
}

TEST(ImportUsers, PositionZeroAndANameWithoutACardAreImported) {
  test::TempDir dir;
  Records f(576, 2);
  f.text(0, 56, u"甲");
  f.text(1, 56, u" 乙");  // kept as read: this import does not trim
  // The space and the character fill bytes 56 to 59 and the NUL unit is at 60 and 61, so this byte
  // must not become part of the name.
  f.u8(1, 62, 'Z');      // past the NUL unit that ends the name
  write(dir.path() / "u.usr", f.bytes);
  auto run = run_program("vorn_access", {"import-users", dir.file("t.db"), dir.file("u.usr")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "已匯入 2 位使用者 -> " + dir.file("t.db") + "\n");
  auto db = core::open_database(dir.file("t.db"));
  ASSERT_TRUE(db);
  // A name alone is enough for import: the card is stored as 0 and shown as 0:00000, and the unset
  // texts are empty.
  EXPECT_EQ(rows(*db, kUserColumns), "0|0|0:00000||甲||0|0|0\n1|0|0:00000|| 乙||0|0|0\n");
}

TEST(ImportUsers, AWriterErrorStopsAtItsRecordAndKeepsWhatCameBefore) {
  test::TempDir dir;
  {
    // The inner scope closes this connection before the program opens the same file.
    auto db = core::open_database(dir.file("t.db"));
    ASSERT_TRUE(db);
    // Position 2 still waits to be cleared for another person, which is what makes the writer
    // refuse the second named record.
    ASSERT_TRUE(db->exec("INSERT INTO pending_clear(person_id,user_no,device_key,state) VALUES(99,2,'k','queued')"));
  }
  Records f(576, 4);
  for (std::size_t i = 1; i < 4; ++i) f.text(i, 56, u"人");
  write(dir.path() / "u.usr", f.bytes);
  auto run = run_program("vorn_access", {"import-users", "t.db", "u.usr"}, "", dir.path().string());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "錯誤: 用戶位置仍有設備待清除，不能重用\n");
  auto db = core::open_database(dir.file("t.db"));
  ASSERT_TRUE(db);
  // Position 1 was stored before the refusal and stays, and position 3 was never reached. No count
  // is printed for such a partial import.
  EXPECT_EQ(rows(*db, "SELECT user_no FROM users"), "1\n");
}

TEST(ImportUsers, FilesThatHoldNothingOrCannotBeRead) {
  test::TempDir dir;
  // One byte less than a record: the contents are not zero, yet there is no whole record, so this
  // is a successful import of nobody.
  write(dir.path() / "short.usr", std::string(575, '\x01'));
  auto run = run_program("vorn_access", {"import-users", "t.db", "short.usr"}, "", dir.path().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "已匯入 0 位使用者 -> t.db\n");

  run = run_program("vorn_access", {"import-users", "t.db", "missing.usr"}, "", dir.path().string());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "錯誤: " + missing_file_text() + "\n");

  run = run_program("vorn_access", {"import-users", "t.db"}, "", dir.path().string());
  EXPECT_EQ(run.exit_code, 1);
  // Only the start is compared, so the program may print more after this line.
  EXPECT_TRUE(run.err.starts_with("錯誤: 參數不足\n")) << run.err;
}

TEST(ImportPunches, StoresEachMinuteOnceAndCountsOnlyNewPunches) {
  test::TempDir dir;
  // The record index is the user number here too. Eight two-byte slots, at offsets 28 to 42, each
  // hold a minute of the day. Zero counts as empty, so the untouched records and the explicit 0
  // below give no punch.
  Records f(48, 8);
  f.u16(7, 28, 0);
  // 480 is 8 * 60, stored as 08:00; 1439 is 23 * 60 + 59, the last minute of a day.
  f.u16(7, 30, 480);
  f.u16(7, 32, 1439);
  f.u16(7, 34, 1440);   // empty
  f.u16(7, 42, 65535);  // empty
  f.u16(2, 42, 1);      // the last slot of another record
  f.u16(2, 28, 1);      // the same minute twice is one punch
  f.bytes += std::string(47, '\x05');  // short tail: ignored
  write(dir.path() / "20250301.dut", f.bytes);

  auto run = run_program("vorn_access", {"import-punches", "t.db", "20250301.dut"}, "", dir.path().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, "已匯入 3 筆打卡（2025-03-01）-> t.db\n");
  auto db = core::open_database(dir.file("t.db"));
  ASSERT_TRUE(db);
  EXPECT_EQ(rows(*db, "SELECT user_no,date,time,source FROM punches ORDER BY user_no,time"),
            "2|2025-03-01|00:01|dut\n7|2025-03-01|08:00|dut\n7|2025-03-01|23:59|dut\n");

  // Running the same file again finds its three punches already stored, so it succeeds and counts
  // none.
  run = run_program("vorn_access", {"import-punches", "t.db", "20250301.dut"}, "", dir.path().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "已匯入 0 筆打卡（2025-03-01）-> t.db\n");
}

TEST(ImportPunches, RefusesANameThatIsNotADayBeforeReadingTheFile) {
  test::TempDir dir;
  // In order: seven digits, dashes, month 13, 29 February in a common year, year 0, full-width
  // digits, and a stem that still contains a dot after one extension is removed.
  for (const char* name : {"2025031.dut", "2025-03-01.dut", "20251399.dut", "20250229.dut", "00000101.dut",
                           "２０２５０３０１.dut", "20250301.tar.dut"}) {
    // Each file exists and holds one whole record, so the refusal can only come from its name.
    write(dir.path() / name, std::string(48, '\0'));
    auto run = run_program("vorn_access", {"import-punches", "t.db", name}, "", dir.path().string());
    EXPECT_EQ(run.exit_code, 1) << name;
    EXPECT_EQ(run.out, "") << name;
    EXPECT_EQ(run.err, "錯誤: 檔名非 YYYYMMDD.dut，無法取得日期\n") << name;
  }
  // A leap day is a day; the extension is not checked; a missing file is the system's error.
  write(dir.path() / "20240229", std::string(48, '\0'));
  auto run = run_program("vorn_access", {"import-punches", "t.db", "20240229"}, "", dir.path().string());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "已匯入 0 筆打卡（2024-02-29）-> t.db\n");
  run = run_program("vorn_access", {"import-punches", "t.db", "20240301.dut"}, "", dir.path().string());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "錯誤: " + missing_file_text() + "\n");
}

TEST(ImportPunches, PunchFileDate) {
  EXPECT_EQ(punch_file_date("/data/20251231.dut"), "2025-12-31");
  // 2000 is divisible by 400 and so a leap year; 1900 is divisible by 100 but not by 400, so its
  // 29 February is refused.
  EXPECT_EQ(punch_file_date("20000229.DUT"), "2000-02-29");
  EXPECT_EQ(punch_file_date("19000229.dut"), std::nullopt);
  EXPECT_EQ(punch_file_date("20250431.dut"), std::nullopt);
  EXPECT_EQ(punch_file_date("20250100.dut"), std::nullopt);
}

}  // namespace
}  // namespace vorn::app
