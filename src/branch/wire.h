#pragma once
// Controller exchanges over a branch link, the head office's side. The head office sends one BranchExchange text
// frame; the branch host runs the exchange on its own network and answers with one JSON object that the link's
// reader hands to the waiting exchange by id. Once a request may have left for the branch, a lost link or a
// missing answer leaves the outcome unknown, and the texts say so and forbid an automatic resend.
//
// BranchExchange (compact JSON, keys in byte order): addr (host:port on the branch network), id (exchange id),
// ms (time-out, at most 30000), pkt (the request frame in standard Base64), t "x", until ("std", "short" or
// "h_open:<station>").
// Answer: t "r", id, sent (true once the request was written to the controller), bytes (Base64 of every byte
// received), end ("done", "eof", "timeout", "overflow", "failed"), and for failed or not sent: kind and msg.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "branch/links.h"
#include "controller/exchange.h"

namespace vorn::branch {

// The branch path of route_device_exchange: the same RawExchange or link error as a direct exchange.
Result<controller::RawExchange> branch_exchange(std::uint64_t branch_id, const std::string& address,
                                                controller::ByteView request, std::int64_t timeout_ms,
                                                controller::ReplyMode mode);

// Installs branch_exchange as the controller layer's branch path (start-up wiring).
void install_branch_route();

// The compact JSON text of one BranchExchange.
std::string branch_exchange_json(std::uint64_t id, const std::string& address, controller::ByteView request,
                                 std::int64_t timeout_ms, controller::ReplyMode mode);
// The id the next branch exchange will take (the counter starts at 1; ids are never reused in a process).
std::uint64_t peek_next_exchange_id();

// The reader's part of a link's endpoint: reads frames from the link until it ends; every text frame whose
// object has t "r" and an unsigned id that is waiting goes to that exchange (others are dropped). When the link
// ends it empties the waiting table, which closes every waiting channel.
void read_branch_answers(platform::SocketHandle fd, WaitingExchanges& waiting);
// One text frame of a link: a BranchReply whose id is waiting goes to that exchange; anything else is dropped.
void deliver_branch_reply(WaitingExchanges& waiting, std::string_view payload);
// Closes every waiting exchange's channel at once (the link ended): each reports the lost link.
void drop_waiting_exchanges(WaitingExchanges& waiting);

// A BranchReply read by the head office: the outcome, the branch's own error ("分店主機：" + msg) when the request
// was not sent, or the unrecognised-reply error.
Result<controller::RawExchange> read_branch_reply(const nlohmann::json& answer);

// Answer helpers.
Error branch_reply_unreadable();
controller::LinkKind branch_reply_kind(const nlohmann::json& answer);
std::string branch_reply_msg(const nlohmann::json& answer);

// The branch host's BranchReply to exchange id with the outcome of exchange_tcp: an error means nothing was sent.
nlohmann::json build_branch_reply(std::uint64_t id, const Result<controller::RawExchange>& outcome);

}  // namespace vorn::branch
