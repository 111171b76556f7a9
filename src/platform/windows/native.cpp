#include "platform/native.h"

#include <cstdlib>

#include "platform/windows/win32.h"

namespace vorn::platform::native {

namespace {
std::optional<std::filesystem::path> env_path(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  if (!v || !*v) return std::nullopt;
  return std::filesystem::path(v);
}
}  // namespace

void kill_own_process() {
  TerminateProcess(GetCurrentProcess(), 9);
  std::_Exit(9);  // not reached
}

// Drive paths are the system's own; a test maps them under a folder of its own, as on POSIX.
std::optional<std::filesystem::path> drive_root() { return env_path(L"VORN_WINDOWS_ROOT"); }

std::filesystem::path machine_data_dir() {
  if (auto d = env_path(L"ProgramData")) return *d;
  return L"C:\\ProgramData";
}

// The service runs as the system account and the command line as a user: only the machine's program data is
// theirs alike.
std::filesystem::path shared_state_dir() { return machine_data_dir() / L"Vorn Access" / L"shared"; }

std::optional<std::filesystem::path> home_dir() { return env_path(L"USERPROFILE"); }

}  // namespace vorn::platform::native
