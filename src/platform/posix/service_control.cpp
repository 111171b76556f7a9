// The folder stand-in of the service manager (see service_control.h): controls in, status reports out, files
// both sides read and append.
#include "platform/service_control.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cmdline.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/session_objects.h"
#include "platform/thread.h"

namespace vorn::platform {

namespace {

// How often the stand-in dispatcher looks for new controls: it waits on another process, so real time.
constexpr auto kControlPoll = std::chrono::milliseconds(20);

struct Manager {
  std::mutex mutex;
  ServiceControlHandler handler;
  std::uint64_t handles = 0;
  std::uint32_t accepted = 0;
  bool stopped = false;
};
Manager& manager() {
  static auto* m = new Manager();  // never destroyed: the stopping thread may report while the process ends
  return *m;
}

// One write per line, so lines of two writers never mix.
Result<void> append_line(const std::filesystem::path& file, const std::string& line) {
  return append_to_file(file, line);
}

std::optional<std::uint32_t> parse_code(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// What the manager answers for one control: stop and shutdown reach the handler only while the last report
// accepts them; everything else is the handler's to answer.
std::uint32_t deliver(std::uint32_t code) {
  ServiceControlHandler handler;
  {
    Manager& m = manager();
    std::lock_guard lock(m.mutex);
    if (!m.handler) return kErrorCannotAcceptControl;
    if (code == kControlStop && !(m.accepted & kAcceptStop)) return kErrorCannotAcceptControl;
    if (code == kControlShutdown && !(m.accepted & kAcceptShutdown)) return kErrorCannotAcceptControl;
    handler = m.handler;
  }
  return handler(code);
}

// Whether the process start_service_process recorded still runs; true when none was recorded (a service a
// test runs directly reports for itself).
bool service_process_runs(const std::filesystem::path& dir) {
  auto text = read_file(dir / "pid");
  if (!text) return true;
  int pid = 0;
  char started[64] = {};
  // A service that ended before its start time could be read leaves none: it is stopped, not pending.
  if (std::sscanf(text->c_str(), "%d %63s", &pid, started) != 2 || pid <= 0) return false;
  return process_start_time(pid) == started;
}

}  // namespace

std::optional<std::filesystem::path> service_manager_dir() {
  const char* d = std::getenv("VORN_SERVICE_DIR");
  if (!d || !*d) return std::nullopt;
  return std::filesystem::path(d);
}

Result<void> run_service_dispatcher(std::string_view, std::function<void()> service_main) {
  auto dir = service_manager_dir();
  if (!dir) return fail("no service manager");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(os_error_text(ec.value()), ec.value());

  auto entry_done = std::make_shared<std::atomic<bool>>(false);
  TRY(spawn_detached([service_main = std::move(service_main), entry_done] {
    service_main();
    entry_done->store(true);
  }));

  std::size_t consumed = 0;
  while (true) {
    auto text = read_file(*dir / "control");
    if (text && text->size() > consumed) {
      std::string_view fresh = std::string_view(*text).substr(consumed);
      while (true) {
        auto nl = fresh.find('\n');
        if (nl == std::string_view::npos) break;
        std::string_view line = fresh.substr(0, nl);
        fresh.remove_prefix(nl + 1);
        consumed += nl + 1;
        if (auto code = parse_code(line)) {
          std::uint32_t result = deliver(*code);
          (void)append_line(*dir / "control-results", std::to_string(*code) + " " + std::to_string(result) + "\n");
        }
      }
    }
    bool stopped, registered;
    {
      Manager& m = manager();
      std::lock_guard lock(m.mutex);
      stopped = m.stopped;
      registered = static_cast<bool>(m.handler);
    }
    if (stopped || (entry_done->load() && !registered)) return {};
    std::this_thread::sleep_for(kControlPoll);
  }
}

Result<ServiceStatusHandle> register_service_control_handler(std::string_view, ServiceControlHandler handler) {
  if (!service_manager_dir()) return fail("no service manager");
  Manager& m = manager();
  std::lock_guard lock(m.mutex);
  m.handler = std::move(handler);
  return ServiceStatusHandle{++m.handles};
}

Result<void> set_service_status(const ServiceStatusHandle&, const ServiceStatus& status) {
  auto dir = service_manager_dir();
  if (!dir) return fail("no service manager");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  // The line is written before the dispatcher may see the state: once it sees stopped it returns and the
  // process ends.
  auto written = append_line(*dir / "status", std::to_string(status.state) + " " +
                                                  std::to_string(status.controls_accepted) + " " +
                                                  std::to_string(status.win32_exit_code) + " " +
                                                  std::to_string(status.wait_hint_ms) + "\n");
  Manager& m = manager();
  std::lock_guard lock(m.mutex);
  m.accepted = status.controls_accepted;
  if (status.state == kServiceStopped) m.stopped = true;
  return written;
}

Result<ServiceHandle> open_service(std::string_view service_name) {
  auto dir = service_manager_dir();
  if (!dir) return fail("無法連上 Windows 服務管理員");
  return ServiceHandle{*dir, std::string(service_name)};
}

std::expected<ServiceHandle, ServiceOpenError> open_service_for_control(std::string_view service_name) {
  auto dir = service_manager_dir();
  if (!dir) return std::unexpected(ServiceOpenError{ServiceOpenStep::manager, Error("無法連上 Windows 服務管理員")});
  std::error_code ec;
  if (!std::filesystem::exists(*dir / "command", ec))
    return std::unexpected(ServiceOpenError{
        ServiceOpenStep::service, Error("The specified service does not exist as an installed service.", 1060)});
  return ServiceHandle{*dir, std::string(service_name)};
}

Result<ServiceStatus> query_service_status(const ServiceHandle& handle) {
  auto text = TRY(read_file(handle.dir / "status"));
  std::string_view rest = text;
  // The last complete line.
  if (rest.empty() || rest.back() != '\n') {
    auto nl = rest.rfind('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(0, nl + 1);
  }
  if (rest.empty()) return fail("服務尚未回報狀態");
  rest.remove_suffix(1);
  auto nl = rest.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
  std::uint32_t fields[4];
  for (int i = 0; i < 4; ++i) {
    auto blank = line.find(' ');
    auto v = parse_code(line.substr(0, blank));
    if (!v || (i < 3) == (blank == std::string_view::npos)) return fail("服務狀態無法解讀");
    fields[i] = *v;
    line = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
  }
  ServiceStatus s;
  s.state = fields[0];
  if (s.state != kServiceStopped && !service_process_runs(handle.dir)) {
    s.state = kServiceStopped;
    fields[1] = 0;
  }
  s.controls_accepted = fields[1];
  s.win32_exit_code = fields[2];
  s.wait_hint_ms = fields[3];
  return s;
}

Result<int> start_service_process(const ServiceHandle& handle) {
  auto command = read_file(handle.dir / "command");
  if (!command) return fail("The specified service does not exist as an installed service.", 1060);
  if (auto status = query_service_status(handle); status && status->state != kServiceStopped)
    return fail("An instance of the service is already running.", 1056);
  std::string line = *command;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  std::vector<std::string> words;
  for (const std::u16string& w : split_windows_command_line(utf8_to_utf16(line))) {
    if (auto u = utf16_to_utf8(w)) words.push_back(*u);
  }
  if (words.empty()) return fail("The system cannot find the file specified.", 2);
  // A new start: the controls and reports of the last run are history.
  for (const char* f : {"control", "control-results", "pid"}) (void)write_file_atomic(handle.dir / f, "");
  (void)write_file_atomic(handle.dir / "status", "2 0 0 2000\n");
  const std::string program = words.front();
  words.erase(words.begin());
  auto pid = start_detached_process(program, words, handle.dir / "service.log");
  if (!pid) {
    (void)write_file_atomic(handle.dir / "status", "1 0 2 0\n");
    return fail("The system cannot find the file specified.", 2);
  }
  (void)write_file_atomic(handle.dir / "pid", std::to_string(*pid) + " " + process_start_time(*pid) + "\n");
  return *pid;
}

Result<void> send_service_control(const ServiceHandle& handle, std::uint32_t control) {
  return append_line(handle.dir / "control", std::to_string(control) + "\n");
}

}  // namespace vorn::platform
