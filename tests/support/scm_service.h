#pragma once
// A service under the real Service Control Manager as the tests register it: sc.exe creates it to run a program's
// `service <db> 127.0.0.1:<port>` (demand start, own process), as an installer registers VornAccess; its status is
// watched through the platform's client calls; at the end it is stopped when it runs and deleted.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/service_control.h"

namespace vorn::test {

// Registers the program as the service; the error holds sc.exe's output.
Result<void> create_scm_service(std::string_view name, const std::filesystem::path& program,
                                const std::string& db_path, std::uint16_t port);
// Stops the service when it does not report stopped, waits for it, and deletes it; the error holds sc.exe's output.
Result<void> stop_and_delete_scm_service(std::string_view name);

// Queries until the status satisfies the wish (about a minute at most, then a test failure); every status whose
// state differs from the one before is added to seen when given. Gives the last status read.
platform::ServiceStatus wait_for_service(const platform::ServiceHandle& service,
                                         const std::function<bool(const platform::ServiceStatus&)>& wish,
                                         std::vector<platform::ServiceStatus>* seen = nullptr);
platform::ServiceStatus wait_for_service_state(const platform::ServiceHandle& service, std::uint32_t state,
                                               std::vector<platform::ServiceStatus>* seen = nullptr);

// The version GET /api/health names on the port (retried while nothing answers yet), or "<no answer>".
std::string health_version(std::uint16_t port);

}  // namespace vorn::test
