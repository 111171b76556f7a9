// ingest as a technician runs it: the built program against a simulated controller, reading the queue's head
// into the database without ever removing it.
#include <gtest/gtest.h>

#include "core/database.h"
#include "support/db_fixture.h"
#include "support/http_client.h"
#include "support/run_program.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace vorn::app {
namespace {

using test::run_program;
using test::SimHarness;

// Two passes built here share the same time and differ only in user number and card; user 7 gets
// card 0x00010007. The tests can therefore tell from user_no alone which queued event was stored.
sim::SimEvent card_pass(std::uint16_t user) {
  sim::SimEvent e;
  e.user_no = user;
  e.card = 0x00010000u + user;
  e.year = 25, e.month = 3, e.day = 4, e.hour = 8, e.minute = 30, e.second = 15;
  return e;
}

// Opens its own connection once the program has ended, so it sees only what the program really
// committed to the file.
std::vector<std::string> rows(const std::string& path, const std::string& query) {
  auto db = core::open_database(path);
  EXPECT_TRUE(db);
  return vorn::test::db_rows(*db, query);
}

TEST(Ingest, StoresTheHeadEventOnceAndNeverAdvancesTheQueue) {
  SimHarness h;
  // Two events are needed: if a poll removed the head, the next poll would deliver user 8 and a
  // second row would appear.
  h.sim().with_station(1, [](sim::Station& s) {
    s.record_event(card_pass(7));
    s.record_event(card_pass(8));
  });
  test::TempDir dir;
  std::string db = dir.file("t.db");
  auto run = run_program("vorn_access", {"ingest", db, h.address(), "1", "3"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "  + " + h.address() + "@1 事件已落盤\n輪詢 3 次，新增 1 筆事件（唯讀；未移除控制器緩衝）\n");
  // One 0x25 request per poll and nothing else; a command that advances the queue would show up in
  // this list.
  EXPECT_EQ(h.functions(), (std::vector<std::uint8_t>{0x25, 0x25, 0x25}));
  EXPECT_EQ(h.sim().with_station(1, [](sim::Station& s) { return s.events.size(); }), 2u);
  // All three polls met the same head, so there is one event row for user 7 and one receipt whose
  // seen_count reached 3.
  EXPECT_EQ(rows(db, "SELECT user_no FROM access_events"), std::vector<std::string>{"7"});
  EXPECT_EQ(rows(db, "SELECT state,seen_count FROM event_receipts"), std::vector<std::string>{"parsed|3"});
  EXPECT_EQ(rows(db, "SELECT state,failures FROM event_transport_health"), std::vector<std::string>{"response|0"});
  EXPECT_EQ(rows(db, "SELECT COUNT(*) FROM queue_advances"), std::vector<std::string>{"0"});
}

TEST(Ingest, APollsTextThatIsNoNumberPollsFiveTimesAndZeroPollsSendsNothing) {
  SimHarness h;
  test::TempDir dir;
  auto five = run_program("vorn_access", {"ingest", dir.file("t.db"), h.address(), "1", "abc"});
  EXPECT_EQ(five.exit_code, 0) << five.err;
  EXPECT_EQ(five.out, "輪詢 5 次，新增 0 筆事件（唯讀；未移除控制器緩衝）\n");
  EXPECT_EQ(h.functions().size(), 5u);
  // Without clearing the log, the five requests of the first run would hide whether the second run
  // sent any.
  h.sim().clear_log();
  auto none = run_program("vorn_access", {"ingest", dir.file("t.db"), h.address(), "1", "0"});
  EXPECT_EQ(none.out, "輪詢 0 次，新增 0 筆事件（唯讀；未移除控制器緩衝）\n");
  EXPECT_TRUE(h.functions().empty());
}

TEST(Ingest, AnUnreachableControllerRecordsOneFailedPollAndEndsWithExitOne) {
  // A port that was free a moment ago: connecting is refused.
  const std::uint16_t port = test::free_port();
  ASSERT_NE(port, 0);
  std::string address = "127.0.0.1:" + std::to_string(port);

  test::TempDir dir;
  std::string db = dir.file("t.db");
  // The poll count is left out here. The failure count of 1 checked below shows that the run ended
  // at its first failed poll instead of trying again.
  auto run = run_program("vorn_access", {"ingest", db, address, "1"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(run.err.rfind("錯誤: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("os error"), std::string::npos) << run.err;
  EXPECT_EQ(rows(db, "SELECT state,failures FROM event_transport_health"),
            std::vector<std::string>{"transport_error|1"});
}

}  // namespace
}  // namespace vorn::app
