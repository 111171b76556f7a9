// The updater's stop, swap and start against a real service of the Service Control Manager: the installed
// update-test program runs as the service, the next release is staged with a manifest signed at test time, and
// the updater (this process, with its system calls aimed at the test's own service) stops the service through
// the manager, replaces the program file the service ran from with MoveFileExW, starts the new version and
// proves it with GET /api/health; a version that never proves itself is rolled back, program and database.
#include <gtest/gtest.h>

#include "../update/update_world.h"
#include "app/update_apply.h"
#include "cloud/update_install.h"
#include "core/database.h"
#include "core/settings.h"
#include "platform/files.h"
#include "scm_fixture.h"
#include "support/db_fixture.h"
#include "support/file_bytes.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace vorn::service_test {
namespace {

namespace fs = std::filesystem;

class UpdateUnderTheManager : public ScmFixture {
 protected:
  void SetUp() override {
    ScmFixture::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(program_.parent_path());
    fs::create_directories(dir_.path() / "data");
    fs::copy_file(build_dir() / "vorn_access_updtest.exe", program_);
    old_bytes_ = test::read_bytes(program_);
    next_bytes_ = test::read_bytes(build_dir() / "vorn_access_next.exe");
    ASSERT_FALSE(old_bytes_.empty());
    ASSERT_FALSE(next_bytes_.empty());
    {
      auto db = core::open_database(db_path_).value();
      ASSERT_TRUE(core::set_setting(db, "marker", "before"));
      ASSERT_TRUE(db.run("INSERT INTO update_runs(from_version,to_version,trigger,started_at) VALUES(?1,?2,'manual',1)",
                         std::string(VORN_PROJECT_VERSION), std::string(VORN_NEXT_VERSION)));
      run_id_ = db.last_insert_rowid();
    }
    port_ = test::free_port();
    ASSERT_NO_FATAL_FAILURE(create(program_, db_path_, port_));
    ASSERT_TRUE(app::updater::start_named_service(name_));
    ASSERT_EQ(health_version(port_), VORN_PROJECT_VERSION);
  }

  // The updater's system: the real manager and the real probe, aimed at this test's service. Once the
  // roll-back has stopped the service, the database is changed after its copy was taken, which the restore must
  // undo (changed while the service is stopped: two processes that open a database at the same moment while
  // nobody has it open may both set up its shared memory under SQLite's Windows layer).
  app::UpdaterSystem system() {
    app::UpdaterSystem s;
    s.stop_service = [this]() -> Result<void> {
      TRY(app::updater::stop_named_service(name_));
      if (++stops_ == 2) {
        auto db = core::open_database_plain(db_path_);
        EXPECT_TRUE(db && core::set_setting(*db, "marker", "after the copy"));
      }
      return {};
    };
    s.start_service = [this] { return app::updater::start_named_service(name_); };
    s.probe_health = [this](std::string_view address, std::string_view version) {
      ++probes_;
      return app::updater::probe_health(address, version);
    };
    s.probe_pause_ms = 100;
    return s;
  }
  app::UpdateOutcome apply() {
    return app::apply_staged_update({db_path_, "127.0.0.1:" + std::to_string(port_), run_id_, program_}, system());
  }
  // The database is read once the service has stopped and let it go (see system()).
  void stop_and_release() {
    ASSERT_TRUE(app::updater::stop_named_service(name_));
    wait_database_released(db_path_);
  }
  std::string row() {
    auto db = core::open_database(db_path_).value();
    return test::db_one(db, "SELECT state||'|'||detail FROM update_runs WHERE id=" + std::to_string(run_id_));
  }
  std::optional<std::string> setting(const std::string& key) {
    auto db = core::open_database_plain(db_path_).value();
    return core::get_setting(db, key).value();
  }

  test::TempDir dir_;
  std::string db_path_ = dir_.file("data/vorn.db");
  fs::path program_ = dir_.path() / "install" / "vorn_access.exe";
  fs::path prev_ = dir_.path() / "install" / "vorn_access.prev";
  std::string old_bytes_, next_bytes_;
  std::int64_t run_id_ = 0;
  std::uint16_t port_ = 0;
  int probes_ = 0;
  int stops_ = 0;
};

TEST_F(UpdateUnderTheManager, StopsSwapsTheProgramItRanFromAndStartsTheProvenNewVersion) {
  // Why the service is stopped first and the rename retried: the file of a running program cannot be replaced.
  const fs::path staging = dir_.path() / "install" / "vorn_access.new";
  fs::copy_file(build_dir() / "vorn_access_next.exe", staging);
  EXPECT_FALSE(platform::rename_replacing(staging, program_));
  fs::remove(staging);

  update_test::stage_update(cloud::update_dir(db_path_), next_bytes_);
  const app::UpdateOutcome out = apply();
  EXPECT_EQ(out, (app::UpdateOutcome{"success", std::string("已更新到 ") + VORN_NEXT_VERSION}));
  EXPECT_EQ(health_version(port_), VORN_NEXT_VERSION);
  EXPECT_EQ(platform::query_service_status(handle())->state, platform::kServiceRunning);
  ASSERT_NO_FATAL_FAILURE(stop_and_release());
  EXPECT_EQ(row(), std::string("success|已更新到 ") + VORN_NEXT_VERSION);
  EXPECT_TRUE(test::read_bytes(program_) == next_bytes_);
  EXPECT_TRUE(test::read_bytes(prev_) == old_bytes_);
  EXPECT_FALSE(fs::exists(dir_.path() / "install" / "vorn_access.new"));
  EXPECT_FALSE(setting("update_probation_until"));
  EXPECT_EQ(setting("marker"), "before");  // the database the old version left, not a copy
}

TEST_F(UpdateUnderTheManager, AVersionThatNeverProvesItselfIsRolledBackProgramAndDatabase) {
  // The manifest names a version the staged program does not report: no probe ever counts.
  const std::string claimed = "99.0.0";
  update_test::stage_update(cloud::update_dir(db_path_), next_bytes_, claimed);
  const app::UpdateOutcome out = apply();
  const std::string detail = claimed + " 啟動檢查未通過，已還原舊版與資料庫，不會再自動安裝此版";
  EXPECT_EQ(out, (app::UpdateOutcome{"rolled_back", detail}));
  EXPECT_EQ(probes_, 30);
  EXPECT_EQ(health_version(port_), VORN_PROJECT_VERSION);
  ASSERT_NO_FATAL_FAILURE(stop_and_release());
  EXPECT_EQ(row(), "rolled_back|" + detail);
  EXPECT_TRUE(test::read_bytes(program_) == old_bytes_);
  // The database is the copy taken while the service was stopped: the later change is gone.
  EXPECT_EQ(stops_, 2);
  EXPECT_EQ(setting("marker"), "before");
  EXPECT_FALSE(setting("update_probation_until"));
  EXPECT_EQ(setting("update_blocked_version"), claimed);
}

// A service the manager does not know: the updater says it could not open it, in the system's words, and
// neither stops nor waits.
TEST(UpdaterOnWindows, AServiceThatIsNotInstalledCannotBeOpened) {
  auto opened = platform::open_service_for_control("VornAccessTestMissing");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().step, platform::ServiceOpenStep::service);
  EXPECT_EQ(opened.error().error.code, 1060);
  auto stopped = app::updater::stop_named_service("VornAccessTestMissing");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "無法開啟服務：" + opened.error().error.message);
}

}  // namespace
}  // namespace vorn::service_test
