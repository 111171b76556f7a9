#pragma once
// The few system-dependent primitives that the shared files of this folder build on, each implemented once in
// posix/ and once in windows/. Only files of this folder include this header.
#include <filesystem>
#include <optional>
#include <string>

namespace vorn::platform::native {

// Ends this process at once, as a power cut would: nothing flushed, no destructor run.
[[noreturn]] void kill_own_process();
// The folder under which a Windows drive path ("C:\...") is looked up, the drive letter its first folder; none
// when drive paths are the system's own (Windows, unless a test asks for a root of its own).
std::optional<std::filesystem::path> drive_root();
// The system's folder of per-machine program data: /var/lib here, %ProgramData% on Windows.
std::filesystem::path machine_data_dir();
// The folder of the counts that every process of the system on this machine shares (shared_count.h).
std::filesystem::path shared_state_dir();
// The user's home folder, none when unknown.
std::optional<std::filesystem::path> home_dir();

}  // namespace vorn::platform::native

namespace vorn::platform::native {
// The texts of the test hooks of files.h for a rename onto target and a removal of path (empty: go ahead).
std::string rename_fault_text(const std::filesystem::path& target);
std::string remove_fault_text(const std::filesystem::path& path);
}  // namespace vorn::platform::native

#include <cstdint>
#include <functional>

#include "platform/result.h"

namespace vorn::platform::native {
// Threads with a stack of the given size; the name (may be null) is shown by the system's tools.
Result<std::uintptr_t> start_thread(std::function<void()> body, std::size_t stack_bytes, const char* name);
void join_thread(std::uintptr_t handle);
void detach_thread(std::uintptr_t handle);
// The calling thread's scheduling priority in the system's own numbers; none when it cannot be read.
std::optional<int> thread_priority();
bool set_thread_priority(int priority);
// Puts the calling thread below the system's workers when the processor is short.
void lower_thread_priority();
}  // namespace vorn::platform::native

#include <vector>

namespace vorn::platform::native {
// The system's ping program with the arguments that ask it for count replies, each awaited wait_ms, from the
// address; rewrite when its reply lines are not in the Windows form; system when program is the file name of a
// program of the system folder (system_program.h) rather than a path.
struct PingCall {
  std::string program;
  std::vector<std::string> args;
  bool rewrite = false;
  bool system = false;
};
PingCall system_ping_call(const std::vector<std::string>& windows_args, const std::string& count,
                          std::int64_t wait_ms, const std::string& address);
}  // namespace vorn::platform::native

#include "platform/net_adapters.h"

namespace vorn::platform::native {
// The system's own list of adapters (getifaddrs here, IP Helper on Windows).
Result<std::vector<NetworkAdapter>> system_network_adapters();
}  // namespace vorn::platform::native

#include "platform/registry.h"

namespace vorn::platform::native {
// Whether registry values live in the system's registry (Windows, unless a test names a store folder of its
// own with VORN_REGISTRY_DIR) rather than in the file store of registry.h.
bool registry_is_the_systems();
// The registry calls under HKEY_LOCAL_MACHINE (Windows only; never called elsewhere).
Result<void> write_system_registry_value(std::string_view key, std::string_view name, const RegistryValue& value);
std::optional<RegistryValue> read_system_registry_value(std::string_view key, std::string_view name);
std::optional<std::u16string> read_system_registry_text_units(std::string_view key, std::string_view name,
                                                              std::size_t buffer_bytes);
}  // namespace vorn::platform::native

namespace vorn::platform::native {
// Whether a test has made the random source fail.
bool secure_random_failing();
}  // namespace vorn::platform::native
