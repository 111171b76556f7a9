// Nothing lost: a collecting process killed at each step between storing an event and advancing the
// controller's queue, then started again on the same file, ends with every event the controller held stored
// exactly once, one advance per event, and no advance ever sent while the event at the head was not stored.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "collection_fixture.h"
#include "core/database.h"
#include "events/queue_resolve.h"
#include "support/db_fixture.h"
#include "support/run_program.h"
#include "support/sim_harness.h"
#include "support/temp_dir.h"

namespace vorn::events {
namespace {

using test::card_pass;

struct ChildEnd {
  bool killed = false;
  int exit_code = -1;
  std::string err;
};

// The collecting process on the file, with the crash point set when given (an empty one arms nothing).
ChildEnd run_child(const std::string& db, const std::string& address, const std::string& crash_at) {
  auto run = vorn::test::run_program(COLLECTION_CHILD, {db, address}, "", "", {"VORN_CRASH_POINT=" + crash_at});
  return {run.exit_code == vorn::test::kCrashPointExit, run.exit_code, run.err};
}

class Crash : public ::testing::TestWithParam<const char*> {};

TEST_P(Crash, AKilledCollectorLosesNothingAndNeverAdvancesPastAnUnstoredEvent) {
  const std::string point = GetParam();
  for (int hit = 1; hit <= 3; ++hit) {
    SCOPED_TRACE(point + ":" + std::to_string(hit));
    vorn::test::TempDir dir;
    vorn::test::SimHarness harness({1}, sim::Series::E, 3000);
    const std::string path = dir.file("vorn.db");
    const std::string device = harness.address() + "@1";
    auto db = core::open_database(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO configured_devices(device_key,address,node,name) VALUES('" + device + "','" +
                         harness.address() + "',1,'門')"));
    harness.sim().with_station(1, [](sim::Station& s) {
      for (std::uint16_t u : {7, 8, 9}) s.record_event(card_pass(u, static_cast<std::uint8_t>(u)));
    });

    // At every advance command, the event it removes must already be in the database.
    std::mutex mutex;
    std::map<int, int> advances;  // user number of the head event -> advance commands
    int unstored = 0;
    harness.sim().set_request_hook([&](const sim::SimFrame& f) {
      if (f.func != controller::kFuncQueueAdvance) return;
      auto head = harness.sim().with_station(1, [](sim::Station& s) {
        return s.events.empty() ? sim::SimEvent{} : s.events.front();
      });
      auto reader = core::open_database_plain(path);
      auto found = reader ? reader->query_int("SELECT COUNT(*) FROM access_events WHERE source_device=?1 AND "
                                              "user_no=?2",
                                              device, static_cast<int>(head.user_no))
                          : Result<std::optional<std::int64_t>>(std::unexpected(reader.error()));
      std::lock_guard guard(mutex);
      ++advances[head.user_no];
      if (!found || found->value_or(0) != 1) ++unstored;
    });

    ChildEnd crashed = run_child(path, harness.address(), point + ":" + std::to_string(hit));
    ASSERT_TRUE(crashed.killed) << "exit " << crashed.exit_code << ": " << crashed.err;
    // Started again until it settles; an advance marked sent whose frame never left cannot be proven, and the
    // operator resolves it.
    for (int run = 0; run < 3; ++run) {
      ChildEnd again = run_child(path, harness.address(), "");
      ASSERT_EQ(again.exit_code, 0) << again.err;
      auto held = db->query_text("SELECT reason FROM queue_holds");
      ASSERT_TRUE(held);
      if (!*held) break;
      EXPECT_EQ(point, "after_inflight");
      EXPECT_EQ(**held, "advance_not_proven");
      ASSERT_TRUE(resolve_queue(*db, device));
    }

    EXPECT_TRUE(harness.sim().with_station(1, [](sim::Station& s) { return s.events.empty(); }));
    EXPECT_EQ(vorn::test::db_rows(*db, "SELECT user_no,COUNT(*) FROM access_events GROUP BY user_no"),
              (std::vector<std::string>{"7|1", "8|1", "9|1"}));
    EXPECT_EQ(vorn::test::db_rows(*db, "SELECT COUNT(*) FROM punches"), std::vector<std::string>{"3"});
    EXPECT_EQ(vorn::test::db_rows(*db, "SELECT COUNT(*) FROM queue_advances WHERE state='confirmed'"),
              std::vector<std::string>{"3"});
    std::lock_guard guard(mutex);
    EXPECT_EQ(unstored, 0);
    EXPECT_EQ(advances, (std::map<int, int>{{7, 1}, {8, 1}, {9, 1}}));
    harness.sim().set_request_hook(nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, Crash,
                         ::testing::Values("after_receipt", "after_event", "after_prepare", "after_inflight",
                                           "after_send"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vorn::events
