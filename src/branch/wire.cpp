/*
 * Sends an exchange to a branch host over its live link and pairs the answer with the waiting
 * caller by id. branch_exchange registers a one-shot sender in the link's waiting table, writes a
 * text frame and blocks on the receiver; read_branch_answers passes each text frame to
 * deliver_branch_reply, which takes the matching sender out and sends. When reading ends, the
 * remaining senders are dropped, and their waiters return at once instead of running to the
 * deadline. build_branch_reply produces the reply object that read_branch_reply takes apart.
 */
#include "branch/wire.h"

#include <algorithm>
#include <atomic>

#include "branch/ws.h"
#include "core/base64.h"
#include "platform/clock.h"

namespace vorn::branch {

namespace {

using controller::ExchangeEnd;
using controller::LinkKind;
using controller::link_fail;

constexpr const char* kUnreadable = "分店主機的回覆無法辨識；結果不明，不可自動重送";

std::atomic<std::uint64_t> g_next_id{1};

// Caps what the branch host is asked to allow at 30 s. A request for 45000 ms sends 30000, and
// branch_exchange adds 5000 to that, so it waits up to 35 s for the answer.
std::int64_t wire_timeout_ms(std::int64_t timeout_ms) { return std::min<std::int64_t>(timeout_ms, 30000); }

void forget(WaitingExchanges& waiting, std::uint64_t id) {
  std::lock_guard guard(waiting.mutex);
  waiting.entries.erase(id);
}

}  // namespace

Result<controller::RawExchange> read_branch_reply(const nlohmann::json& answer) {
  const auto sent = answer.find("sent");
  // Anything but an explicit true counts as not sent, and the host's own kind and message are
  // passed on.
  if (sent == answer.end() || !sent->is_boolean() || !sent->get<bool>()) {
    return link_fail(branch_reply_kind(answer), "分店主機：" + branch_reply_msg(answer));
  }
  std::string b64;
  if (auto it = answer.find("bytes"); it != answer.end() && it->is_string()) b64 = it->get<std::string>();
  auto bytes = core::base64_decode(b64);
  if (!bytes) return std::unexpected(branch_reply_unreadable());
  auto end_it = answer.find("end");
  if (end_it == answer.end() || !end_it->is_string()) return std::unexpected(branch_reply_unreadable());
  auto end = controller::exchange_end_from_name(end_it->get<std::string>());
  if (!end) return std::unexpected(branch_reply_unreadable());
  controller::RawExchange raw;
  raw.bytes = std::move(*bytes);
  raw.end = *end;
  // A failed end is still a successful result: the bytes received before the failure are kept
  // beside its cause.
  if (*end == ExchangeEnd::failed) raw.failure = controller::link_error(branch_reply_kind(answer), branch_reply_msg(answer));
  return raw;
}

std::string branch_exchange_json(std::uint64_t id, const std::string& address, controller::ByteView request,
                                 std::int64_t timeout_ms, controller::ReplyMode mode) {
  nlohmann::json j = {{"addr", address},
                      {"id", id},
                      {"ms", wire_timeout_ms(timeout_ms)},
                      {"pkt", core::base64_encode(request)},
                      {"t", "x"},
                      {"until", controller::reply_mode_text(mode)}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::uint64_t peek_next_exchange_id() { return g_next_id.load(); }

Result<controller::RawExchange> branch_exchange(std::uint64_t branch_id, const std::string& address,
                                                controller::ByteView request, std::int64_t timeout_ms,
                                                controller::ReplyMode mode) {
  std::shared_ptr<LinkWriter> writer;
  std::shared_ptr<WaitingExchanges> waiting;
  {
    // Copying the shared pointers keeps writer and waiting table alive if the link is removed or
    // replaced once the table lock is gone.
    auto table = lock_live_links();
    auto it = table->find(static_cast<std::int64_t>(branch_id));
    if (it == table->end()) return link_fail(LinkKind::not_connected, controller::kBranchOfflineText);
    writer = it->second.writer;
    waiting = it->second.pending;
  }
  const std::uint64_t id = g_next_id.fetch_add(1);
  ReplyChannel channel = make_reply_channel();
  {
    std::lock_guard guard(waiting->mutex);
    // Registered before the frame is written, since a quick answer that finds no entry would be
    // discarded.
    waiting->entries.emplace(id, std::move(channel.sender));
  }
  const std::string message = branch_exchange_json(id, address, request, timeout_ms, mode);
  // The deadline is fixed before the request leaves, so the wait never outlasts it by the time the write took.
  const std::int64_t deadline = platform::steady_ms() + wire_timeout_ms(timeout_ms) + 5000;
  Result<void> written;
  {
    // Exchanges on one link share its socket, so the lock keeps their frames from mixing.
    std::lock_guard guard(writer->mutex);
    written = write_ws_frame_tcp(writer->fd, kWsText, message);
  }
  if (!written) {
    // Part of the frame may already have gone out, so the outcome is reported as unknown, and the
    // entry is removed because nobody will wait on it.
    forget(*waiting, id);
    return link_fail(LinkKind::aborted, "送往分店主機時連線中斷；結果不明，不可自動重送");
  }
  nlohmann::json answer;
  auto outcome = channel.receiver.wait_until(deadline, answer);
  forget(*waiting, id);  // an answer that comes later finds no entry and is dropped by the reader
  switch (outcome) {
    case ReplyReceiver::Outcome::timed_out:
      return link_fail(LinkKind::timed_out, "分店主機逾時沒有回覆；結果不明，不可自動重送");
    case ReplyReceiver::Outcome::closed:
      return link_fail(LinkKind::aborted, "和分店主機的連線中斷；結果不明，不可自動重送");
    case ReplyReceiver::Outcome::answered: break;
  }
  return read_branch_reply(answer);
}

void install_branch_route() { controller::set_branch_route(branch_exchange); }

void deliver_branch_reply(WaitingExchanges& waiting, std::string_view payload) {
  nlohmann::json answer = nlohmann::json::parse(payload, nullptr, false);
  if (!answer.is_object()) return;
  auto t = answer.find("t");
  auto id = answer.find("id");
  // The type check comes before get, so a negative, fractional or text id is dropped without being
  // converted.
  if (t == answer.end() || *t != "r" || id == answer.end() || !id->is_number_unsigned()) return;
  std::optional<ReplySender> sender;
  {
    std::lock_guard guard(waiting.mutex);
    auto it = waiting.entries.find(id->get<std::uint64_t>());
    if (it == waiting.entries.end()) return;
    // Moved out under the lock, so an id is answered at most once; the erased, moved-from sender
    // closes nothing, and send runs after the lock is released.
    sender.emplace(std::move(it->second));
    waiting.entries.erase(it);
  }
  sender->send(std::move(answer));
}

void drop_waiting_exchanges(WaitingExchanges& waiting) {
  std::map<std::uint64_t, ReplySender> closing;
  {
    std::lock_guard guard(waiting.mutex);
    closing.swap(waiting.entries);
  }
  // The senders close their channels as they go out of scope here, outside the table's lock.
}

void read_branch_answers(platform::SocketHandle fd, WaitingExchanges& waiting) {
  for (;;) {
    auto frame = read_ws_frame(fd);
    if (!frame || frame->opcode == kWsClose) break;
    // Frames that are neither text nor close are skipped.
    if (frame->opcode == kWsText) deliver_branch_reply(waiting, frame->payload);
  }
  drop_waiting_exchanges(waiting);
}

Error branch_reply_unreadable() { return controller::link_error(LinkKind::invalid_data, kUnreadable); }

controller::LinkKind branch_reply_kind(const nlohmann::json& answer) {
  auto it = answer.find("kind");
  if (it == answer.end() || !it->is_string()) return LinkKind::other;
  return controller::link_kind_from_wire_name(it->get<std::string>());
}

std::string branch_reply_msg(const nlohmann::json& answer) {
  auto it = answer.find("msg");
  if (it == answer.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

nlohmann::json build_branch_reply(std::uint64_t id, const Result<controller::RawExchange>& outcome) {
  nlohmann::json a = {{"t", "r"}, {"id", id}};
  if (!outcome) {
    a["sent"] = false;
    a["kind"] = controller::link_kind_wire_name(controller::link_kind(outcome.error()));
    a["msg"] = outcome.error().message;
    return a;
  }
  a["sent"] = true;
  a["bytes"] = core::base64_encode(outcome->bytes);
  a["end"] = controller::exchange_end_name(outcome->end);
  if (outcome->end == ExchangeEnd::failed) {
    // An absent failure is sent as other with no text, so a failed end carries kind and msg either
    // way.
    Error e = outcome->failure ? *outcome->failure : controller::link_error(LinkKind::other, "");
    a["kind"] = controller::link_kind_wire_name(controller::link_kind(e));
    a["msg"] = e.message;
  }
  return a;
}

}  // namespace vorn::branch
