// get-clock, get-clock-info and sync-clock against a simulated controller. The cases whose output depends on the
// time of day run in this process with the process clock pinned; the others run the built program.
#include "app/test_command_table.h"
#include "app/test_commands_clock.h"
#include "controller/clock_write.h"
#include "platform/clock.h"

namespace vorn::app {
namespace {

using golden::fault;
using golden::GoldenCase;
using sim::FaultKind;

// The Unix milliseconds of a local time in Taipei on 2025-06-15 (the simulator's clock reads 14:45:30, a Sunday).
std::int64_t taipei_ms(int hour, int minute, int second, int ms = 0) {
  // The fields follow struct tm: the year counts from 1900 and the month from 0, so 125 and 5 mean
  // June 2025.
  std::tm t{};
  t.tm_year = 125, t.tm_mon = 5, t.tm_mday = 15, t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
  // A negative tm_isdst leaves it to the conversion to work out daylight saving instead of stating
  // it here.
  t.tm_isdst = -1;
  // The conversion gives whole seconds; the fraction is added after the scaling, so 14:45:30 with
  // 250 stays 250 ms into that second.
  return platform::local_to_unix(t) * 1000 + ms;
}

// Frames a clock answer for a RawReply fault. The data lead with a byte 1, then second, minute,
// hour, weekday code, day, month and year less 2000, so 30, 45, 14, 1, 15, 6, 25 is shown as
// 2025-06-15 14:45:30.
sim::Bytes clock_reply(std::initializer_list<std::uint8_t> data) {
  sim::Bytes d(data);
  return sim::short_frame(0, 0x03, d);
}

// Looks for function 0x23, the clock write, among the requests received. A read (0x24) does not
// fail the check, so it is weaker than asking for no connection.
void expect_no_clock_write(test::SimHarness& h) {
  for (const auto& name : golden::request_names(h.sim())) EXPECT_NE(name, "23");
}

// These rows run in a child process on the real clock, so the refused offsets have to be far out:
// 3000000000 s is about 95 years, past 2099 from any start after 2005.
TEST(ClockTestCommands, GoldenOutputsOfTheProgram) {
  std::vector<GoldenCase> cases = {
      {"get-clock of a date that does not exist still shows the stored numbers",
       {"get-clock", "@", "1"}, "站號 1 時鐘：2025-02-29 14:45:30 星期碼 7 （卡機時間無效）\n", "", 0,
       [](sim::Simulator& s) { s.with_station(1, [](sim::Station& st) { st.clock = {30, 45, 14, 7, 29, 2, 25}; }); }},
      {"get-clock-info of a reply with the firmware and type bytes",
       {"get-clock-info", "@", "1"},
       "站號 1 時鐘：2025-06-15 14:45:30；韌體版本原始碼 0x12；韌體識別碼 0x34；控制器型別 0xC2\n", "", 0,
       [](sim::Simulator& s) {
         auto f = fault(FaultKind::RawReply, 0x24);
         // Thirteen data bytes are the shortest full reply here. After the eight of the plain
         // reply come 0x12 (printed as the version), two bytes that are not printed, 0x34 (the
         // identifier) and 0xC2 (the type).
         f.bytes = clock_reply({1, 30, 45, 14, 1, 15, 6, 25, 0x12, 0xAA, 0xBB, 0x34, 0xC2});
         s.inject(f);
       }},
      {"get-clock-info of a reply of 12 data bytes", {"get-clock-info", "@", "1"}, "",
       "錯誤: 時鐘回覆沒有完整的韌體／型別欄位\n", 1,
       [](sim::Simulator& s) {
         auto f = fault(FaultKind::RawReply, 0x24);
         // One byte short: the type at index 12 is missing. The command then prints no part of the
         // reply, not even the time it could have decoded.
         f.bytes = clock_reply({1, 30, 45, 14, 1, 15, 6, 25, 0x12, 0xAA, 0xBB, 0x34});
         s.inject(f);
       }},
      {"get-clock-info of a plain clock reply", {"get-clock-info", "@", "1"}, "",
       "錯誤: 時鐘回覆沒有完整的韌體／型別欄位\n", 1,
       [](sim::Simulator& s) {
         auto f = fault(FaultKind::RawReply, 0x24);
         // The bare eight bytes are enough for the read-back of sync-clock further down, but
         // get-clock-info needs the fields behind them and refuses.
         f.bytes = clock_reply({1, 30, 45, 14, 1, 15, 6, 25});
         s.inject(f);
       }},
      {"get-clock-info of the simulator's E-series controller", {"get-clock-info", "@", "1"},
       "站號 1 時鐘：2025-06-15 14:45:30；韌體版本原始碼 0x21；韌體識別碼 0x01；控制器型別 0xC2\n", "", 0},
      {"sync-clock into the year 2100 writes nothing", {"sync-clock", "@", "1", "3000000000"}, "",
       "錯誤: 主機時間超出卡機可表示範圍（2000～2099）\n", 1, {}, expect_no_clock_write},
      {"sync-clock before the year 2000 writes nothing", {"sync-clock", "@", "1", "-1000000000"}, "",
       "錯誤: 主機時間超出卡機可表示範圍（2000～2099）\n", 1, {}, expect_no_clock_write},
      {"sync-clock with an offset beyond any calendar writes nothing",
       {"sync-clock", "@", "1", "9223372036854775807"}, "", "錯誤: 主機時間超出卡機可表示範圍（2000～2099）\n", 1, {},
       expect_no_clock_write},
      {"sync-clock with a bad offset sends nothing", {"sync-clock", "@", "1", "3s"}, "",
       "錯誤: invalid digit found in string\n", 1, {}, [](test::SimHarness& h) { EXPECT_EQ(h.sim().connections(), 0); }},
  };
  golden::run_table(cases);
  // A table runs on one series, so the H-series row needs a call of its own. Its expected line
  // differs from the E-series one in the type byte alone, 0x51 for 0xC2.
  golden::run_table({{"get-clock-info of the simulator's H-series controller", {"get-clock-info", "@", "1"},
                      "站號 1 時鐘：2025-06-15 14:45:30；韌體版本原始碼 0x21；韌體識別碼 0x01；控制器型別 0x51\n", "", 0}},
                    sim::Series::H);
}

// Puts a manual clock in place of the process clock for the length of one test. Each test gets a
// new fixture, so a time set in one does not carry over to the next.
class ClockTestCommandsAtAPinnedTime : public ::testing::Test {
 protected:
  void SetUp() override { platform::set_clock(&clock_); }
  // The installed pointer refers to a member of this fixture, so it has to be withdrawn before the
  // fixture is destroyed.
  void TearDown() override { platform::set_clock(nullptr); }
  // Starts a quarter of a second past the simulator's reading, so that the handling of fractions
  // shows in the results.
  platform::ManualClock clock_{taipei_ms(14, 45, 30, 250)};
};

TEST_F(ClockTestCommandsAtAPinnedTime, GetClockDriftAgainstLocalTime) {
  struct Row {
    std::int64_t host_ms;
    std::string drift;
  };
  // The sign comes from the difference in milliseconds, the amount is cut to whole seconds. With
  // the controller at 14:45:30, a host at 14:46:00.500 is 30.5 s ahead and prints 30 slow; a host
  // at 14:45:29.900 is 0.1 s behind and prints 0 fast.
  const Row rows[] = {
      {taipei_ms(14, 45, 30, 250), "（卡機比主機慢 0 秒）"},  // the same second: local time has a fraction
      {taipei_ms(14, 45, 30, 0), "（卡機比主機快 0 秒）"},    // exactly equal counts as fast
      {taipei_ms(14, 45, 29, 900), "（卡機比主機快 0 秒）"},
      {taipei_ms(14, 46, 0, 500), "（卡機比主機慢 30 秒）"},
      {taipei_ms(14, 45, 0, 0), "（卡機比主機快 30 秒）"},
  };
  for (const Row& row : rows) {
    test::SimHarness h;
    clock_.set_unix_ms(row.host_ms);
    auto run = golden::run_in_process({"get-clock", h.address(), "1"});
    EXPECT_EQ(run.out, "站號 1 時鐘：2025-06-15 14:45:30 星期碼 1 " + row.drift + "\n");
    EXPECT_EQ(run.exit_code, 0);
  }
}

TEST_F(ClockTestCommandsAtAPinnedTime, SyncClockGoldenOutputs) {
  // Builds the arrange step of a row: the clock read before the write is answered normally (skip
  // 1), the next one with these bytes (times 1), whatever was written.
  auto read_back = [](std::initializer_list<std::uint8_t> clock_bytes) {
    // The bytes are copied into the capture because the array behind an initializer_list is gone
    // by the time the table runs the step.
    return [clock = sim::Bytes(clock_bytes)](sim::Simulator& s) {
      auto f = fault(FaultKind::RawReply, 0x24, {}, 1, 1);  // the read after the write
      sim::Bytes data{1};
      data.insert(data.end(), clock.begin(), clock.end());
      f.bytes = sim::short_frame(0, 0x03, data);
      s.inject(f);
    };
  };
  // Host time 14:45:30.250 plus the offset of 3 s gives 14:45:33; the fraction is dropped, as a
  // clock record holds whole seconds.
  const std::string before = "校時前：2025-06-15 14:45:30\n寫入：2025-06-15 14:45:33（星期碼 1）\n";
  // The read-back may equal the written time or be up to 5 s later: for 33 written, 33 and 38 pass
  // while 32 and 39 fail. The weekday code must match too, even when date and time agree.
  std::vector<GoldenCase> cases = {
      {"sync-clock writes local time plus the offset and proves it",
       {"sync-clock", "@", "1", "3"}, before + "讀回：2025-06-15 14:45:33\n結果：已讀回核對相符\n", "", 0, {},
       [](test::SimHarness& h) {
         // The order on the wire is read, write, read back, with a single write.
         EXPECT_EQ(golden::request_names(h.sim()), (std::vector<std::string>{"24", "23", "24"}));
         auto c = h.sim().with_station(1, [](sim::Station& st) { return st.clock; });
         EXPECT_EQ(c, (sim::ClockBytes{33, 45, 14, 1, 15, 6, 25}));
       }},
      {"sync-clock accepts a read-back 5 s after the time written", {"sync-clock", "@", "1", "3"},
       before + "讀回：2025-06-15 14:45:38\n結果：已讀回核對相符\n", "", 0, read_back({38, 45, 14, 1, 15, 6, 25})},
      {"sync-clock refuses a read-back 6 s after the time written", {"sync-clock", "@", "1", "3"},
       before + "讀回：2025-06-15 14:45:39\n結果：讀回與寫入不符；未自動重寫\n", "錯誤: 校時未核對相符\n", 1,
       read_back({39, 45, 14, 1, 15, 6, 25}),
       [](test::SimHarness& h) {
         // Still three requests after a mismatch: the command reports it and does not write a
         // second time.
         EXPECT_EQ(golden::request_names(h.sim()), (std::vector<std::string>{"24", "23", "24"}));
       }},
      {"sync-clock refuses a read-back earlier than the time written", {"sync-clock", "@", "1", "3"},
       before + "讀回：2025-06-15 14:45:32\n結果：讀回與寫入不符；未自動重寫\n", "錯誤: 校時未核對相符\n", 1,
       read_back({32, 45, 14, 1, 15, 6, 25})},
      {"sync-clock refuses a read-back with another weekday", {"sync-clock", "@", "1", "3"},
       before + "讀回：2025-06-15 14:45:33\n結果：讀回與寫入不符；未自動重寫\n", "錯誤: 校時未核對相符\n", 1,
       read_back({33, 45, 14, 2, 15, 6, 25})},
      {"sync-clock without an acknowledgement reads nothing back", {"sync-clock", "@", "1", "3"},
       before + "結果：寫入未取得 ACK，未讀回\n", "錯誤: 校時未核對相符\n", 1,
       [](sim::Simulator& s) { s.inject(fault(FaultKind::Nack, 0x23)); },
       [](test::SimHarness& h) { EXPECT_EQ(golden::request_names(h.sim()), (std::vector<std::string>{"24", "23"})); }},
      {"sync-clock whose read-back fails", {"sync-clock", "@", "1", "3"},
       before + "結果：已寫入但讀回失敗，未能驗證；未自動重寫\n", "錯誤: 校時未核對相符\n", 1,
       [](sim::Simulator& s) { s.inject(fault(FaultKind::Nack, 0x24, {}, 3, 1)); }},
      {"sync-clock writes even when the clock cannot be read first", {"sync-clock", "@", "1"},
       "校時前：讀取失敗\n寫入：2025-06-15 14:45:30（星期碼 1）\n讀回：2025-06-15 14:45:30\n結果：已讀回核對相符\n", "",
       0, [](sim::Simulator& s) { s.inject(fault(FaultKind::Nack, 0x24, {}, 3)); }},
  };
  // The pinned clock exists in this process alone, so a child would not see it. In the rows with
  // failing reads, three refusals use up one read's tries; a refused write is not tried again.
  golden::run_table(cases, sim::Series::E, golden::Runner::in_process);
}

TEST_F(ClockTestCommandsAtAPinnedTime, TheLastWritableSecondIsTheEndOf2099) {
  std::tm end{};
  end.tm_year = 199, end.tm_mon = 11, end.tm_mday = 31, end.tm_hour = 23, end.tm_min = 59, end.tm_sec = 59;
  end.tm_isdst = -1;
  const std::int64_t now = taipei_ms(14, 45, 30, 250);
  // Dividing by 1000 drops the 250 ms, so the offset leads exactly to 2099-12-31 23:59:59.
  const std::int64_t offset = platform::local_to_unix(end) - now / 1000;
  auto last = controller::host_clock_record(now, offset);
  ASSERT_TRUE(last);
  EXPECT_EQ(controller::format_device_clock(*last), "2099-12-31 23:59:59");
  // Weekday codes start with 1 for Sunday, which makes Thursday 5.
  EXPECT_EQ(last->weekday, 5);  // a Thursday
  // One second more is the first of January 2100, outside the years 2000 to 2099, so no record is
  // made.
  EXPECT_FALSE(controller::host_clock_record(now, offset + 1));
}

}  // namespace
}  // namespace vorn::app
