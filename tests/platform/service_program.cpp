// A service for the service manager tests: `platform_service_program <name> <folder> run|fail`, registered with
// sc.exe and started by the manager. It reports as the system's own service does and writes what happens to
// <folder>/log, one line each: "started", "report <state> <controls> <exit> <wait hint>", "control <code>
// <result>" and how the dispatcher ended.
//   run   start pending (wait hint 5000 ms) until <folder>/go exists, then running with stop and shutdown
//         accepted, and the value Pid (its process id) under the registry key <folder>'s tests use; stop or
//         shutdown: stop pending, then stopped with exit code 0, and the process ends.
//   fail  start pending, the value StartError, then stopped with exit code 1; the dispatcher then returns.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/cmdline.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/thread.h"

namespace {

using namespace vorn::platform;

constexpr std::string_view kTestKey = "SOFTWARE\\Vorn Access Tests\\Service";

std::string service_name;
std::filesystem::path folder;
ServiceStatusHandle status_handle;

void log(const std::string& line) { (void)append_to_file(folder / "log", line + "\n"); }

void report(std::uint32_t state, std::uint32_t controls, std::uint32_t exit_code, std::uint32_t wait_hint) {
  ServiceStatus s;
  s.state = state;
  s.controls_accepted = controls;
  s.win32_exit_code = exit_code;
  s.wait_hint_ms = wait_hint;
  // Logged first: once stopped is reported the process may end.
  log("report " + std::to_string(state) + " " + std::to_string(controls) + " " + std::to_string(exit_code) + " " +
      std::to_string(wait_hint));
  (void)set_service_status(status_handle, s);
}

std::uint32_t handler(std::uint32_t control) {
  std::uint32_t result = kErrorCallNotImplemented;
  if (control == kControlStop || control == kControlShutdown || control == kControlInterrogate) result = 0;
  log("control " + std::to_string(control) + " " + std::to_string(result));
  if (control == kControlStop || control == kControlShutdown) {
    report(kServiceStopPending, 0, 0, 5000);
    (void)spawn_detached([] {
      sleep_ms(100);
      report(kServiceStopped, 0, 0, 0);
      exit_process(0);
    });
  }
  return result;
}

void run(bool fail) {
  auto handle = register_service_control_handler(service_name, handler);
  if (!handle) {
    log("register failed " + handle.error().message);
    return;
  }
  status_handle = *handle;
  report(kServiceStartPending, 0, 0, 5000);
  if (fail) {
    (void)write_registry_value(kTestKey, "StartError", RegistryValue(std::string("資料庫無法開啟")));
    report(kServiceStopped, 0, 1, 0);
    return;
  }
  while (!std::filesystem::exists(folder / "go")) sleep_ms(20);
  (void)write_registry_value(kTestKey, "Pid", RegistryValue(static_cast<std::uint32_t>(process_id())));
  report(kServiceRunning, kAcceptStop | kAcceptShutdown, 0, 0);
  while (true) sleep_ms(3'600'000);
}

}  // namespace

int main(int argc, char** argv) {
  auto words = command_line_words(argc, argv);
  if (!words || words->size() != 4) return 2;
  service_name = (*words)[1];
  folder = utf8_path((*words)[2]);
  const bool fail = (*words)[3] == "fail";
  log("started");
  auto dispatched = run_service_dispatcher(service_name, [fail] { run(fail); });
  log(dispatched ? "dispatcher returned" : "dispatcher failed " + dispatched.error().message);
  return dispatched ? 0 : 1;
}
