/*
 * Hands one value between threads through a shared state: the sender fills it or closes it, and
 * the waiter wakes on either.
 */
#include "branch/reply_channel.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace vorn::branch {

namespace {
// How often a waiter looks at the process clock again; the clock may be a test's, moved by another thread.
constexpr std::int64_t kClockSliceMs = 10;
}  // namespace

ReplySender::~ReplySender() {
  // A moved-from sender has no state and must not close the channel its successor now holds.
  if (!state_) return;
  std::lock_guard guard(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}

void ReplySender::send(nlohmann::json answer) {
  if (!state_) return;
  std::lock_guard guard(state_->mutex);
  if (!state_->value && !state_->closed) state_->value = std::move(answer);
  state_->changed.notify_all();
}

ReplyReceiver::Outcome ReplyReceiver::wait_until(std::int64_t deadline_ms, nlohmann::json& answer) {
  std::unique_lock lock(state_->mutex);
  for (;;) {
    // Checked before closed, because a sender may be destroyed right after send and its answer
    // must still be delivered.
    if (state_->value) {
      answer = std::move(*state_->value);
      state_->value.reset();
      return Outcome::answered;
    }
    if (state_->closed) return Outcome::closed;
    std::int64_t remaining = deadline_ms - platform::steady_ms();
    if (remaining <= 0) return Outcome::timed_out;
    // With 4 ms left the wait is 4 ms, not a full slice.
    state_->changed.wait_for(lock, std::chrono::milliseconds(std::min(remaining, kClockSliceMs)));
  }
}

ReplyChannel make_reply_channel() {
  auto state = std::make_shared<ChannelState>();
  return ReplyChannel{ReplySender(state), ReplyReceiver(state)};
}

}  // namespace vorn::branch
