// The updater under the Service Control Manager: the installed update-test program runs as the service
// VornAccess (the name update-apply stops and starts), and the updater runs as its own process from helper.exe,
// started as the install starts it, or terminated at each crash point of the apply and run again (the kill
// suite), against the real program files and the real service.
#include <gtest/gtest.h>

#include "../service/scm_fixture.h"
#include "cloud/update_install.h"
#include "core/database.h"
#include "core/settings.h"
#include "kill_suite.h"
#include "platform/files.h"
#include "platform/process.h"
#include "service/service_host.h"
#include "support/db_fixture.h"
#include "support/http_client.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "update_world.h"

namespace vorn::update_test {
namespace {

class UpdaterUnderTheManager : public service_test::ScmFixture {
 public:
  void SetUp() override {
    ScmFixture::SetUp();
    if (HasFatalFailure()) return;
    name_ = std::string(service::kServiceName);
    // A service left by a run that ended before its clean-up goes first.
    if (platform::query_service_status(handle())) {
      (void)platform::send_service_control(handle(), platform::kControlStop);
      wait_for_state(platform::kServiceStopped);
      (void)platform::run_process("sc.exe", {"delete", name_}, 60'000);
    }
    fs::create_directories(platform::utf8_path(db_path).parent_path());
    install_program("vorn_access_updtest", program);
    ASSERT_TRUE(core::open_database(db_path));
    ASSERT_NO_FATAL_FAILURE(create(program, db_path, port));
    ASSERT_TRUE(platform::start_service_process(handle()));
    wait_for_state(platform::kServiceRunning);
    ASSERT_EQ(health_version(), "0.2.157");
  }

  std::string setting(const std::string& key) {
    auto db = core::open_database_plain(db_path).value();
    return core::get_setting(db, key).value().value_or("<none>");
  }
  // A version, not a "<...>" of a reply without one.
  bool wait_healthy() { return !health_version().starts_with("<"); }
  std::string health_version() { return ScmFixture::health_version(port); }

  test::TempDir dir_;
  std::string db_path = dir_.file("data/vorn.db");
  fs::path program = dir_.path() / "install" / "vorn-access.exe";
  fs::path prev = dir_.path() / "install" / "vorn-access.prev";
  std::uint16_t port = test::free_port();
};

class KillUnderTheManager : public UpdaterUnderTheManager, public ::testing::WithParamInterface<KillCase> {};

// The install's own start of the updater: detached from this process (outside its job of children), the swap
// and the start of the new version done through the manager, and the wait by the updater's start time over
// once its result is in the run row.
TEST_F(UpdaterUnderTheManager, TheInstallStartsTheUpdaterOnItsOwnAndWaitsItOut) {
  stage_update(cloud::update_dir(db_path), program_bytes("vorn_access_next"));
  const std::int64_t run = insert_applying_run(db_path);
  const fs::path helper = cloud::update_dir(db_path) / "helper.exe";
  install_program("vorn_access_updtest", helper);
  const cloud::InstallSystem system = cloud::real_install_system();
  auto started = system.start_updater(helper, {"update-apply", db_path, "127.0.0.1:" + std::to_string(port),
                                               std::to_string(run), platform::path_utf8(program)});
  ASSERT_TRUE(started) << started.error().message;
  system.wait_updater(*started);
  EXPECT_EQ(run_state(db_path, run), "success");
  EXPECT_TRUE(holds_program(program, "vorn_access_next"));
  EXPECT_TRUE(holds_program(prev, "vorn_access_updtest"));
  EXPECT_EQ(health_version(), VORN_NEXT_VERSION);
}

TEST_P(KillUnderTheManager, AnUpdaterKilledAtItsCrashPointLeavesWholeFilesAndARunAgainFinishes) {
  kill_and_run_again(*this, GetParam());
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, KillUnderTheManager, kKillCases, kill_case_name);

}  // namespace
}  // namespace vorn::update_test
