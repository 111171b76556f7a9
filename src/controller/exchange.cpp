/*
 * Carries one request to a controller and gathers the reply, over a fresh TCP connection or
 * through the installed branch route. route_device_exchange picks the path from the form of the
 * address; the functions built on it add the reply mode, the time-out and then the frame checks,
 * layer by layer, up to a decoded short frame. The branch route is shared behind a mutex and the
 * time-out is atomic, so both can be changed while exchanges run.
 */
#include "controller/exchange.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>
#include <utility>

#include "controller/address.h"
#include "controller/device_lock.h"
#include "controller/h_user_cache.h"
#include "controller/user_payload.h"
#include "controller/user_read.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace vorn::controller {

namespace {

constexpr std::size_t kReadChunk = 512;
// Both caps are tested after a chunk is appended, so a buffer can end up to kReadChunk bytes above
// its cap.
constexpr std::size_t kCapHOpen = 4096;
constexpr std::size_t kCapOther = 70000;

// Guards g_branch_route only; the time-out is atomic and needs no lock.
std::mutex g_config_mutex;
BranchRoute g_branch_route;
std::atomic<std::int64_t> g_exchange_timeout_ms{3000};

using platform::SocketHandle;

// The link's error for a failed socket call, classified by the system's error number the call carries.
Error link_error_of(const Error& e) { return os_link_error(e.code); }

bool valid_port(std::string_view port) {
  // Five digits at most keep v below 100,000, so the sum cannot overflow; 65535 passes, 65536 does
  // not.
  if (port.empty() || port.size() > 5) return false;
  unsigned v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

}  // namespace

Result<int> wait_for_link(SocketHandle s, bool for_write, std::int64_t ms) {
  platform::SocketWait w{s, !for_write, for_write};
  // Clamped before the narrowing to int: a negative wait becomes 0, and the upper bound still fits
  // 32 bits.
  return platform::wait_for_sockets(std::span(&w, 1),
                                    static_cast<int>(std::clamp<std::int64_t>(ms, 0, 1'000'000'000)));
}

Result<SocketHandle> connect_link(const platform::SocketAddress& to, std::int64_t timeout_ms) {
  auto opened = platform::open_tcp_socket(to.ip.v6, true);
  if (!opened) return std::unexpected(link_error_of(opened.error()));
  // Owns the socket so that each error return below closes it; release() hands it to the caller on
  // success.
  platform::UniqueSocket s(*opened);
  auto started = platform::start_connect(s.get(), to);
  if (!started) return std::unexpected(link_error_of(started.error()));
  // A connect can finish at once, and then there is nothing to wait for.
  if (*started) return s.release();
  auto r = wait_for_link(s.get(), true, timeout_ms);
  if (!r) return std::unexpected(link_error_of(r.error()));
  if (*r == 0) return link_fail(LinkKind::timed_out, "connection timed out");
  // A writable socket only shows that the connect has ended; the pending error tells whether it
  // succeeded.
  const int so_error = platform::pending_socket_error(s.get()).value_or(0);
  if (so_error != 0) return std::unexpected(os_link_error(so_error));
  return s.release();
}

Result<void> send_link_bytes(SocketHandle s, ByteView bytes, std::int64_t timeout_ms) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto n = platform::send_some(s, reinterpret_cast<const char*>(bytes.data()) + sent, bytes.size() - sent);
    // A partial send moves the start forward and tries the rest at once, without waiting.
    if (n && *n > 0) {
      sent += *n;
      continue;
    }
    if (!n && platform::socket_error_kind(n.error().code) != platform::SocketErrorKind::would_block) {
      return std::unexpected(link_error_of(n.error()));
    }
    // Reached when the socket has no room or took nothing. The time-out starts anew with each
    // wait, so a long send may last longer than timeout_ms in total.
    auto r = wait_for_link(s, true, timeout_ms);
    if (!r) return std::unexpected(link_error_of(r.error()));
    // A wait that runs out is reported as the system's would-block error, classified like any
    // other system error.
    if (*r == 0) return std::unexpected(os_link_error(platform::would_block_error()));
  }
  return {};
}


std::string reply_mode_text(ReplyMode mode) {
  switch (mode.kind) {
    case ReplyMode::Kind::std_frame: return "std";
    case ReplyMode::Kind::short_len: return "short";
    case ReplyMode::Kind::h_open: return "h_open:" + std::to_string(mode.station);
  }
  return "std";
}

std::string_view exchange_end_name(ExchangeEnd end) {
  switch (end) {
    case ExchangeEnd::done: return "done";
    case ExchangeEnd::eof: return "eof";
    case ExchangeEnd::timeout: return "timeout";
    case ExchangeEnd::overflow: return "overflow";
    case ExchangeEnd::failed: return "failed";
  }
  return "failed";
}

std::optional<ExchangeEnd> exchange_end_from_name(std::string_view name) {
  // Compares with exchange_end_name itself, so the spellings stand in one place. The match is
  // exact; an unknown name gives none.
  for (ExchangeEnd e : {ExchangeEnd::done, ExchangeEnd::eof, ExchangeEnd::timeout, ExchangeEnd::overflow,
                        ExchangeEnd::failed}) {
    if (exchange_end_name(e) == name) return e;
  }
  return std::nullopt;
}

bool reply_complete(ByteView b, ReplyMode mode) {
  switch (mode.kind) {
    case ReplyMode::Kind::std_frame: {
      if (b.size() < 6) return false;
      auto len = frame_length(b);
      return len && b.size() >= *len;
    }
    // The size is tested before b[1] is read. With b[1] = 10 the reply is complete from 12 bytes
    // on.
    case ReplyMode::Kind::short_len: return b.size() >= 2 && b.size() >= static_cast<std::size_t>(b[1]) + 2;
    case ReplyMode::Kind::h_open: return find_station_reply(b, mode.station).has_value();
  }
  return false;
}

std::int64_t reply_budget_ms(std::int64_t timeout_ms) {
  // 500 gives 5,000 and 3,000 gives 30,000; 40,000 stays 40,000, because the outer maximum lifts
  // the result above the 30 s limit.
  return std::max(timeout_ms, std::min<std::int64_t>(10 * timeout_ms, 30000));
}

Result<RawExchange> exchange_tcp(std::string_view address, ByteView request, std::int64_t timeout_ms,
                                 ReplyMode mode) {
  // With a time-out of 0 the read loop would give up without once looking at the socket.
  timeout_ms = std::max<std::int64_t>(timeout_ms, 1);
  auto hp = split_host_port(address);
  if (!hp || !valid_port(hp->port)) return link_fail(LinkKind::invalid_input, "無法解析位址");

  std::uint16_t port = 0;
  // valid_port has already limited the text to digits and 65535, so no step leaves 16 bits.
  for (char c : hp->port) port = static_cast<std::uint16_t>(port * 10 + (c - '0'));
  auto found = platform::resolve_address(hp->host, port);
  if (!found) {
    return link_fail(LinkKind::other,
                     found.error().message + " (os error " + std::to_string(found.error().code) + ")");
  }
  if (found->empty()) return link_fail(LinkKind::invalid_input, "無法解析位址");
  // Only the first address the resolver gives is tried.
  auto connected = connect_link(found->front(), timeout_ms);
  if (!connected) return std::unexpected(connected.error());
  platform::UniqueSocket fd(*connected);

  TRY(send_link_bytes(fd.get(), request, timeout_ms));

  RawExchange out;
  const std::size_t cap = mode.kind == ReplyMode::Kind::h_open ? kCapHOpen : kCapOther;
  // The budget starts after the send, so connecting and sending do not use it up.
  const std::int64_t budget_end = platform::steady_ms() + reply_budget_ms(timeout_ms);
  std::uint8_t chunk[kReadChunk];
  for (;;) {
    std::int64_t remaining = budget_end - platform::steady_ms();
    // The wait is the shorter of the idle limit and the rest of the budget. With a time-out of
    // 3,000 and 1,000 ms left it is 1,000, and its expiry is the budget's; 3,000 ms of plain
    // silence is an ordinary time-out.
    std::int64_t wait = std::min(timeout_ms, remaining);
    auto ready = wait > 0 ? wait_for_link(fd.get(), false, wait) : Result<int>(0);
    if (ready && *ready == 0) {
      if (wait < timeout_ms) {
        // The reply's own budget ran out (the peer kept it open byte by byte): give it up as unanswered.
        out.bytes.clear();
        out.end = ExchangeEnd::failed;
        out.failure = link_error(LinkKind::timed_out, kNoReplyText);
      } else {
        // The bytes received so far stay in the result, unlike when the budget runs out.
        out.end = ExchangeEnd::timeout;
      }
      return out;
    }
    if (!ready) {
      out.end = ExchangeEnd::failed;
      out.failure = link_error_of(ready.error());
      return out;
    }
    auto got = platform::receive_some(fd.get(), reinterpret_cast<char*>(chunk), sizeof chunk);
    if (!got) {
      // A socket reported ready may still have nothing to give; the loop waits again, within the
      // same budget.
      if (platform::socket_error_kind(got.error().code) == platform::SocketErrorKind::would_block) continue;
      out.end = ExchangeEnd::failed;
      out.failure = link_error_of(got.error());
      return out;
    }
    const std::size_t n = *got;
    // Zero bytes mean that the peer closed the connection; what came before is kept.
    if (n == 0) {
      out.end = ExchangeEnd::eof;
      return out;
    }
    out.bytes.insert(out.bytes.end(), chunk, chunk + n);
    // Tested before completeness, so a reply that completes only beyond the cap still ends as
    // overflow.
    if (out.bytes.size() > cap) {
      out.end = ExchangeEnd::overflow;
      return out;
    }
    // The whole buffer is judged after each chunk, since a frame may be split anywhere between
    // chunks.
    if (reply_complete(out.bytes, mode)) {
      out.end = ExchangeEnd::done;
      return out;
    }
  }
}

Result<RawExchange> route_device_exchange(std::string_view address, ByteView request, std::int64_t timeout_ms,
                                          ReplyMode mode) {
  // Every user write passes here, whichever path and whichever process sends it: what the H-series read-ahead
  // remembers of the positions it carries may no longer be what the station holds. The other positions stay, so
  // consecutive people still need no read before writing; a write of no known layout forgets the whole station.
  // Other processes hear of it through the address's shared count.
  if (request.size() >= 4 && request[0] == 0x7E && request[3] == kFuncUserWrite) {
    // Done before the request goes out, so the remembered values are dropped even when the
    // exchange then fails and the outcome of the write is unknown.
    announce_h_user_write(address);
    if (auto positions = user_write_positions(request)) forget_h_user_values(address, request[2], *positions);
    else forget_h_user_values(address, request[2]);
  }
  if (auto branch = split_branch_address(address)) {
    BranchRoute route;
    {
      std::lock_guard guard(g_config_mutex);
      // Copied under the lock and called outside it: a slow branch exchange does not hold up
      // set_branch_route, and the copy stays usable if the route is replaced meanwhile.
      route = g_branch_route;
    }
    // Calling an empty std::function would throw, so a missing route becomes a link error here.
    if (!route) return link_fail(LinkKind::not_connected, kBranchOfflineText);
    return route(branch->branch_id, branch->address, request, timeout_ms, mode);
  }
  return exchange_tcp(address, request, timeout_ms, mode);
}

Result<Bytes> raw_reply_bytes(RawExchange exchange) {
  // Only a failure without bytes is an error. A failure after some bytes passes them on, and an
  // eof or timeout with none gives an empty success, so callers must check the length.
  if (exchange.end == ExchangeEnd::failed && exchange.bytes.empty()) {
    return std::unexpected(exchange.failure ? *exchange.failure : link_error(LinkKind::other, kNoReplyText));
  }
  return std::move(exchange.bytes);
}

Result<Bytes> exchange_raw(std::string_view address, ByteView request) {
  auto raw = TRY(route_device_exchange(address, request, link_timings().exchange_timeout_ms, ReplyMode::standard()));
  return raw_reply_bytes(std::move(raw));
}

Result<Bytes> exchange_raw_short(std::string_view address, ByteView request, std::int64_t timeout_ms) {
  auto raw = TRY(route_device_exchange(address, request, timeout_ms, ReplyMode::short_reply()));
  return raw_reply_bytes(std::move(raw));
}

namespace {

// A reply that is exactly one valid frame of either form, with its decoding.
struct CheckedReply {
  Bytes bytes;
  DeviceFrame frame;
};

Result<CheckedReply> exchange_checked(std::string_view address, ByteView request) {
  Bytes bytes = TRY(exchange_raw(address, request));
  std::size_t n = bytes.size();
  auto len = frame_length(bytes);
  if (!len) {
    // An empty reply gets the no-reply text, since the connection worked but nothing usable came
    // back.
    if (n == 0) return link_fail(LinkKind::invalid_data, kNoReplyText);
    return link_fail(LinkKind::invalid_data, "控制器回應標頭無效");
  }
  // The length must match exactly: a 20-byte frame fails when 15 bytes came and also when 23 did.
  if (*len != n) return link_fail(LinkKind::eof, "控制器回應不完整（" + std::to_string(n) + " bytes）");
  auto frame = decode_frame(bytes);
  if (!frame) return std::unexpected(wrap_frame_error(LinkKind::invalid_data, frame.error()));
  return CheckedReply{std::move(bytes), std::move(*frame)};
}

}  // namespace

Result<Bytes> exchange_frame(std::string_view address, ByteView request) {
  CheckedReply reply = TRY(exchange_checked(address, request));
  return std::move(reply.bytes);
}

Result<DeviceFrame> exchange_decoded_frame(std::string_view address, ByteView request) {
  CheckedReply reply = TRY(exchange_checked(address, request));
  return std::move(reply.frame);
}

Result<DeviceFrame> exchange_short_frame(std::string_view address, ByteView request) {
  CheckedReply reply = TRY(exchange_checked(address, request));
  // A whole valid frame that does not start with 0x7E is a long one: the short decoder's bad-start error.
  if (reply.bytes[0] != 0x7E) {
    return std::unexpected(
        wrap_frame_error(LinkKind::invalid_data, FrameError{FrameError::Kind::BadStart, reply.bytes[0]}));
  }
  return std::move(reply.frame);
}

Result<Bytes> with_device_exchange(std::string_view address, ByteView request) {
  auto lock = device_lock(address);
  std::lock_guard guard(*lock);
  return exchange_frame(address, request);
}

void set_branch_route(BranchRoute route) {
  std::lock_guard guard(g_config_mutex);
  // An empty function removes the branch path; exchanges already under way keep the copy they
  // took.
  g_branch_route = std::move(route);
}

// exchange_raw reads this on each call, so a new value applies from the next exchange on.
LinkTimings link_timings() { return LinkTimings{g_exchange_timeout_ms.load()}; }
void set_link_timings(LinkTimings timings) { g_exchange_timeout_ms.store(timings.exchange_timeout_ms); }

}  // namespace vorn::controller
