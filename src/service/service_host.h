#pragma once
// The Windows service VornAccess: the service entry that brings the system up in a fixed order and reports each
// state to the service manager, the control handler, the stopping thread, and the wait for a service state.
//
// Reports: start pending (no controls, wait hint 5000 ms), then running (stop and shutdown accepted); after a
// failed start, stopped with exit code 1. A stop or shutdown control reports stop pending (wait hint 5000 ms)
// and about 300 ms later stopped with exit code 0, and the process ends: no worker is told or joined, the
// database's write-ahead log with synchronous=FULL keeps every committed change and the start-up recovery takes
// up interrupted work. Once its handler is registered the process counts as the service (running_as_service),
// so binding the local listener also writes the registry values Port and an empty StartError; a failed start
// writes its text to StartError.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "platform/service_control.h"
#include "web/socket.h"

namespace vorn::service {

inline constexpr std::string_view kServiceName = "VornAccess";
inline constexpr std::int64_t kStopDelayMs = 300;

// What the command line hands the service entry: the database path and the optional local listener address.
struct ServiceArguments {
  std::string db_path;
  std::optional<std::string> listen;
};
// Set once, before the process is handed to the manager; later calls change nothing.
void set_service_arguments(ServiceArguments arguments);
// The arguments set, else an empty path and no address.
ServiceArguments service_arguments();

// The start's steps, filled by the program's start-up wiring (each subsystem owns its own).
struct ServiceStart {
  std::function<Result<core::Db>(const std::string& db_path)> open_database;
  // Reads the stored collection hold into the process-wide flag.
  std::function<Result<void>(core::Db& db)> restore_collection_hold;
  // Seeds the configured controllers with no address@node pairs (on a first start it only marks seeding done).
  std::function<Result<void>(core::Db& db)> seed_configured_devices;
  std::function<Result<web::TcpListener>(core::Db& db, const std::string& db_path,
                                         const std::optional<std::string>& listen)>
      bind_local_http;
  // Thread A, thread B, the update checker and the web server (which takes over the listener), in this order,
  // each with its own copy of the path; none is joined.
  std::function<Result<void>(const std::string& db_path, web::TcpListener listener)> start_workers;
  // The companions thread's body, started once running is reported.
  std::function<void()> write_companions;
  // What the entry does once it has started everything: sleep for the life of the process.
  std::function<void()> wait_forever;
};

// The service entry: registers the control handler (returns at once, reporting and writing nothing, when that
// fails), reports start pending, runs the four steps of start (on a failure: "服務啟動失敗：" and the text on
// the error stream, the text to StartError, stopped with exit code 1, no worker started), starts the workers,
// reports running, starts the companions thread and waits for ever.
void service_main(const ServiceStart& start);

// Stop and shutdown: stop pending, the stopping thread started, 0. Interrogate: 0 without a report. Any other
// control: 120 (not implemented).
std::uint32_t service_control_handler(std::uint32_t control);

// Sends the report of the state (controls and wait hint follow from it); skipped while no handler is registered.
void report_service_status(std::uint32_t state, std::uint32_t win32_exit_code);

// The stopping thread's body: waits 300 ms, closes the kept connections and the change watch's own connections
// (keeping none from then on), reports stopped, flushes the output and ends the process with 0.
void finish_service_stop();

// Queries the service's status up to 60 times, 500 ms apart: true as soon as it is in the wanted state (a failed
// query counts as a miss), false after the 60th miss.
bool wait_service_state(const platform::ServiceHandle& handle, std::uint32_t wanted);

// Tests only: forget the arguments and the status handle, as in a new process.
void reset_service_host_for_tests();

}  // namespace vorn::service
