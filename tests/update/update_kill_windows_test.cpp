// The update's kill suite under the Service Control Manager: the installed update-test program runs as the
// service VornAccess (the name update-apply stops and starts), the updater runs as its own process from
// helper.exe as the install starts it, is terminated at each crash point of the apply and run again, against the
// real program files and the real service.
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

class KillUnderTheManager : public service_test::ScmFixture, public ::testing::WithParamInterface<KillCase> {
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
    fs::create_directories(fs::path(db_path).parent_path());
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
  bool wait_healthy() { return health_version() != "<no answer>"; }
  std::string health_version() { return ScmFixture::health_version(port); }

  test::TempDir dir_;
  std::string db_path = dir_.file("data/vorn.db");
  fs::path program = dir_.path() / "install" / "vorn-access.exe";
  fs::path prev = dir_.path() / "install" / "vorn-access.prev";
  std::uint16_t port = test::free_port();
};

TEST_P(KillUnderTheManager, AnUpdaterKilledAtItsCrashPointLeavesWholeFilesAndARunAgainFinishes) {
  kill_and_run_again(*this, GetParam());
}

INSTANTIATE_TEST_SUITE_P(CrashPoints, KillUnderTheManager, kKillCases, kill_case_name);

}  // namespace
}  // namespace vorn::update_test
