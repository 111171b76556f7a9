#include "tray_world.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <fmt/format.h>

#include "platform/read_file.h"
#include "platform/session_objects.h"
#include "support/run_program.h"
#include "tray/tray_app.h"

namespace vorn::tray::test {

namespace fs = std::filesystem;

// Records the earlier value before changing it, keeping unset apart from empty. A test may later
// change the same variable directly, and the destructor still restores it.
void TrayWorld::set_env(const char* name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name);
  saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

TrayWorld::TrayWorld() {
  for (const fs::path& p : {scm(), data(), windows_root(), root() / "ProgramData", root() / "session"}) {
    fs::create_directories(p);
  }
  ::mkfifo(control().c_str(), 0600);
  // Opened for reading and writing, which on Linux does not wait for a peer and keeps the FIFO
  // alive between sends, so commands sent before the tray opens it are not lost. Close-on-exec
  // keeps the descriptor out of started programs.
  control_fd_ = ::open(control().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  set_env("VORN_SERVICE_DIR", scm().string());
  set_env("VORN_REGISTRY_DIR", (root() / "registry").string());
  set_env("VORN_SESSION_DIR", (root() / "session").string());
  set_env("VORN_WINDOWS_ROOT", windows_root().string());
  set_env("VORN_WINDOWS_TOOLS", vorn::test::bin_dir() + "/windows-tools");
  set_env("ProgramData", (root() / "ProgramData").string());
  set_env("USERNAME", "tester");
  set_env("VORN_TRAY_TRANSCRIPT", transcript().string());
  set_env("VORN_TRAY_CONTROL", control().string());
  // Cleared so that a value from the caller's shell cannot change the backend or icon size under
  // test.
  set_env("VORN_TRAY_SHELL", std::nullopt);
  set_env("VORN_TRAY_ICON_WIDTH", std::nullopt);
}

// The service is killed first, while its pid file can still be found. The events go before the
// environment is restored, while VORN_SESSION_DIR still points into this world.
TrayWorld::~TrayWorld() {
  kill_service();
  if (control_fd_ >= 0) ::close(control_fd_);
  for (const char* e : {kShowEvent, kAckEvent}) platform::SessionEvent::remove(e);
  // Newest first, so a name saved twice ends with its earliest value.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void TrayWorld::put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is on file when put
  // returns.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A missing file reads as empty, which lets the polling methods start before a program has written
// anything.
std::string TrayWorld::get(const fs::path& file) const {
  auto t = platform::read_file(file);
  return t ? *t : "";
}

// Only writes the registration files; nothing is started until the tray does so through sc.exe.
void TrayWorld::install(const std::string& command_line, const std::string& start_type) {
  put(scm() / "command", command_line + "\n");
  put(scm() / "start-type", start_type + "\n");
}

void TrayWorld::install_real_service(const std::string& start_type) {
  // Port 0 lets the system choose a free port, and the test reads the real one from runtime.json.
  install(fmt::format("\"{}/vorn_access\" service \"{}\" 127.0.0.1:0", vorn::test::bin_dir(), database().string()),
          start_type);
}

// Binds to port 0 to be given a number, then closes without ever listening, so a connection there
// finds no server.
std::uint16_t TrayWorld::closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

void TrayWorld::kill_service() {
  std::istringstream line(get(scm() / "pid"));
  int pid = 0;
  std::string started;
  line >> pid >> started;
  // The start time has to match as well, so a pid that was reused by another process is not
  // killed. With no pid file, pid stays 0 and nothing is signalled.
  if (pid > 0 && pid != ::getpid() && platform::process_start_time(pid) == started) ::kill(pid, SIGKILL);
}

// The caller supplies the newline after each command.
void TrayWorld::send(const std::string& lines) { (void)!::write(control_fd_, lines.data(), lines.size()); }

std::vector<std::string> TrayWorld::transcript_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(get(transcript()));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Searches from the first line each time, so an older match is returned at once. To wait for a
// repeated event, remove the transcript first, as the hung-copy test does.
std::optional<std::string> TrayWorld::wait_for_line(const std::string& needle, int timeout_ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    for (const std::string& l : transcript_lines()) {
      if (l.find(needle) != std::string::npos) return l;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string TrayWorld::wait_for_opened(std::size_t lines, int timeout_ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    std::string text = get(windows_root() / "opened.txt");
    // The count covers all pages since the world began, not new ones. On timeout the text so far
    // is returned, so a failed comparison shows what was opened.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines ||
        std::chrono::steady_clock::now() > until) {
      return text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace vorn::tray::test
