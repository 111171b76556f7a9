// The background checker's rounds on a manual clock (Asia/Taipei): the six-hour check, the window and its
// midnight wrap, the 900 s spacing of automatic installs, the modes, a site without a cloud link, and the
// start-up repair.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/cloud_state.h"
#include "cloud/update_checker.h"
#include "cloud/update_install.h"
#include "controller/maintenance.h"
#include "core/cli.h"
#include "core/database.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "support/db_fixture.h"
#include "support/temp_dir.h"
#include "update_world.h"

namespace vorn::cloud {
namespace {

namespace fs = std::filesystem;

// 2026-01-01 00:00 in Taipei (UTC+8) as Unix milliseconds.
constexpr std::int64_t kMidnightMs = 1'767'196'800'000;

struct CheckerFixture : ::testing::Test {
  test::TempDir dir;
  std::string db_path = dir.file("vorn.db");
  platform::ManualClock clock{kMidnightMs};
  int checks = 0, installs = 0;
  CheckerActions actions;

  void SetUp() override {
    platform::set_clock(&clock);
    auto db = core::open_database(db_path).value();
    CloudState state;
    state.site_id = "site1";
    state.secret = "s";
    state.status = "active";
    ASSERT_TRUE(save_cloud_state(db_path, state));
    const std::string text = update_test::manifest_text("x", "https://cloud.example/next.exe");
    ASSERT_TRUE(core::set_setting(db, "update_manifest", text));
    ASSERT_TRUE(core::set_setting(db, "update_signature", update_test::dev_signature(text)));
    actions.check = [this](const std::string& p) {
      EXPECT_EQ(p, db_path);
      ++checks;
      auto d = core::open_database(p).value();
      (void)core::set_setting(d, "update_last_check", std::to_string(core::unix_now()));
    };
    actions.install = [this](const std::string&) { ++installs; };
  }
  void TearDown() override { platform::set_clock(nullptr); }
  void set(const std::string& key, const std::string& value) {
    auto db = core::open_database(db_path).value();
    ASSERT_TRUE(core::set_setting(db, key, value));
  }
  // A round at hh:mm of the pinned day (or the next one when the time lies before the clock).
  void round_at(int hour, int minute, int day = 0) {
    clock.set_unix_ms(kMidnightMs + (day * 1440LL + hour * 60 + minute) * 60'000);
    update_checker_round(db_path, actions);
  }
};

TEST_F(CheckerFixture, ManualModeChecksEverySixHoursAndNeverInstalls) {
  set("update_mode", "manual");
  round_at(3, 0);
  EXPECT_EQ(checks, 1);
  round_at(8, 59);  // 5 h 59 min later
  EXPECT_EQ(checks, 1);
  round_at(9, 0);  // 21600 s > 21599
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(installs, 0);
  set("update_mode", "off");
  round_at(16, 0);
  EXPECT_EQ(checks, 2);
}

TEST_F(CheckerFixture, AWindowAfterElevenThirtyRunsPastMidnightAndAttemptsAre900SecondsApart) {
  set("update_window", "23:30");
  set("update_last_check", std::to_string(kMidnightMs / 1000));
  round_at(23, 29);
  EXPECT_EQ(installs, 0);
  round_at(0, 15, 1);
  EXPECT_EQ(installs, 1);
  auto db = core::open_database(db_path).value();
  EXPECT_EQ(core::get_setting(db, "update_last_attempt").value(), std::to_string(core::unix_now()));
  round_at(0, 25, 1);  // ten minutes later: within the 900 s, even though that install failed at once
  EXPECT_EQ(installs, 1);
  round_at(0, 29, 1);  // fourteen minutes: still too soon
  EXPECT_EQ(installs, 1);
  set("update_last_attempt", "0");
  round_at(0, 31, 1);  // past the window's hour
  EXPECT_EQ(installs, 1);
  round_at(23, 30, 1);
  EXPECT_EQ(installs, 2);
  // Checks: at 23:29 (more than six hours after the stored one) and a day later at 23:30.
  EXPECT_EQ(checks, 2);
}

TEST_F(CheckerFixture, NothingInstallsWhatDoesNotApplyAndASiteWithoutACloudLinkIsNotChecked) {
  set("update_window", "03:00");
  set("update_blocked_version", VORN_NEXT_VERSION);
  round_at(3, 10);
  EXPECT_EQ(installs, 0);
  EXPECT_EQ(checks, 1);
  set("update_blocked_version", "");
  set("update_window", "3:00 pm");  // does not parse: the round ends
  round_at(3, 20);
  EXPECT_EQ(installs, 0);
  set("update_window", "03:00");
  controller::exchange_update_running(true);
  round_at(3, 30);
  EXPECT_EQ(installs, 0);
  controller::exchange_update_running(false);
  round_at(3, 40);
  EXPECT_EQ(installs, 1);

  fs::remove(cloud_state_path(db_path));
  set("update_last_check", "0");
  set("update_last_attempt", "0");
  round_at(3, 50);
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(installs, 1);
}

TEST_F(CheckerFixture, TheStartUpRepairSettlesOnlyRunsOlderThanTenMinutes) {
  const std::int64_t now = kMidnightMs / 1000;
  {
    auto db = core::open_database(db_path).value();
    const std::string running = core::kProgramVersion;
    ASSERT_TRUE(db.run("INSERT INTO update_runs(from_version,to_version,trigger,started_at) VALUES"
                       "('0.2.156',?1,'auto',?2),('0.2.157','0.2.159','auto',?2),('0.2.157','0.2.160','manual',?3)",
                       running, now - 660, now - 540));
    ASSERT_TRUE(db.run("INSERT INTO update_runs(from_version,to_version,trigger,state,detail,started_at) VALUES"
                       "('0.2.155','0.2.156','auto','rolled_back','x',1)"));
    ASSERT_TRUE(core::set_setting(db, "update_probation_until", std::to_string(now - 1)));
  }
  update_test::write_file(update_dir(db_path) / "helper.exe", "helper", true);
  repair_update_state(db_path);
  auto db = core::open_database(db_path).value();
  const std::string detail = "更新程式未回報結果，依目前執行版本判定";
  EXPECT_EQ(test::db_rows(db, "SELECT state,detail,finished_at FROM update_runs ORDER BY id"),
            (std::vector<std::string>{"success|" + detail + "|" + std::to_string(now),
                                      "unknown|" + detail + "|" + std::to_string(now), "applying||NULL",
                                      "rolled_back|x|NULL"}));
  EXPECT_FALSE(core::get_setting(db, "update_probation_until").value());
  EXPECT_FALSE(fs::exists(update_dir(db_path) / "helper.exe"));
  // A probation still running stays.
  ASSERT_TRUE(core::set_setting(db, "update_probation_until", std::to_string(now + 100)));
  repair_update_state(db_path);
  EXPECT_TRUE(core::get_setting(db, "update_probation_until").value());
}

}  // namespace
}  // namespace vorn::cloud
