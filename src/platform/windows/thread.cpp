#include <process.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "platform/native.h"
#include "platform/windows/win32.h"

namespace vorn::platform::native {

namespace {
unsigned __stdcall thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return 0;
}
}  // namespace

Result<std::uintptr_t> start_thread(std::function<void()> body, std::size_t stack_bytes, const char* name) {
  auto* arg = new std::function<void()>(std::move(body));
  // The size reserves the stack's address space; pages are committed as the thread uses them.
  const std::uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_entry, arg,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) {
    const int err = errno;
    delete arg;
    return fail("無法建立執行緒：" + std::string(std::strerror(err)), err);
  }
  (void)name;  // MinGW declares no call to name a thread; the debugger shows its start address
  return h;
}

void join_thread(std::uintptr_t handle) {
  WaitForSingleObject(reinterpret_cast<HANDLE>(handle), INFINITE);
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

void detach_thread(std::uintptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

std::optional<int> thread_priority() {
  const int p = GetThreadPriority(GetCurrentThread());
  if (p == THREAD_PRIORITY_ERROR_RETURN) return std::nullopt;
  return p;
}

bool set_thread_priority(int priority) { return SetThreadPriority(GetCurrentThread(), priority) != 0; }

// One step below normal: the workers keep the processor when both want it, and a request still runs when they
// wait on their controllers or the disk.
void lower_thread_priority() {
  const std::optional<int> now = thread_priority();
  if (!now || *now <= THREAD_PRIORITY_BELOW_NORMAL) return;
  (void)set_thread_priority(THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace vorn::platform::native
