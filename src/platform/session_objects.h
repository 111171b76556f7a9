#pragma once
// What Windows keeps per logon session and this platform lacks: named mutexes and auto-reset events in the
// "Local\" namespace, and the table of processes that taskkill.exe filters by image name, pid and user.
//
// The session is a folder, session_dir(): VORN_SESSION_DIR when set (tests give each test its own), else
// $XDG_RUNTIME_DIR/vorn-access, else /tmp/vorn-access-<uid>. Inside it:
//   <name>.lock       a mutex's lock file, held (flock) by its owner for the owner's life;
//   processes/<pid>   one process that registered itself: its image name, user and start time, one a line.
// An event is a POSIX named semaphore whose name is made from the session folder and the event's name, and whose
// count never goes past 1, so that setting it twice before one wait wakes one wait, as an auto-reset event does.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::platform {

std::filesystem::path session_dir();

// Claims the session mutex of that name for the rest of the process's life. True when another process holds it
// (the claim failed; a later call tries again), false when this process holds it now (or already did).
bool claim_session_mutex(std::string_view name);

// An auto-reset event of the session; empty when it cannot be made.
class SessionEvent {
 public:
  static std::optional<SessionEvent> open(std::string_view name);
  SessionEvent(SessionEvent&& other) noexcept;
  SessionEvent& operator=(SessionEvent&& other) noexcept;
  SessionEvent(const SessionEvent&) = delete;
  ~SessionEvent();
  void set();
  // True when the event was set within timeout_ms of real time (0 tests without waiting); the wait resets it.
  bool wait(int timeout_ms);
  // Removes the session's event of that name (tests, so that no semaphore outlives its session).
  static void remove(std::string_view name);

 private:
  explicit SessionEvent(void* sem) : sem_(sem) {}
  void* sem_ = nullptr;
};

// The process table of taskkill.exe.
struct SessionProcess {
  int pid = 0;
  std::string image;  // the executable's file name, "vorn-access-tray.exe"
  std::string user;   // USERNAME when the process registered
  std::string started;  // the kernel's start time of the pid, so a reused pid is never taken for this process
};
// Registers this process under its executable's file name; ignored when it cannot be written.
void register_session_process();
void unregister_session_process();
// The registered processes that still run (a registration whose pid ended or was reused is dropped).
std::vector<SessionProcess> session_processes();
// The start time of a running pid as the kernel counts it; empty when it does not run (or ended and waits to
// be reaped).
std::string process_start_time(int pid);

}  // namespace vorn::platform
