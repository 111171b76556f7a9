// The updater reaches the service through the stand-in service manager of POSIX (the Windows manager's own
// refusal is tested under it, beside the service tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/update_apply.h"
#include "support/temp_dir.h"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;

// The updater reaches the service through the platform's service manager; the stand-in's folder, its command
// line and the manager's absence give the texts of the Windows manager's two refusals.
TEST(UpdaterService, NamesWhichOpeningStepRefused) {
  test::TempDir dir;
  unsetenv("VORN_SERVICE_DIR");
  auto unreachable = updater::stop_service();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "無法連上服務管理員：無法連上 Windows 服務管理員");

  setenv("VORN_SERVICE_DIR", dir.file("scm").c_str(), 1);
  fs::create_directories(dir.path() / "scm");
  for (auto* call : {&updater::stop_service, &updater::start_service}) {
    auto missing = (*call)();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "無法開啟服務：The specified service does not exist as an installed service.");
  }
  unsetenv("VORN_SERVICE_DIR");
}

}  // namespace
}  // namespace vorn::app
