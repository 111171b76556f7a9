// The maintenance flag, the collection gate and the busy-work guard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "cloud/cloud_state.h"
#include "controller/collection_hold.h"
#include "controller/maintenance.h"
#include "core/database.h"
#include "support/temp_dir.h"

namespace vorn::cloud {
namespace {

// Eight threads race for one flag. try_begin_maintenance returns a bool, which adds 1 to winners
// for a win and 0 for a loss, so the sum of 1 proves that seven were turned away. The flag is
// process-wide and stays set after its winner's thread has ended, so it must be cleared here or
// the next test would find the gate shut.
TEST(Maintenance, OnlyOneBeginWinsAndEndClears) {
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { winners += controller::try_begin_maintenance(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_TRUE(controller::maintenance_active());
  // An empty result from read_maintenance_gate means the gate is closed; a value is a pass that
  // its holder keeps for as long as the step runs.
  EXPECT_FALSE(controller::read_maintenance_gate().has_value());
  controller::end_maintenance();
  controller::end_maintenance();  // clearing a clear flag leaves it clear
  EXPECT_FALSE(controller::maintenance_active());
  EXPECT_TRUE(controller::read_maintenance_gate().has_value());
}

// The hold flag closes the same gate with no maintenance begun, so a collection step has one call
// to make for both conditions.
TEST(Maintenance, TheCollectionHoldClosesTheGate) {
  controller::set_collection_hold_flag(true);
  EXPECT_FALSE(controller::read_maintenance_gate().has_value());
  controller::set_collection_hold_flag(false);
  EXPECT_TRUE(controller::read_maintenance_gate().has_value());
}

TEST(Maintenance, BeginWaitsForTheCollectionStepInProgress) {
  // Written by the second thread while this one reads it, hence atomic.
  std::atomic<bool> began{false};
  // Declared outside the block so that the thread outlives the gate pass and can be joined after
  // the pass is gone.
  std::thread maintenance;
  {
    auto step = controller::read_maintenance_gate();
    ASSERT_TRUE(step.has_value());
    maintenance = std::thread([&] { began = controller::try_begin_maintenance(); });
    // Gives the thread time to reach the blocking call. A slow start cannot fail the test, because
    // began is still false then too.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(began);
  }
  // The join must come after the block: with step still alive, try_begin_maintenance would keep
  // waiting and the join would hang.
  maintenance.join();
  EXPECT_TRUE(began);
  EXPECT_FALSE(controller::read_maintenance_gate().has_value());
  controller::end_maintenance();
}

// The running flag is looked at first, then queue_advances, then apply_items. Each stage removes
// the reason just reported to uncover the next.
TEST(Maintenance, BusyWorkIsReportedInTableOrder) {
  test::TempDir dir;
  auto db = core::open_database(dir.file("t.db"));
  ASSERT_TRUE(db.has_value());
  EXPECT_TRUE(controller::ensure_update_idle(*db).has_value());  // a new database has nothing running
  controller::exchange_update_running(true);
  EXPECT_EQ(controller::ensure_update_idle(*db).error().message, "背景下載或更新工作正在進行");
  controller::exchange_update_running(false);
  // The rows only need the states the check counts; their owners are not part of this test.
  ASSERT_TRUE(db->exec(
      "PRAGMA foreign_keys=OFF;"
      "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state) VALUES(1,1,'d@1','f','running');"
      "INSERT INTO queue_advances(session_id,receipt_id,device,epoch,position,raw_frame,state)"
      " VALUES(1,1,'d@1','e',1,x'00','prepared'),(1,2,'d@1','e',2,x'00','confirmed');"));
  // Both tables hold unfinished work at this point, yet the queue text comes back; the apply_items
  // row shows up once the queue rows are deleted.
  EXPECT_EQ(controller::busy_work_reason(*db).value(), "有未完成的事件佇列移除工作");
  ASSERT_TRUE(db->exec("DELETE FROM queue_advances"));
  EXPECT_EQ(controller::ensure_update_idle(*db).error().message, "有人員資料正在寫入卡機");
  // With the last busy row gone the check would pass, so the refusal that follows comes from the
  // dropped table alone.
  ASSERT_TRUE(db->exec("DELETE FROM apply_items; DROP TABLE device_scans"));
  EXPECT_FALSE(controller::ensure_update_idle(*db).has_value());  // an unreadable count reports the database's text
}

// The state is read from cloud.json in the database's own directory. A missing file, an empty
// secret, a number in place of a text, a leading byte order mark and text after the closing brace
// all give no state.
TEST(CloudState, RegisteredOnlyWithSiteIdAndSecret) {
  test::TempDir dir;
  std::string db = dir.file("t.db");
  // The temporary stream closes at the end of the statement, so the text is on disk before
  // load_cloud_state reads it.
  auto write = [&](const std::string& text) { std::ofstream(dir.file("cloud.json"), std::ios::binary) << text; };
  EXPECT_FALSE(load_cloud_state(db));
  for (const char* unusable : {"", "{}", R"({"site_id":"s","secret":""})", R"({"site_id":"s"})",
                               "\xEF\xBB\xBF{\"site_id\":\"s\",\"secret\":\"x\"}", R"({"site_id":1,"secret":"x"})",
                               R"({"site_id":"s","secret":"x"} trailing)"}) {
    write(unusable);
    EXPECT_FALSE(load_cloud_state(db)) << unusable;
  }
  // Key order is free and an unknown key is ignored.
  write(R"({"secret":"x","site_id":"s","other":1})");
  auto state = load_cloud_state(db);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->site_id, "s");
}

}  // namespace
}  // namespace vorn::cloud
