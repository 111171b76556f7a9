#pragma once
// The tray's hold on the service VornAccess from outside: its port, its state as the service manager reports
// it, its start and stop (always set to demand start first), and the reason of a failed start that the service
// left in the registry value StartError. Every outside program runs hidden, through hidden_command; nothing is
// remembered between calls.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "tray/tray_client.h"

namespace vorn::tray {

inline constexpr const char* kServiceName = "VornAccess";
inline constexpr std::uint16_t kFallbackPort = 7010;

// What the tray knows of the service. closing is the close flow's own state and never comes from a poll.
enum class ViewState { answering, no_reply, closed, start_failed, closing };
struct ServiceView {
  ViewState state = ViewState::no_reply;
  Status status;     // answering
  std::string text;  // start_failed: the StartError text; closing: the wait text
};

// The program to run for a Windows program name; none when there is none. On Windows it is the system's own, from
// the system folder, started without a console window and its output read in the console's code page
// (system_program.h). Elsewhere the stand-in of the tools folder (VORN_WINDOWS_TOOLS, else the folder
// windows-tools beside the tray's executable), then PATH; children get an empty standard input and no terminal,
// the nearest this platform has to a process without a console window.
std::optional<std::string> hidden_command(std::string_view program);
// Runs a hidden program to its end with output captured; none when it cannot be started.
std::optional<platform::ProcessOutput> run_hidden(std::string_view program, const std::vector<std::string>& args,
                                                  std::int64_t timeout_ms,
                                                  const std::optional<std::string>& input = std::nullopt);

// sc.exe with the arguments: its standard output (lossy UTF-8) when it ran and exited with 0, else none.
std::optional<std::string> run_sc(const std::vector<std::string>& args);
bool service_is_running();
bool service_is_stopped();
// True when the service was seen stopped within 30 s (the first look at once, then every 300 ms).
bool wait_service_stopped();

// The service's registered command line split as the port search reads it: white space (Unicode's) ends a word
// outside double quotes, a double quote switches quoting and is dropped, empty words are dropped.
std::vector<std::string> split_service_command_line(std::string_view text);
// The runtime.json named by the command line (the folder of the word after "service"); none when the line has
// no such word or its path has no parent.
std::optional<std::filesystem::path> runtime_json_of_command_line(std::string_view command_line);
// The port member of a runtime.json: a JSON integer from 0 to 65535.
std::optional<std::uint16_t> runtime_json_port(std::string_view text);
// 127.0.0.1 and the service's port: runtime.json beside the registered database, else under ProgramData, else
// the registry value Port, else 7010. Fails only when there is neither a command line nor ProgramData.
Result<TrayAddress> find_service_port();

// StartError as the service left it, untrimmed; none when absent, unreadable or only white space.
std::optional<std::string> read_start_error();
std::string start_failure_text(std::string_view reason);

ServiceView poll_service_status(const TrayAddress& address);

Result<void> ensure_demand_start();
Result<TrayAddress> start_service();
Result<void> stop_service();

}  // namespace vorn::tray
