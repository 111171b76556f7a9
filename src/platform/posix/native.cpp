/*
 * Supplies the POSIX answers to the platform's native hooks: how the process kills itself, and
 * which folders stand for the drive root, machine data, shared state and home. There is no system
 * registry, so reads give nullopt and writes fail.
 */
#include "platform/native.h"

#include <signal.h>

#include <cstdlib>

#include "platform/session_objects.h"
#include "platform/windows_paths.h"

namespace vorn::platform::native {

// SIGKILL cannot be caught, so no destructors, exit handlers or stream flushes run.
void kill_own_process() {
  ::raise(SIGKILL);
  std::_Exit(137);  // not reached
}

std::optional<std::filesystem::path> drive_root() { return windows_root(); }

std::filesystem::path machine_data_dir() { return "/var/lib"; }

// The programs of one user are the system here (the service's stand-in included): their session folder.
std::filesystem::path shared_state_dir() { return session_dir(); }

std::optional<std::filesystem::path> home_dir() {
  // An empty HOME counts as unset, so callers do not get an empty path.
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  return std::nullopt;
}

}  // namespace vorn::platform::native

namespace vorn::platform::native {

bool registry_is_the_systems() { return false; }
Result<void> write_system_registry_value(std::string_view, std::string_view, const RegistryValue&) {
  return fail("no system registry here");
}
std::optional<RegistryValue> read_system_registry_value(std::string_view, std::string_view) { return std::nullopt; }
std::optional<std::u16string> read_system_registry_text_units(std::string_view, std::string_view, std::size_t) {
  return std::nullopt;
}

}  // namespace vorn::platform::native
