#pragma once
// A one-shot channel that carries one branch answer (a JSON object) from the link's reader to the exchange that
// waits for it. Dropping the sending end without sending closes the channel, which the waiter sees at once.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace vorn::branch {

struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<nlohmann::json> value;
  bool closed = false;
};

class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  ReplySender(ReplySender&&) = default;
  ReplySender& operator=(ReplySender&&) = default;
  ~ReplySender();
  void send(nlohmann::json answer);

 private:
  std::shared_ptr<ChannelState> state_;
};

class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<ChannelState> state) : state_(std::move(state)) {}
  enum class Outcome { answered, closed, timed_out };
  // Waits until an answer arrives, the channel closes, or the process clock's steady time reaches deadline_ms.
  // The clock is the injectable one, so a test moves time on instead of waiting.
  Outcome wait_until(std::int64_t deadline_ms, nlohmann::json& answer);

 private:
  std::shared_ptr<ChannelState> state_;
};

struct ReplyChannel {
  ReplySender sender;
  ReplyReceiver receiver;
};
ReplyChannel make_reply_channel();

}  // namespace vorn::branch
