#pragma once
// One exchange with a controller: connect, send one request frame, read until the reply is complete by a reply
// mode, close. No pool, no persistent connection. An address of a branch network goes through the branch link
// instead (installed by the start-up wiring with set_branch_route); callers do not see the difference.
//
// None of these operations takes the address's lock except with_device_exchange: the caller holds device_lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "controller/link_error.h"
#include "platform/socket.h"
#include "controller/protocol.h"

namespace vorn::controller {

// When a reply counts as complete.
struct ReplyMode {
  enum class Kind { std_frame, short_len, h_open };
  Kind kind = Kind::std_frame;
  std::uint8_t station = 0;  // h_open only

  // std: one frame whose length frame_length() knows, all of it received.
  static ReplyMode standard() { return {Kind::std_frame, 0}; }
  // short: at least 2 bytes and buffer[1] + 2 bytes, whatever the first byte.
  static ReplyMode short_reply() { return {Kind::short_len, 0}; }
  // h_open: a decodable data reply of that station anywhere in the buffer, among other frames.
  static ReplyMode h_open(std::uint8_t s) { return {Kind::h_open, s}; }
  bool operator==(const ReplyMode&) const = default;
};

// "std", "short" or "h_open:<station>", the form the branch link carries.
std::string reply_mode_text(ReplyMode mode);

enum class ExchangeEnd { done, eof, timeout, overflow, failed };
std::string_view exchange_end_name(ExchangeEnd end);  // "done", "eof", "timeout", "overflow", "failed"
std::optional<ExchangeEnd> exchange_end_from_name(std::string_view name);

// Every byte received, in order, and why reading stopped; failed carries the read's link error.
struct RawExchange {
  Bytes bytes;
  ExchangeEnd end = ExchangeEnd::done;
  std::optional<Error> failure;
};

inline constexpr const char* kNoReplyText =
    "連得上卡機，但沒有收到回應：可能有其他軟體（例如 701Voveda）正在連線這台卡機，或站號設定不對";
inline constexpr const char* kBranchOfflineText = "分店主機目前沒有連線（分店離線）";

// True when the buffer holds a complete reply by the mode.
bool reply_complete(ByteView buffer, ReplyMode mode);

// The steps of a TCP exchange, for the links that frame their own replies (the face-template block transfer):
// a nonblocking connect within the time-out, a send of every byte that waits at most timeout_ms for room each
// time, and a wait until the socket can be read (or written) that gives 0 when ms passed first. Errors are
// the link's.
Result<platform::SocketHandle> connect_link(const platform::SocketAddress& to, std::int64_t timeout_ms);
Result<void> send_link_bytes(platform::SocketHandle s, ByteView bytes, std::int64_t timeout_ms);
Result<int> wait_for_link(platform::SocketHandle s, bool for_write, std::int64_t ms);

// The direct exchange with host:port. T bounds the connect, each write and each read; the reading of one reply is
// also bounded by reply_budget_ms(T), so a peer that drips bytes cannot hold the address for long: past it the
// exchange ends failed with a timed_out error carrying the no-reply text, and the bytes are dropped.
Result<RawExchange> exchange_tcp(std::string_view address, ByteView request, std::int64_t timeout_ms,
                                 ReplyMode mode);
// The whole-reply budget of a time-out T: ten times T, at most 30 s, never less than T.
std::int64_t reply_budget_ms(std::int64_t timeout_ms);

// Direct or through the branch link, by the form of the address.
Result<RawExchange> route_device_exchange(std::string_view address, ByteView request, std::int64_t timeout_ms,
                                          ReplyMode mode);

// The bytes of an exchange; the read's error only when it failed before any byte arrived.
Result<Bytes> raw_reply_bytes(RawExchange exchange);

// route_device_exchange with the exchange time-out and std, then raw_reply_bytes. The bytes are not checked.
Result<Bytes> exchange_raw(std::string_view address, ByteView request);
// The same with the short mode and the caller's time-out (model detection).
Result<Bytes> exchange_raw_short(std::string_view address, ByteView request, std::int64_t timeout_ms);
// exchange_raw, then the reply must be exactly one valid frame of either form; gives its raw bytes.
Result<Bytes> exchange_frame(std::string_view address, ByteView request);
// exchange_frame, giving the frame it decoded instead of the bytes.
Result<DeviceFrame> exchange_decoded_frame(std::string_view address, ByteView request);
// exchange_decoded_frame for a reply that must be a short frame: a long one fails as the short decoder fails it.
Result<DeviceFrame> exchange_short_frame(std::string_view address, ByteView request);
// exchange_frame under the address's lock.
Result<Bytes> with_device_exchange(std::string_view address, ByteView request);

// The branch path: branch id, the address on the branch network, the request, T and the mode.
using BranchRoute = std::function<Result<RawExchange>(std::uint64_t branch_id, const std::string& address,
                                                      ByteView request, std::int64_t timeout_ms, ReplyMode mode)>;
// Installs the branch path (the start-up wiring; tests). Without one a branch address is offline.
void set_branch_route(BranchRoute route);

// Timings of the link. The exchange time-out is 3 s; tests shorten it so that a silent peer costs milliseconds.
struct LinkTimings {
  std::int64_t exchange_timeout_ms = 3000;
};
LinkTimings link_timings();
void set_link_timings(LinkTimings timings);

}  // namespace vorn::controller
