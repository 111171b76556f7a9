#pragma once
// Threads of the system run with 2 MiB stacks, as on the Windows build, whatever the platform's default; a
// worker that needs more names its own size.
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/result.h"

namespace vorn::platform {

inline constexpr std::size_t kThreadStackBytes = 2 * 1024 * 1024;

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept : handle_(other.handle_), joinable_(other.joinable_) { other.joinable_ = false; }
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  ~Thread();  // detaches a thread that was neither joined nor detached

  bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  friend struct ThreadStarter;
  std::uintptr_t handle_ = 0;  // the system's thread handle
  bool joinable_ = false;
};

struct ThreadOptions {
  std::size_t stack_bytes = kThreadStackBytes;
  const char* name = nullptr;  // shown by the system's tools; cut to the platform's 15 characters
};

// Starts body on a new thread with a 2 MiB stack.
Result<Thread> spawn_thread(std::function<void()> body);
Result<Thread> spawn_thread(std::function<void()> body, const ThreadOptions& options);
// Starts body on a detached thread; the system's workers live for the life of the process.
Result<void> spawn_detached(std::function<void()> body);

// Runs body on a thread of its own, kept from an earlier body when one waits idle (for up to a minute) and new
// otherwise. A connection per request would create and end a thread every time, and each creation and end takes
// the process's address-space lock, which every other thread's page faults and allocations then wait on: event
// collection beside a busy browser slowed by a fifth. Each body starts at the priority the thread started with.
Result<void> run_on_kept_thread(std::function<void()> body);
// Kept threads waiting for a body now.
std::size_t idle_kept_threads();
// How long a kept thread waits for its next body before it ends (a minute; a test shortens it to meet the moment
// a thread gives up while a body is handed to it, or to make kept threads end). Threads idle now wait by the new
// time at once.
void set_kept_idle_for_tests(std::chrono::milliseconds idle);
// Waits until no kept thread is left, up to `limit`; whether none is. A thread counts until its last body has
// returned and its loop is left: what the thread itself destroys as it ends comes after.
bool wait_until_no_kept_threads(std::chrono::milliseconds limit);

// Puts the calling thread below the system's workers when the processor is short: a thread serving a browser
// request yields to event collection and the controller writes, which must keep pace with the controllers. A
// thread alone on an idle processor runs as fast as before. Failing to lower it changes nothing else.
void run_below_workers();

}  // namespace vorn::platform
