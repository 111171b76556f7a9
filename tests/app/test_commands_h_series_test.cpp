// The H-series test subcommands and the two self-tests against a simulated controller: exact outputs, refusals
// that send nothing, and the self-tests judged by what the controller holds at the end (restored).
#include "app/test_command_table.h"
#include "controller/exchange.h"
#include "controller/h_user_cache.h"
#include "controller/user_payload.h"
#include "platform/clock.h"

namespace vorn::app {
namespace {

using golden::expect_nothing_sent;
using golden::fault;
using golden::GoldenCase;
using golden::request_names;
using sim::FaultKind;
using Names = std::vector<std::string>;

// Stores one eight-byte record, high bytes first: 0x0007 and 0x0009 are card 7:00009, 0x04D2 is
// password 1234, then mode 0x80 and time zone 3. Together they print as kSeededUser when the
// position is 5.
void seed_h_user(sim::Simulator& s, std::uint16_t position) {
  s.with_station(1, [&](sim::Station& st) { st.h_users[position] = {0x00, 0x07, 0x00, 0x09, 0x04, 0xD2, 0x80, 0x03}; });
}

// Returns a copy, so a snapshot taken before a run is not changed by what the run writes.
sim::Bytes eeprom(sim::Simulator& s) {
  return s.with_station(1, [](sim::Station& st) { return st.eeprom; });
}

// The position is part of the text, so a case using this line has to seed position 5.
constexpr const char* kSeededUser = "位置 5：卡號 7:00009 · 密碼 1234 · 模式 0x80 · 時段 3\n";
// How a record of eight zero bytes prints, which is what position 5 shows once it is cleared.
constexpr const char* kEmptyUser = "位置 5：卡號 0:00000 · 密碼 0000 · 模式 0x00 · 時段 0\n";

TEST(HSeriesTestCommands, GoldenOutputs) {
  std::vector<GoldenCase> cases = {
      {"get-lift-h beyond position 1023 is refused before anything is sent", {"get-lift-h", "@", "1", "1020", "5"}, "",
       "錯誤: 用戶位置超出 0～1023\n", 1, {}, expect_nothing_sent},
      {"get-lift-h with count 0 is refused", {"get-lift-h", "@", "1", "3", "0"}, "", "錯誤: 用戶位置超出 0～1023\n", 1,
       {}, expect_nothing_sent},
      {"get-lift-h of the last position reads 4 bytes at 13564 and names the floors",
       {"get-lift-h", "@", "1", "1023"}, "  用戶 1023：FL1 FL3 FL32 [05 00 00 80]\n", "", 0,
       [](sim::Simulator& s) {
         // The floors take four bytes a position from 9472 on, so position 1023 starts at 9472 + 4
         // * 1023 = 13564. The lowest bit of the first byte is floor 1: 0x05 gives FL1 and FL3,
         // and 0x80 in the fourth byte gives FL32.
         s.with_station(1, [](sim::Station& st) {
           st.eeprom[13564] = 0x05;
           st.eeprom[13567] = 0x80;
         });
       },
       [](test::SimHarness& h) {
         // The count is asserted first because the next line indexes the list.
         ASSERT_EQ(h.sim().requests().size(), 1u);
         // The request holds the address high byte first, 0x34FC = 13564, and then the length 4.
         EXPECT_EQ(h.sim().requests()[0].data, (sim::Bytes{0x34, 0xFC, 0x04}));
       }},
      {"get-lift-h of two positions, one without floors",
       {"get-lift-h", "@", "1", "7", "2"}, "  用戶    7：（無樓層） [00 00 00 00]\n  用戶    8：FL2 FL9 [02 01 00 00]\n", "", 0,
       [](sim::Simulator& s) {
         s.with_station(1, [](sim::Station& st) {
           // Position 8 lies 8 * 4 = 32 bytes into the table. Bit 1 of its first byte is FL2 and
           // bit 0 of its second is FL9; position 7, at offset 28, stays zero.
           st.eeprom[9472 + 32] = 0x02;
           st.eeprom[9472 + 33] = 0x01;
         });
       }},
      {"get-lift-h with an unreadable count reads one position", {"get-lift-h", "@", "1", "7", "x"},
       "  用戶    7：（無樓層） [00 00 00 00]\n", "", 0},

      {"get-eeprom-h does not take the upper-case prefix", {"get-eeprom-h", "@", "1", "0X10", "70"}, "",
       "錯誤: invalid digit found in string\n", 1, {}, expect_nothing_sent},
      {"get-eeprom-h prints 32 bytes a line at their addresses",
       {"get-eeprom-h", "@", "1", "0x0x10", "70"},
       "0010: 00 00 01 F4 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
       "0030: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
       "0050: 00 00 00 00 00 AB\n",
       "", 0, [](sim::Simulator& s) { s.with_station(1, [](sim::Station& st) { st.eeprom[0x55] = 0xAB; }); },
       [](test::SimHarness& h) {
         auto reqs = h.sim().requests();
         // Seventy bytes from 0x10 are fetched as 32, 32 and 6. The last request therefore starts
         // at 0x50 and ends with 0x55, where the 0xAB was put.
         ASSERT_EQ(reqs.size(), 3u);
         EXPECT_EQ(reqs[2].data, (sim::Bytes{0x00, 0x50, 6}));
       }},
      {"get-eeprom-h of length 0 reads and prints nothing", {"get-eeprom-h", "@", "1", "10", "0"}, "", "", 0, {},
       expect_nothing_sent},
      {"get-eeprom-h refuses more than the address space", {"get-eeprom-h", "@", "1", "10", "65537"}, "",
       "錯誤: EEPROM 讀取長度不得超過 65536 bytes\n", 1, {}, expect_nothing_sent},

      {"set-timezone-h without a link writes 127 and times on weekdays only",
       {"set-timezone-h", "@", "1", "3", "480", "1080"}, "已讀回核對相符\n", "", 0, {},
       [](test::SimHarness& h) {
         sim::Bytes e = eeprom(h.sim());
         // A time zone takes 32 bytes from 8832 on, so zone 3 covers the offsets 96 to 127.
         sim::Bytes zone(e.begin() + 8832 + 96, e.begin() + 8832 + 128);
         sim::Bytes want(32, 0);
         // Without a link argument the first byte is 127 (0x7F); the next row shows a given link,
         // 5, in the same place.
         want[0] = 0x7F;
         // Each day has four bytes from offset 2, a start and an end in minutes, high byte first:
         // 480 is 0x01E0 and 1080 is 0x0438. Days 1 to 5 are Monday to Friday; days 0 and 6 must
         // stay zero.
         for (int d = 1; d <= 5; ++d) {
           want[2 + 4 * d] = 0x01, want[3 + 4 * d] = 0xE0, want[4 + 4 * d] = 0x04, want[5 + 4 * d] = 0x38;
         }
         EXPECT_EQ(zone, want);
       }},
      {"set-timezone-h with a link", {"set-timezone-h", "@", "1", "3", "480", "1080", "5"}, "已讀回核對相符\n", "", 0, {},
       [](test::SimHarness& h) { EXPECT_EQ(eeprom(h.sim())[8832 + 96], 5); }},
      {"set-timezone-h of a zone the H series does not have sends nothing",
       {"set-timezone-h", "@", "1", "12", "480", "1080"}, "讀回與寫入不符；未自動重寫\n", "錯誤: 未核對相符；未自動重送\n", 1,
       {}, expect_nothing_sent},
      {"set-timezone-h whose write is not taken", {"set-timezone-h", "@", "1", "3", "480", "1080"},
       "讀回與寫入不符；未自動重寫\n", "錯誤: 未核對相符；未自動重送\n", 1,
       [](sim::Simulator& s) { s.inject(fault(FaultKind::AckNotApplied, 0x2A)); },
       [](test::SimHarness& h) { EXPECT_EQ(request_names(h.sim()), (Names{"2A", "12"})); }},
      {"set-timezone-h with a bad end time sends nothing", {"set-timezone-h", "@", "1", "3", "480", "70000"}, "",
       "錯誤: number too large to fit in target type\n", 1, {}, expect_nothing_sent},

      {"get-user-h prints the position", {"get-user-h", "@", "1", "5"}, kSeededUser, "", 0,
       [](sim::Simulator& s) { seed_h_user(s, 5); }},
      {"get-users-h of five positions is refused by the batch read", {"get-users-h", "@", "1", "0", "5"}, "",
       "錯誤: H 系列一次讀取筆數須為 1~4，且不得超出用戶位置範圍\n", 1, {}, expect_nothing_sent},

      {"clear-user-h prints before and after and proves the clear",
       {"clear-user-h", "@", "1", "5"}, std::string("清除前：") + kSeededUser + "清除後：" + kEmptyUser + "已清除並讀回核對相符\n",
       "", 0, [](sim::Simulator& s) { seed_h_user(s, 5); },
       [](test::SimHarness& h) {
         // Read for the line before, write, read back as proof, and read once more for the line
         // after.
         EXPECT_EQ(request_names(h.sim()), (Names{"87", "83", "87", "87"}));
         EXPECT_EQ(h.sim().with_station(1, [](sim::Station& st) { return st.h_users.at(5); }),
                   (std::array<std::uint8_t, 8>{}));
       }},
      {"clear-user-h whose write is not taken fails and does not write again",
       {"clear-user-h", "@", "1", "5"}, std::string("清除前：") + kSeededUser + "清除後：" + kSeededUser,
       "錯誤: 未取得 ACK 或讀回不是全 0；未自動重送\n", 1,
       [](sim::Simulator& s) {
         seed_h_user(s, 5);
         // The write is acknowledged but not stored, so the acknowledgement alone would look like
         // success; the read-back is what exposes it.
         s.inject(fault(FaultKind::AckNotApplied, 0x83));
       },
       [](test::SimHarness& h) { EXPECT_EQ(request_names(h.sim()), (Names{"87", "83", "87", "87"})); }},
      {"clear-user-h without an acknowledgement reads nothing back before printing",
       {"clear-user-h", "@", "1", "5"}, std::string("清除前：") + kSeededUser + "清除後：" + kSeededUser,
       "錯誤: 未取得 ACK 或讀回不是全 0；未自動重送\n", 1,
       [](sim::Simulator& s) {
         seed_h_user(s, 5);
         // With the write refused there is nothing to prove, so the proving read is left out. The
         // read for the line after still runs, which makes three requests instead of four.
         s.inject(fault(FaultKind::Nack, 0x83));
       },
       [](test::SimHarness& h) { EXPECT_EQ(request_names(h.sim()), (Names{"87", "83", "87"})); }},
  };
  golden::run_table(cases, sim::Series::H);
}

// The service keeps what one H-series read gave of the next positions; a user write that the command line sends to
// the same controller meanwhile, from a process of its own, means none of it is used.
TEST(HSeriesTestCommands, AWriteOfTheCommandLineDropsTheServicesReadAhead) {
  test::SimHarness h({1}, sim::Series::H);
  seed_h_user(h.sim(), 5);
  // Keeps 50, 60 and 70 for positions 5, 6 and 7. The ticket is taken at the moment of the call,
  // so it is newer than any write made before it.
  auto keep = [&] {
    const std::vector<std::uint64_t> values{50, 60, 70};
    controller::keep_h_user_values(h.address(), 1, 5, values, controller::h_user_read_ticket(h.address()));
  };
  keep();
  EXPECT_EQ(controller::take_h_user_value(h.address(), 1, 5), 50u);  // kept while nothing else wrote
  keep();
  // The child writes position 5 alone, yet the values for 6 and 7 must go too: a write from
  // another process counts against the whole controller.
  auto run = test::run_program("vorn_access", {"clear-user-h", h.address(), "1", "5"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  for (std::uint16_t position : {5, 6, 7}) EXPECT_EQ(controller::take_h_user_value(h.address(), 1, position), std::nullopt);

  // A read that began before the other process's write keeps nothing either.
  const controller::HUserReadTicket before = controller::h_user_read_ticket(h.address());
  ASSERT_EQ(test::run_program("vorn_access", {"clear-user-h", h.address(), "1", "6"}).exit_code, 0);
  const std::vector<std::uint64_t> late{1};
  // The ticket dates from before the child's write, so the value is not kept, although position 9
  // is not the one that was written.
  controller::keep_h_user_values(h.address(), 1, 9, late, before);
  EXPECT_EQ(controller::take_h_user_value(h.address(), 1, 9), std::nullopt);
  // This process's own writes still leave the other positions for the items that follow.
  keep();
  ASSERT_TRUE(controller::with_device_exchange(h.address(),
                                               controller::build_h_user_write_frame(1, 5, controller::HSeriesUserRecord{})));
  // Position 5 was written by this process; its neighbour 6 keeps the value from the read-ahead.
  EXPECT_EQ(controller::take_h_user_value(h.address(), 1, 6), 60u);
}

// The manual clock is not moved during the test, so both timings print as 0 ms and the lines can
// be compared exactly.
TEST(HSeriesTestCommands, BatchAndSingleReadsTimedAndCompared) {
  platform::ManualClock clock;
  platform::set_clock(&clock);
  std::vector<GoldenCase> cases = {
      {"get-users-h whose two reads agree",
       {"get-users-h", "@", "1", "4", "2"},
       "位置 4：卡號 0:00000 · 密碼 0000 · 模式 0x00 · 時段 0\n" + std::string(kSeededUser) +
           "一次讀 2 筆：0 ms；逐筆讀 2 次：0 ms；兩種讀法一致\n",
       "", 0, [](sim::Simulator& s) { seed_h_user(s, 5); },
       [](test::SimHarness& h) { EXPECT_EQ(request_names(h.sim()), (Names{"87", "87", "87"})); }},
      {"get-users-h against a controller whose batch answer differs from the single reads",
       {"get-users-h", "@", "1", "4", "2"},
       "位置 4：卡號 0:00001 · 密碼 0000 · 模式 0x00 · 時段 0\n" + std::string(kSeededUser) +
           "位置 4 不一致：逐筆讀到\n位置 4：卡號 0:00000 · 密碼 0000 · 模式 0x00 · 時段 0\n"
           "一次讀 2 筆：0 ms；逐筆讀 2 次：0 ms；兩種讀法不一致\n",
       "錯誤: 一次讀多筆與逐筆讀回不一致\n", 1,
       [](sim::Simulator& s) {
         seed_h_user(s, 5);
         // The prefix is position 4 and count 2, which matches the batch read only. The single
         // reads carry count 1 and get the simulator's own records.
         auto f = fault(FaultKind::RawReply, 0x87, {0x00, 0x04, 0x02});
         // A byte 1, then two records of eight bytes: position 4 with card 0:00001, where the
         // simulator holds zeros, and position 5 just as seeded. One position therefore differs.
         sim::Bytes data{1, 0, 0, 0, 1, 0, 0, 0, 0, 0x00, 0x07, 0x00, 0x09, 0x04, 0xD2, 0x80, 0x03};
         f.bytes = sim::short_frame(0, 0x03, data);
         s.inject(f);
       }},
      {"get-users-h stops at the first failed single read without the timing line",
       {"get-users-h", "@", "1", "4", "2"},
       "位置 4：卡號 0:00000 · 密碼 0000 · 模式 0x00 · 時段 0\n" + std::string(kSeededUser), "錯誤: H 系列人員讀回格式不符\n",
       1,
       [](sim::Simulator& s) {
         seed_h_user(s, 5);
         // Count 1 in the prefix lets the batch read through and refuses the single read of
         // position 4. Three refusals outlast that read's tries, so its lines are printed but no
         // comparison or timing follows.
         s.inject(fault(FaultKind::Nack, 0x87, {0x00, 0x04, 0x01}, 3));
       }},
  };
  golden::run_table(cases, sim::Series::H, golden::Runner::in_process);
  // The clock is a local of this test, so the pointer is withdrawn before it goes out of scope.
  platform::set_clock(nullptr);
}

// The H-series self-test's values before it runs: time zone 11, two holidays and the door parameters.
void seed_h_state(sim::Simulator& s) {
  s.with_station(1, [](sim::Station& st) {
    // Zone 11 starts at 8832 + 11 * 32 = 9184.
    const std::uint16_t zone = 9184;
    st.eeprom[zone] = 0x81, st.eeprom[zone + 1] = 0x02;
    st.eeprom[zone + 6] = 0x02, st.eeprom[zone + 8] = 0x03;  // Monday 512 to 768
    // The holiday table starts at 9216 with a month and a day byte for each entry: here 28
    // February and 10 October.
    st.eeprom[9216] = 2, st.eeprom[9217] = 28, st.eeprom[9218] = 10, st.eeprom[9219] = 10;
    // Byte 11 is printed as the operating mode, and bytes 16 and 17 as the master password, 0x04D2
    // = 1234.
    st.eeprom[11] = 2;
    st.eeprom[16] = 0x04, st.eeprom[17] = 0xD2;
    // Times are in hundredths of a second, high byte first: 0x0BB8 = 3000 prints as 30.0 s of
    // alarm, and 0x0096 = 150 below as a closing delay of 1.5 s.
    st.eeprom[20] = 0x0B, st.eeprom[21] = 0xB8;
    st.eeprom[28] = 0x00, st.eeprom[29] = 0x96;
  });
}

// The 32 bytes of zone 11 as seed_h_state leaves them, in the form the self-test prints them.
constexpr const char* kZone11Dump =
    "81 02 00 00 00 00 02 00 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

TEST(SelfTests, HSelftestRestoresWhatItChanged) {
  test::SimHarness h({1}, sim::Series::H);
  seed_h_state(h.sim());
  const sim::Bytes before = eeprom(h.sim());
  auto run = test::run_program("vorn_access", {"h-selftest", h.address(), "1"});
  EXPECT_EQ(run.out, std::string("時段 11 原值：") + kZone11Dump +
                         "\n時段 11 寫入測試值（平日 08:00-18:00、假日可通行）：已讀回核對相符\n"
                         "時段 11 還原：已讀回核對相符\n"
                         "假日原有 2 筆\n"
                         "假日寫入測試（12/25、1/1）：已讀回核對相符\n"
                         "假日還原：已讀回核對相符\n"
                         "參數：開門 5.0s · 警報 30.0s · 關門延遲 1.5s · 操作模式 2 · 主密碼 1234\n"
                         "開門時間 +1 秒：已讀回核對相符\n"
                         "開門時間還原：已讀回核對相符\n"
                         "全部讀回核對相符，並已還原\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  // The whole EEPROM is compared, so a stray write outside the zone, the holidays and the door
  // parameters would show as well.
  EXPECT_EQ(eeprom(h.sim()), before);

  // The test values did reach the controller on the way.
  bool saw_test_zone = false, saw_test_holidays = false, saw_plus_one = false;
  // The end state is the original one, so a self-test that wrote no test values would pass the
  // comparison above. The requests are searched for the values themselves.
  for (const auto& f : h.sim().requests()) {
    const sim::Bytes& d = f.data;
    // The zone's record starts at d[2], behind the zone number in d[0]. Monday's start, offset 6
    // of the record, is thus d[8] and d[9]: 0x01E0 = 480, which is 08:00.
    if (f.func == 0x2A && d.size() >= 10 && d[0] == 11 && d[2] == 0x80 && d[8] == 0x01 && d[9] == 0xE0) {
      saw_test_zone = true;
    }
    // The entries start at d[2], with 1 January ahead of 25 December although the printed step
    // names them the other way round.
    if (f.func == 0x2C && d.size() >= 6 && d[0] == 0 && d[2] == 1 && d[3] == 1 && d[4] == 12 && d[5] == 25) {
      saw_test_holidays = true;
    }
    // Two bytes at address 0x0012: 0x0258 = 600 is 6.0 s, one second above the 5.0 s reported.
    if (f.func == 0x20 && d == sim::Bytes{0x00, 0x12, 0x02, 0x02, 0x58}) saw_plus_one = true;
  }
  EXPECT_TRUE(saw_test_zone);
  EXPECT_TRUE(saw_test_holidays);
  EXPECT_TRUE(saw_plus_one);
}

TEST(SelfTests, HSelftestWithAnEmptyHolidayTableRestoresAnEmptyList) {
  test::SimHarness h({1}, sim::Series::H);
  h.sim().with_station(1, [](sim::Station& st) { st.eeprom[9301] = 7; });  // a day byte behind a zero month byte
  auto run = test::run_program("vorn_access", {"h-selftest", h.address(), "1"});
  EXPECT_NE(run.out.find("\n假日原有 0 筆\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  sim::Bytes e = eeprom(h.sim());
  // The table is 240 bytes, 120 entries of two. Restoring an empty list writes zeros over it, so
  // the lone day byte at 9301 is cleared too; that is why this test does not compare with a
  // snapshot.
  EXPECT_EQ(sim::Bytes(e.begin() + 9216, e.begin() + 9456), sim::Bytes(240, 0));
}

TEST(SelfTests, HSelftestGoesOnAfterAFailedStepAndStillRestores) {
  test::SimHarness h({1}, sim::Series::H);
  seed_h_state(h.sim());
  const sim::Bytes before = eeprom(h.sim());
  // The fault acts once, on the write of the test zone. The restoring write that follows is stored
  // as usual.
  auto f = fault(FaultKind::AckNotApplied, 0x2A);
  h.sim().inject(f);
  auto run = test::run_program("vorn_access", {"h-selftest", h.address(), "1"});
  EXPECT_NE(run.out.find("時段 11 寫入測試值（平日 08:00-18:00、假日可通行）：讀回與寫入不符；未自動重寫\n時段 11 還原：已讀回核對相符\n"),
            std::string::npos)
      << run.out;
  // The last step of the run still appears, so the failed zone step did not cut off the holidays
  // or the opening time.
  EXPECT_NE(run.out.find("開門時間還原：已讀回核對相符\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("全部讀回核對相符"), std::string::npos);
  EXPECT_EQ(run.err, "錯誤: 有項目未核對相符\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(eeprom(h.sim()), before);
}

// A copy of parameter block 0, the one the options self-test changes and restores.
sim::Bytes option_block(sim::Simulator& s) {
  return s.with_station(1, [](sim::Station& st) { return st.param_blocks.at(0); });
}

TEST(SelfTests, OptionsSelftestWrites8OverALockOutOf9AndRestores9) {
  test::SimHarness h;
  // Byte 45 of the block is the number of consecutive errors before lock-out, printed at the end
  // of the second line.
  h.sim().with_station(1, [](sim::Station& st) { st.param_blocks[0][45] = 9; });
  const sim::Bytes before = option_block(h.sim());
  auto run = test::run_program("vorn_access", {"options-selftest", h.address(), "1"});
  EXPECT_EQ(run.out,
            "主門選項：一進一出 false · 強迫開門警報 false · 開門按鈕 false · 關門自鎖 false · 納入考勤 false\n"
            "關門延遲 主 3s／WG 3s · 警戒延遲 0s · 警報延遲 0s · 脅迫密碼 0 · 連續錯誤上鎖 9\n"
            "寫入測試值（切換強迫開門警報、改上鎖次數）：已讀回核對相符\n"
            "還原：已讀回核對相符\n"
            "全部讀回核對相符，並已還原\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(option_block(h.sim()), before);
  std::vector<sim::Bytes> writes;
  for (const auto& f : h.sim().requests()) {
    // Function 0x20 is the parameter write; the two expected are the test values and the restore,
    // in that order.
    if (f.func == 0x20) writes.push_back(f.data);
  }
  ASSERT_EQ(writes.size(), 2u);
  // In the write's data a block byte sits one place later, so byte 45 is found at 46 and byte 31
  // at 32.
  EXPECT_EQ(writes[0][46], 8);          // q[45], after the selector and the node
  EXPECT_EQ(writes[0][32] & 0x20, 0x20);  // q[31] bit 5: the forced-open alarm switched on
  EXPECT_EQ(writes[1][46], 9);
  // The restore has to switch the alarm bit off again as well as put the 9 back.
  EXPECT_EQ(writes[1][32] & 0x20, 0x00);
}

TEST(SelfTests, OptionsSelftestNoticesARestoreThatDidNotTake) {
  test::SimHarness h;
  // Skip 1 lets the test values be stored; the second write, the restore, is acknowledged but not
  // applied, so the read-back still finds the test values.
  h.sim().inject(fault(FaultKind::AckNotApplied, 0x20, {}, 1, 1));
  auto run = test::run_program("vorn_access", {"options-selftest", h.address(), "1"});
  EXPECT_NE(run.out.find("寫入測試值（切換強迫開門警報、改上鎖次數）：已讀回核對相符\n還原：讀回與寫入不符；未自動重寫\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "錯誤: 還原後與原值不符\n");
  EXPECT_EQ(run.exit_code, 1);
  // Reading the options takes two 0x12 requests: original, write, read back, restore, read back.
  // The failed restore is reported and not sent again.
  EXPECT_EQ(request_names(h.sim()), (Names{"12", "12", "20", "12", "12", "20", "12", "12"}));
}

}  // namespace
}  // namespace vorn::app
