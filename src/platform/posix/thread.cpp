/*
 * Starts, joins and detaches pthreads, and reads or changes the calling thread's niceness. A
 * handle travels between these functions as a uintptr_t, and the body crosses into the new thread
 * as a heap-allocated function that the thread itself frees.
 */
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/native.h"

namespace vorn::platform::native {

namespace {
static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}
}  // namespace

Result<std::uintptr_t> start_thread(std::function<void()> body, std::size_t stack_bytes, const char* name) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  auto* arg = new std::function<void()>(std::move(body));
  pthread_t handle{};
  int rc = pthread_create(&handle, &attr, thread_entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread exists to take ownership, so the body is freed here.
    delete arg;
    return fail(std::string("無法建立執行緒：") + std::strerror(rc), rc);
  }
  if (name) {
    std::string cut(name);
    // Linux refuses a thread name longer than 15 bytes plus its NUL, so a 20-byte name keeps its
    // first 15.
    cut.resize(std::min<std::size_t>(cut.size(), 15));
    (void)pthread_setname_np(handle, cut.c_str());
  }
  return static_cast<std::uintptr_t>(handle);
}

void join_thread(std::uintptr_t handle) { pthread_join(static_cast<pthread_t>(handle), nullptr); }
void detach_thread(std::uintptr_t handle) { pthread_detach(static_cast<pthread_t>(handle)); }

std::optional<int> thread_priority() {
  // -1 is also a valid niceness, so only an errno cleared beforehand tells it from a failure.
  errno = 0;
  int now = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (now == -1 && errno != 0) return std::nullopt;
  return now;
}

bool set_thread_priority(int priority) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), priority) == 0;
}

void lower_thread_priority() {
  // Five steps of niceness give the workers about three times the share of a request thread; the scheduler still
  // runs the request when a worker sleeps on its controller or its disk.
  constexpr int kSteps = 5;
  // A niceness of 0 becomes 5, while 17 stops at 19, the weakest priority there is.
  std::optional<int> now = thread_priority();
  if (!now) return;
  (void)set_thread_priority(std::min(*now + kSteps, 19));
}

}  // namespace vorn::platform::native
