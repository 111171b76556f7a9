#pragma once
// A service of the test's own under the real Service Control Manager: registered with sc.exe to run a program's
// `service <db> 127.0.0.1:<port>`, as an installer registers VornAccess, watched through the platform's client
// calls, and stopped and deleted at the end whatever happened. The service writes the real registry (the key
// SOFTWARE\Vorn Access of the local machine), which every test of this kind shares: they run one at a time
// under the service manager tests' lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_lock.h"
#include "platform/service_control.h"

namespace vorn::service_test {

class ScmFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // build/windows, where the programs are built.
  static std::filesystem::path build_dir();

  // Registers the program as the service (demand start, own process) with sc.exe.
  void create(const std::filesystem::path& program, const std::string& db_path, std::uint16_t port);
  platform::ServiceHandle handle() const { return {{}, name_}; }

  // Queries until the status satisfies the wish (about a minute at most, then a test failure); every status
  // whose state differs from the one before is added to seen when given. Gives the last status read.
  platform::ServiceStatus wait_for(const std::function<bool(const platform::ServiceStatus&)>& wish,
                                   std::vector<platform::ServiceStatus>* seen = nullptr);
  platform::ServiceStatus wait_for_state(std::uint32_t state, std::vector<platform::ServiceStatus>* seen = nullptr);

  // The version GET /api/health names on the port (retried while nothing answers yet), or "<no answer>".
  static std::string health_version(std::uint16_t port);
  // Until the service that last ran on the database has let it go (its process may outlive its stopped report).
  static void wait_database_released(const std::string& db_path);
  // The program's own `version`.
  static std::string program_version(const std::filesystem::path& program);

  std::string name_;

 private:
  std::optional<platform::ExclusiveFileLock> lock_;
  bool created_ = false;
};

}  // namespace vorn::service_test
