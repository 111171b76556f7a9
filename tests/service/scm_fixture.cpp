/*
 * Runs a test's own service under the real Service Control Manager. SetUp takes the shared lock
 * before anything else and picks the name, create registers the service under it, and TearDown
 * deletes it only if that succeeded. The status waits and the health query pass straight to the
 * shared support functions, while the wait on the database and the program's version are worked
 * out here.
 */
#include "scm_fixture.h"

#include "../platform/service_manager_lock.h"
#include "app/server_lock.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/scm_service.h"

namespace vorn::service_test {

namespace {

// How long a state change may take before the test gives up instead of hanging.
constexpr int kPolls = 6000;
// 6000 polls of 10 ms make about a minute.
constexpr std::int64_t kPollPauseMs = 10;

}  // namespace

void ScmFixture::SetUp() {
  auto taken = test::take_service_manager_lock(lock_);
  ASSERT_TRUE(taken) << taken.error().message;
  platform::unset_environment_variable("VORN_REGISTRY_DIR");  // the registry the service writes to
  // The process id keeps the names of different test processes apart.
  name_ = "VornAccessTest" + std::to_string(platform::process_id());
}

void ScmFixture::TearDown() {
  if (!created_) return;
  auto removed = test::stop_and_delete_scm_service(name_);
  EXPECT_TRUE(removed) << removed.error().message;
}

std::filesystem::path ScmFixture::build_dir() {
  // build/windows/tests/service/<this program>
  return platform::own_program_path().value().parent_path().parent_path().parent_path();
}

void ScmFixture::create(const std::filesystem::path& program, const std::string& db_path, std::uint16_t port) {
  ASSERT_TRUE(std::filesystem::exists(program)) << platform::path_utf8(program);
  auto created = test::create_scm_service(name_, program, db_path, port);
  ASSERT_TRUE(created) << created.error().message;
  // Set only after the registration succeeded, as TearDown stops and deletes by this flag.
  created_ = true;
}

platform::ServiceStatus ScmFixture::wait_for(const std::function<bool(const platform::ServiceStatus&)>& wish,
                                             std::vector<platform::ServiceStatus>* seen) {
  return test::wait_for_service(handle(), wish, seen);
}

platform::ServiceStatus ScmFixture::wait_for_state(std::uint32_t state, std::vector<platform::ServiceStatus>* seen) {
  return test::wait_for_service_state(handle(), state, seen);
}

std::string ScmFixture::health_version(std::uint16_t port) { return test::health_version(port); }

void ScmFixture::wait_database_released(const std::string& db_path) {
  for (int i = 0; i < kPolls; ++i) {
    // Getting the lock proves the service has released it; the test's own hold ends at the return,
    // so the next start can take it.
    if (auto lock = app::take_server_lock(db_path)) return;
    platform::sleep_ms(kPollPauseMs);
  }
  ADD_FAILURE() << "the last service never let go of " << db_path;
}

std::string ScmFixture::program_version(const std::filesystem::path& program) {
  auto out = platform::run_process(platform::path_utf8(program), {"version"}, 60'000);
  if (!out || out->exit_code != 0) return "<version failed>";
  // The trailing line end goes, so that the text can be compared with health_version.
  std::string v = out->out;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' ')) v.pop_back();
  return v;
}

}  // namespace vorn::service_test
