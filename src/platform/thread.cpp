#include "platform/thread.h"

#include <cstring>
#include <memory>

namespace vorn::platform {

namespace {
void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}
}  // namespace

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable_) pthread_detach(handle_);
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) pthread_detach(handle_);
}

void Thread::join() {
  if (!joinable_) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) return;
  pthread_detach(handle_);
  joinable_ = false;
}

Result<Thread> spawn_thread(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kThreadStackBytes);
  auto* arg = new std::function<void()>(std::move(body));
  Thread t;
  int rc = pthread_create(&t.handle_, &attr, thread_entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return fail(std::string("無法建立執行緒：") + std::strerror(rc), rc);
  }
  t.joinable_ = true;
  return t;
}

Result<void> spawn_detached(std::function<void()> body) {
  auto t = TRY(spawn_thread(std::move(body)));
  t.detach();
  return {};
}

}  // namespace vorn::platform
