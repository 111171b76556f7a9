// poll, events and status as a technician runs them: the built program against a simulated controller (the silent
// controller through the program's main in this process, where the link's time-out can be shortened).
#include <gtest/gtest.h>

#include "app/test_command_table.h"
#include "controller/event.h"
#include "controller/exchange.h"
#include "support/run_program.h"
#include "support/sim_harness.h"

namespace vorn::app {
namespace {

using sim::Fault;
using sim::FaultKind;
using test::run_program;
using test::SimHarness;

std::vector<std::uint8_t> bytes_of(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 3) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(ControllerCommands, PollPrintsRequestReplyAndDecodedReply) {
  SimHarness h;
  auto run = run_program("vorn_access", {"poll", h.address(), "1"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "TX poll  : 7E 04 01 18 E6 FF\nRX       : 7E 04 00 04 FB FF\n  echo func=0x04  source-node=0\n");
  EXPECT_EQ(run.err, "");
}

TEST(ControllerCommands, StatusPrintsTheQueueStatus) {
  SimHarness h;
  h.sim().with_station(1, [](sim::Station& s) {
    for (int i = 0; i < 300; ++i) s.record_event(sim::SimEvent{});
    s.in_ptr = 16;
    s.out_ptr = 15;
  });
  auto run = run_program("vorn_access", {"status", h.address(), "1"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "RX: 7E 13 00 03 00 01 2C 00 00 10 00 00 0F 00 00 00 00 00 00 CE 1D\n"
            "  事件數=300  inPtr=16  outPtr=15\n");
  ASSERT_EQ(h.sim().received().size(), 1u);
  EXPECT_EQ(sim::hex(h.sim().received()[0].bytes), "7E 07 01 25 FF FF FF 24 47");
}

TEST(ControllerCommands, StatusNamesAReplyThatIsNoQueueStatus) {
  SimHarness h;
  Fault ack;
  ack.kind = FaultKind::RawReply;
  ack.bytes = bytes_of("7E 04 00 04 FB FF");
  h.sim().inject(ack);
  auto run = run_program("vorn_access", {"status", h.address(), "1"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "RX: 7E 04 00 04 FB FF\n  非佇列狀態回應 (func=0x04)\n");
}

TEST(ControllerCommands, EventsOnAnEmptyQueueAndWithAnEvent) {
  SimHarness h;
  auto empty = run_program("vorn_access", {"events", h.address(), "1"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "RX: 7E 04 00 04 FB FF\n  無事件可解（ACK / 無紀錄）\n");

  h.sim().with_station(1, [](sim::Station& s) {
    s.record_event(sim::SimEvent{0x0B, 30, 45, 14, 3, 15, 6, 25, 2, 7, 5, 76845});
    s.record_event(sim::SimEvent{49, 0, 0, 8, 3, 15, 6, 25, 1, 0, 1, 0});
  });
  auto run = run_program("vorn_access", {"events", h.address(), "1"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "RX: 7E 19 00 0B 01 1E 2D 0E 03 0F 06 19 02 00 07 00 05 00 00 00 01 00 00 2C 2D DB D9\n"
            "  2025-06-15 14:45:30 | node   1 | user     7 | card 1:11309 | 允許｜刷卡 (0x0B)\n");
  // Reading the oldest event does not advance the queue.
  EXPECT_EQ(h.sim().with_station(1, [](sim::Station& s) { return s.events.size(); }), 2u);

  h.sim().with_station(1, [](sim::Station& s) { s.events.pop_front(); });
  auto saver = run_program("vorn_access", {"events", h.address(), "1"});
  EXPECT_NE(saver.out.find("| user     0 | card 0:00000 | 節電器｜啟動 (0x31)\n"), std::string::npos) << saver.out;

  // A power-saver event with a user and a card whose high half is 1: the whole line.
  h.sim().with_station(1, [](sim::Station& s) {
    s.events.clear();
    s.record_event(sim::SimEvent{49, 2, 1, 8, 2, 6, 5, 24, 1, 7, 1, 0x0001007B});
  });
  auto carded = run_program("vorn_access", {"events", h.address(), "1"});
  EXPECT_EQ(carded.exit_code, 0) << carded.err;
  EXPECT_TRUE(carded.out.ends_with(
      "\n  2024-05-06 08:01:02 | node   1 | user     7 | card 1:00123 | 節電器｜啟動 (0x31)\n"))
      << carded.out;
}

TEST(ControllerCommands, PollOfALongFrameReplyShowsWhyItDoesNotDecode) {
  SimHarness h;
  Fault lng;
  lng.kind = FaultKind::RawReply;
  lng.bytes = bytes_of("FF 00 5A A5 00 05 01 8F 21 50 01");
  h.sim().inject(lng);
  auto run = run_program("vorn_access", {"poll", h.address(), "1"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "TX poll  : 7E 04 01 18 E6 FF\nRX       : FF 00 5A A5 00 05 01 8F 21 50 01\n"
            "  解析失敗: 錯誤標頭 0xFF（預期 0x7E）\n");
}

TEST(ControllerCommands, BadStationIsRefusedBeforeAnythingIsSent) {
  SimHarness h;
  auto run = run_program("vorn_access", {"poll", h.address(), "abc"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "錯誤: node 須為 0~255: abc\n");
  EXPECT_EQ(h.sim().connections(), 0);
}

TEST(ControllerCommands, SilentControllerGivesTheNoReplyTextAfterAboutThreeSeconds) {
  // The program waits the link's exchange time-out for a reply: three seconds unless a test shortens it.
  EXPECT_EQ(controller::link_timings().exchange_timeout_ms, 3000);
  // Shortened here, so the silence costs milliseconds; the program's main runs in this process to use it.
  SimHarness h({1}, sim::Series::E, 50);
  Fault quiet;
  quiet.kind = FaultKind::Silence;
  quiet.times = -1;
  h.sim().inject(quiet);
  auto run = golden::run_in_process({"events", h.address(), "1"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "錯誤: 連得上卡機，但沒有收到回應：可能有其他軟體（例如 701Voveda）正在連線這台卡機，或站號設定不對\n");
  // The one read reached the controller and was waited out on its open connection, not sent again.
  EXPECT_EQ(h.functions(), std::vector<std::uint8_t>{controller::kFuncEventRead});
  EXPECT_EQ(h.sim().connections(), 1);
}

}  // namespace
}  // namespace vorn::app
