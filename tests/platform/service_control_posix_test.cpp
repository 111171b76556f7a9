// The stand-in service manager starting a registered command line, here a POSIX shell's.
#include "platform/service_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/file_bytes.h"
#include "support/temp_dir.h"

namespace vorn::platform {
namespace {

using test::read_bytes;

TEST(ServiceManagerStandIn, StartsTheRegisteredCommandLineAndCountsAnEndedProcessAsStopped) {
  test::TempDir dir;
  const ServiceHandle handle{dir.path()};
  auto missing = start_service_process(handle);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, 1060);

  // A "service" that reports running and then ends without reporting stopped, as a crash would.
  const std::string marker = dir.file("ran");
  std::ofstream(dir.path() / "command") << "/bin/sh -c \"echo 4 5 0 0 >> '" << dir.file("status")
                                        << "'; touch '" << marker << "'; sleep 0.3\"\n";
  auto pid = start_service_process(handle);
  ASSERT_TRUE(pid) << pid.error().message;
  while (!std::filesystem::exists(marker)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto running = query_service_status(handle);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->state, kServiceRunning);
  auto again = start_service_process(handle);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, 1056);
  while (query_service_status(handle)->state != kServiceStopped)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_bytes(dir.path() / "status"), "2 0 0 2000\n4 5 0 0\n");  // nothing more was reported
  EXPECT_TRUE(start_service_process(handle));  // a stopped service starts again
}

}  // namespace
}  // namespace vorn::platform
