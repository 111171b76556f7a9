// The cloud worker against the fake cloud service on loopback with real database files: the heartbeat's due
// rule, the loop's waits and first heartbeat with its exact request, the owed deletion retried an hour later on
// a test clock, and the upload of each new daily backup once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backup/restore_points.h"
#include "cloud/cloud_worker.h"
#include "cloud_site.h"
#include "platform/clock.h"
#include "core/settings.h"
#include "core/text.h"
#include "support/db_fixture.h"

namespace vorn::cloud {
namespace {

using fake_cloud::Fault;
using test::CloudSite;

TEST(HeartbeatDue, FollowsThePushedPeriodAndRetriesFailuresAfterFifteenMinutes) {
  struct Case {
    std::uint64_t hours;
    std::uint64_t last_try;
    const char* last_error;
    std::uint64_t now;
    bool due;
  };
  const std::uint64_t t = 1'800'000'000;
  const Case cases[] = {
      {0, t, "", t + 21'599, false},          // none pushed: six hours
      {0, t, "", t + 21'600, true},
      {2, t, "", t + 7'199, false},           // two hours
      {2, t, "", t + 7'200, true},
      {168, t, "", t + 604'800, true},
      {2, t, "無法連線", t + 899, false},       // after a failure: fifteen minutes, whatever the period
      {2, t, "無法連線", t + 900, true},
      {168, t, "停權中", t + 900, true},
      {0, t + 5'000, "", t, false},            // last_try in the future: elapsed counts as 0
      {0, t + 5'000, "x", t, false},
      {0, 0, "", t, true},                     // never tried
      {UINT64_MAX, t, "", UINT64_MAX, false},  // a period beyond any clock never comes due
  };
  for (const Case& c : cases) {
    CloudState s;
    s.heartbeat_hours = c.hours;
    s.last_try = c.last_try;
    s.last_error = c.last_error;
    EXPECT_EQ(heartbeat_due(s, c.now), c.due) << c.hours << " " << c.last_try << " '" << c.last_error << "' " << c.now;
  }
}

TEST(CloudWorker, StartsTheLinksWaitsThirtySecondsThenSendsTheFirstHeartbeatWithItsExactBody) {
  CloudSite site;
  site.fake.set_push(nlohmann::json{{"params", {{"heartbeat_hours", 500}}}});
  std::atomic<int> links{0};
  std::vector<std::int64_t> waits;
  std::vector<std::size_t> heartbeats_at_wait;
  CloudWorkerHooks hooks;
  hooks.run_remote_tunnel = [&](const std::string& path) { links += path == site.db_path ? 1 : 100; };
  hooks.run_branch_host_link = [&](const std::string& path) { links += path == site.db_path ? 10 : 100; };
  hooks.sleep_ms = [&](std::int64_t ms) {
    waits.push_back(ms);
    heartbeats_at_wait.push_back(site.fake.requests_to("/api/v1/heartbeat").size());
    return waits.size() < 3;
  };
  run_cloud_worker(site.db_path, hooks);

  EXPECT_EQ(waits, (std::vector<std::int64_t>{30'000, 60'000, 60'000}));
  // Nothing before the first wait; one heartbeat on the first pass, none on the second (not due).
  EXPECT_EQ(heartbeats_at_wait, (std::vector<std::size_t>{0, 1, 1}));
  for (int i = 0; i < 200 && links != 11; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(links, 11);
  auto sent = site.fake.requests_to("/api/v1/heartbeat");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer s1.k1");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"version":"0.2.157","devices":0,"remote_enabled":false,"support_enabled":true})");
  // The pushed period is kept within its range; the accepted exchange leaves no error.
  EXPECT_EQ(site.state().heartbeat_hours, 168u);
  EXPECT_EQ(site.state().last_error, "");
}

TEST(CloudWorker, AnUnregisteredSiteSendsNothingAndAFailedHeartbeatIsRecorded) {
  CloudSite site;
  std::filesystem::remove(cloud_state_path(site.db_path));
  cloud_worker_pass(site.db_path, true);
  EXPECT_TRUE(site.fake.requests().empty());

  // A heartbeat the cloud refuses sets last_error, which brings the next try forward to 900 s.
  CloudState s;
  s.site_id = "s1";
  s.secret = "k1";
  ASSERT_TRUE(save_cloud_state(site.db_path, s));
  site.fake.set_fault("/api/v1/heartbeat", Fault::refuse_500);
  cloud_worker_pass(site.db_path, true);
  EXPECT_EQ(site.state().last_error, "雲端服務暫時無法處理");
  EXPECT_TRUE(heartbeat_due(site.state(), site.state().last_try + 900));
}

// The test clock for the whole process while it lives.
struct PinnedClock {
  PinnedClock() { platform::set_clock(&clock); }
  ~PinnedClock() { platform::set_clock(nullptr); }
  std::uint64_t now() { return static_cast<std::uint64_t>(clock.unix_ms() / 1000); }
  void advance_s(std::int64_t s) { clock.advance_ms(s * 1000); }
  platform::ManualClock clock;
};

TEST(CloudWorker, AnOwedDeletionIsRetriedNoSoonerThanAnHourAfterTheLastAttempt) {
  CloudSite site;
  PinnedClock clock;
  site.change([&](CloudState& s) {
    s.last_try = clock.now();  // no heartbeat due
    s.backup_purge = true;
    s.backup_try_at = clock.now();
  });
  auto deletes = [&] {
    std::size_t n = 0;
    for (auto& r : site.fake.requests_to("/api/v1/backups")) n += r.method == "DELETE";
    return n;
  };
  cloud_worker_pass(site.db_path, false);
  EXPECT_EQ(deletes(), 0u);

  // An hour later the cloud cannot be reached: the attempt is recorded and the next waits another hour.
  site.fake.set_fault("/api/v1/backups", Fault::drop);
  clock.advance_s(3600);
  cloud_worker_pass(site.db_path, false);
  EXPECT_EQ(deletes(), 1u);
  EXPECT_TRUE(site.state().backup_purge);
  EXPECT_EQ(site.state().backup_try_at, clock.now());
  clock.advance_s(3599);
  cloud_worker_pass(site.db_path, false);
  EXPECT_EQ(deletes(), 1u);

  site.fake.clear_faults();
  clock.advance_s(1);
  cloud_worker_pass(site.db_path, false);
  EXPECT_EQ(deletes(), 2u);
  EXPECT_FALSE(site.state().backup_purge);
  for (auto& r : site.fake.requests_to("/api/v1/backups")) EXPECT_EQ(r.header("Authorization"), "Bearer s1.k1");
}

// A daily backup run of the day with its restore point in the backup folder.
void add_daily_run(core::Db& db, const std::string& day) {
  auto id = backup::create_backup_point(db, "每日自動備份 · " + day, backup::kKindRestoreGuard);
  ASSERT_TRUE(id) << id.error().message;
  auto stmt = db.prepare("INSERT INTO scheduled_backup_runs(run_date,status,backup_id) VALUES(?1,'ok',?2)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_all(day, *id));
  ASSERT_TRUE(stmt->step());
}

TEST(CloudWorker, UploadsEachNewSuccessfulDailyBackupOnceAndNeverAFileOutsideTheBackupFolder) {
  CloudSite site;
  auto db = site.db();
  site.change([](CloudState& s) {
    s.last_try = static_cast<std::uint64_t>(core::unix_now());
    s.backup_enabled = true;
  });
  cloud_worker_pass(site.db_path, false);
  EXPECT_TRUE(site.fake.backup_copies().empty());  // no daily backup yet

  add_daily_run(db, "2026-05-01");
  ASSERT_TRUE(db.exec("INSERT INTO scheduled_backup_runs(run_date,status) VALUES('2026-05-03','failed')"));
  cloud_worker_pass(site.db_path, false);
  cloud_worker_pass(site.db_path, false);
  auto copies = site.fake.backup_copies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].day, "2026-05-01");
  EXPECT_EQ(site.fake.requests_to("/api/v1/backup").size(), 1u);
  EXPECT_EQ(site.state().backup_day, "2026-05-01");
  EXPECT_EQ(site.state().backup_size, copies[0].gzip.size());

  add_daily_run(db, "2026-05-02");
  cloud_worker_pass(site.db_path, false);
  EXPECT_EQ(site.fake.requests_to("/api/v1/backup").size(), 2u);
  EXPECT_EQ(site.state().backup_day, "2026-05-02");

  // A newer run whose stored path points elsewhere (a tampered or restored database) sends nothing.
  add_daily_run(db, "2026-05-04");
  ASSERT_TRUE(db.exec("UPDATE migration_backups SET path='/etc/hostname' WHERE id=(SELECT backup_id FROM "
                      "scheduled_backup_runs WHERE run_date='2026-05-04')"));
  cloud_worker_pass(site.db_path, false);
  EXPECT_EQ(site.fake.requests_to("/api/v1/backup").size(), 2u);
  EXPECT_EQ(site.state().backup_day, "2026-05-02");
}

TEST(CloudWorker, AFailedUploadWaitsAnHourBeforeTheWorkerTriesAgain) {
  CloudSite site;
  PinnedClock clock;
  auto db = site.db();
  site.change([&](CloudState& s) {
    s.last_try = clock.now();
    s.backup_enabled = true;
  });
  add_daily_run(db, "2026-05-01");
  site.fake.set_fault("/api/v1/backup", Fault::refuse_500);
  cloud_worker_pass(site.db_path, false);
  EXPECT_EQ(site.state().backup_error, "雲端服務暫時無法處理");
  EXPECT_EQ(site.state().backup_fails, 1u);
  EXPECT_EQ(site.state().backup_day, "");
  site.fake.clear_faults();
  clock.advance_s(3599);
  cloud_worker_pass(site.db_path, false);
  EXPECT_EQ(site.fake.requests_to("/api/v1/backup").size(), 1u);
  clock.advance_s(1);
  cloud_worker_pass(site.db_path, false);
  EXPECT_EQ(site.fake.requests_to("/api/v1/backup").size(), 2u);
  EXPECT_EQ(site.state().backup_day, "2026-05-01");
  EXPECT_EQ(site.state().backup_error, "");
  EXPECT_EQ(site.state().backup_fails, 0u);
}

}  // namespace
}  // namespace vorn::cloud
