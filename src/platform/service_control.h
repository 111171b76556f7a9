#pragma once
// The Windows service manager as the service and its clients use it: the dispatcher that hands the process to
// the manager, the control handler (the form that returns a result to the manager), status reports, the
// process's end, and, for clients, a service's current status, its start and sending it a control.
//
// On Windows this is the Service Control Manager itself (StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerExW, SetServiceStatus; OpenSCManagerW, OpenServiceW, QueryServiceStatusEx,
// StartServiceW, ControlService), and errors carry the system's text and code.
//
// POSIX has no service manager. The stand-in is a folder, service_manager_dir(): VORN_SERVICE_DIR when set, else
// nothing, so that `service` fails as it does on a PC where it was not started by the manager.
// Inside the folder:
//   control          controls sent to the service, one decimal code a line, appended by clients or tests;
//   status           one line per status report, appended: "state controls exit wait_hint";
//   control-results  one line per control read: "code result" (the handler's result, or 1061 when the last
//                    report does not accept stop or shutdown, which the manager then refuses itself);
//   command          the service's registered command line (absent: the service is not installed);
//   pid              the started service's pid and start time, written by start_service_process;
//   service.log      what the started service printed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vorn::platform {

// Service states and controls as the manager numbers them.
inline constexpr std::uint32_t kServiceStopped = 1;
inline constexpr std::uint32_t kServiceStartPending = 2;
inline constexpr std::uint32_t kServiceStopPending = 3;
inline constexpr std::uint32_t kServiceRunning = 4;

inline constexpr std::uint32_t kControlStop = 1;
inline constexpr std::uint32_t kControlPause = 2;
inline constexpr std::uint32_t kControlContinue = 3;
inline constexpr std::uint32_t kControlInterrogate = 4;
inline constexpr std::uint32_t kControlShutdown = 5;

inline constexpr std::uint32_t kAcceptStop = 1;
inline constexpr std::uint32_t kAcceptShutdown = 4;

inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
inline constexpr std::uint32_t kErrorCannotAcceptControl = 1061;

inline constexpr std::uint32_t kServiceOwnProcess = 0x10;

// One status report.
struct ServiceStatus {
  std::uint32_t service_type = kServiceOwnProcess;
  std::uint32_t state = kServiceStopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_exit_code = 0;
  std::uint32_t check_point = 0;
  std::uint32_t wait_hint_ms = 0;
};

// The control handler: gets a control code, returns the Win32 result the manager passes on.
using ServiceControlHandler = std::function<std::uint32_t(std::uint32_t control)>;

// What the service entry keeps to report its status (one per registration).
struct ServiceStatusHandle {
  std::uint64_t id = 0;
};

// The stand-in's folder, none when no service manager started this process; always none on Windows.
std::optional<std::filesystem::path> service_manager_dir();

// Server side.
// Hands the process to the manager: the entry runs on a thread of its own while the calling thread delivers
// controls, and the call returns once the service has reported stopped. Fails when there is no manager.
Result<void> run_service_dispatcher(std::string_view service_name, std::function<void()> service_main);
// Registers the handler for the service; fails when there is no manager.
Result<ServiceStatusHandle> register_service_control_handler(std::string_view service_name,
                                                             ServiceControlHandler handler);
// Sends one status report; the error text is the system's.
Result<void> set_service_status(const ServiceStatusHandle& handle, const ServiceStatus& status);
// Flushes standard output and standard error and ends the process with the code at once: no destructor or
// worker thread runs any more. A test may install a hook that is called instead (and then the call returns).
void exit_process(int code);
void set_exit_process_hook(std::function<void(int code)> hook);

// Client side.
struct ServiceHandle {
  std::filesystem::path dir;  // the stand-in's folder (empty on Windows)
  std::string name = {};      // the service's name (Windows: each call opens it with the right it needs)
};
// Opens the service for status queries and controls; fails when there is no manager (on Windows also when the
// service is not installed: 1060).
Result<ServiceHandle> open_service(std::string_view service_name);
// Why a service could not be opened to be stopped and started: the manager could not be reached, or the service
// could not be opened (not installed: 1060; or the rights refused). The message is the system's text.
enum class ServiceOpenStep { manager, service };
struct ServiceOpenError {
  ServiceOpenStep step = ServiceOpenStep::manager;
  Error error;
};
// Opens the service as a program that replaces its files does: the manager with the right to connect, then the
// service with the rights to stop, start and query it, so that a missing right shows here and not as a stop
// that never happens. The stand-in counts a folder without a registered command line as not installed.
std::expected<ServiceHandle, ServiceOpenError> open_service_for_control(std::string_view service_name);
// The service's last reported status; fails when none was reported. A service started by
// start_service_process whose process has ended counts as stopped, as the manager sees it.
Result<ServiceStatus> query_service_status(const ServiceHandle& handle);
// Starts the service (the manager's StartService) and gives its process id (0 when the manager has not named it
// yet). The stand-in starts the registered command line as a detached process in a session of its own: the last
// run's controls and reports are cleared, start pending is reported for it, and its pid is recorded. Fails with
// 1060 when the service is not installed, 1056 while it runs, 2 when its program cannot be started.
Result<int> start_service_process(const ServiceHandle& handle);
// Sends a control to the service. The manager refuses one the service's last report does not accept (1061) or
// one for a service that does not run (1062); the stand-in only queues it.
Result<void> send_service_control(const ServiceHandle& handle, std::uint32_t control);

}  // namespace vorn::platform
