#include "platform/session_objects.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/files.h"
#include "platform/read_file.h"

namespace vorn::platform {

namespace fs = std::filesystem;

namespace {

// A semaphore name: "/vorn-" + a hash of the session folder + "-" + the event's name (names are plain words).
std::string semaphore_name(std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : session_dir().string()) h = (h ^ c) * 1099511628211ull;
  std::string clean;
  for (char c : name) clean += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '_';
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return "/vorn-" + std::string(hex) + "-" + clean;
}

std::mutex mutex_claims_lock;
std::set<std::string>& held_mutexes() {
  static auto* held = new std::set<std::string>();
  return *held;
}

}  // namespace

fs::path session_dir() {
  if (const char* d = std::getenv("VORN_SESSION_DIR"); d && *d) return d;
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return fs::path(x) / "vorn-access";
  return fs::path("/tmp") / ("vorn-access-" + std::to_string(::getuid()));
}

bool claim_session_mutex(std::string_view name) {
  std::lock_guard lock(mutex_claims_lock);
  if (held_mutexes().contains(std::string(name))) return false;
  std::error_code ec;
  fs::create_directories(session_dir(), ec);
  const fs::path file = session_dir() / (std::string(name) + ".lock");
  // The descriptor is never closed: the claim lasts until the process ends, however it ends.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;  // no lock can be had at all: this copy runs as the only one
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return true;
  }
  held_mutexes().insert(std::string(name));
  return false;
}

std::optional<SessionEvent> SessionEvent::open(std::string_view name) {
  sem_t* sem = ::sem_open(semaphore_name(name).c_str(), O_CREAT, 0600, 0);
  if (sem == SEM_FAILED) return std::nullopt;
  return SessionEvent(sem);
}

SessionEvent::SessionEvent(SessionEvent&& other) noexcept : sem_(other.sem_) { other.sem_ = nullptr; }
SessionEvent& SessionEvent::operator=(SessionEvent&& other) noexcept {
  std::swap(sem_, other.sem_);
  return *this;
}
SessionEvent::~SessionEvent() {
  if (sem_) ::sem_close(static_cast<sem_t*>(sem_));
}

void SessionEvent::set() {
  auto* sem = static_cast<sem_t*>(sem_);
  int value = 0;
  if (::sem_getvalue(sem, &value) == 0 && value > 0) return;
  ::sem_post(sem);
}

bool SessionEvent::wait(int timeout_ms) {
  auto* sem = static_cast<sem_t*>(sem_);
  if (timeout_ms <= 0) return ::sem_trywait(sem) == 0;
  timespec until{};
  ::clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += timeout_ms / 1000;
  until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1'000'000;
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000;
  }
  while (true) {
    if (::sem_timedwait(sem, &until) == 0) return true;
    if (errno != EINTR) return false;
  }
}

void SessionEvent::remove(std::string_view name) { ::sem_unlink(semaphore_name(name).c_str()); }

std::string process_start_time(int pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return "";
  // The command name in parentheses may hold blanks: the fields are counted from the last ')'.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream rest(stat->substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(rest >> field)) return "";
    // A process that ended and waits to be reaped does not run any more.
    if (i == 3 && (field == "Z" || field == "X")) return "";
  }
  return field;
}

void register_session_process() {
  std::error_code ec;
  const fs::path folder = session_dir() / "processes";
  fs::create_directories(folder, ec);
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  const char* user = std::getenv("USERNAME");
  const int pid = static_cast<int>(::getpid());
  (void)write_file_atomic(folder / std::to_string(pid),
                          exe.filename().string() + "\n" + (user ? user : "") + "\n" + process_start_time(pid) + "\n");
}

void unregister_session_process() {
  std::error_code ec;
  fs::remove(session_dir() / "processes" / std::to_string(::getpid()), ec);
}

std::vector<SessionProcess> session_processes() {
  std::vector<SessionProcess> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(session_dir() / "processes", ec)) {
    SessionProcess p;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    p.pid = std::stoi(name);
    auto text = read_file(entry.path(), 4096);
    if (!text) continue;
    std::istringstream lines(*text);
    std::getline(lines, p.image);
    std::getline(lines, p.user);
    std::getline(lines, p.started);
    const std::string now = process_start_time(p.pid);
    if (now.empty() || now != p.started) {
      fs::remove(entry.path(), ec);
      continue;
    }
    found.push_back(std::move(p));
  }
  return found;
}

}  // namespace vorn::platform
