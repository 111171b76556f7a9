#pragma once
// One service manager test at a time on the machine (under Wine: in the prefix): the manager starts one service
// at a time, Wine's refuses a start while another has been under way for 3 s (1055), and under Wine a program
// that calls the dispatcher without having been started by the manager connects to the channel of the service
// started last and takes it away. Every test that registers a service holds this lock for its whole length.
#include <filesystem>
#include <optional>

#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace vorn::test {

// Waits for the lock and keeps it in lock; an error when its file cannot be opened.
inline Result<void> take_service_manager_lock(std::optional<platform::ExclusiveFileLock>& lock) {
  const std::string file =
      platform::path_utf8(std::filesystem::temp_directory_path() / "vorn-service-manager-tests.lock");
  while (!lock) {
    auto taken = TRY(platform::ExclusiveFileLock::try_take(file));
    if (taken) lock.emplace(std::move(*taken));
    else platform::sleep_ms(20);
  }
  return {};
}

}  // namespace vorn::test
