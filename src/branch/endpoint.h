#pragma once
// The head office's end of the branch link, on a connection the remote listener hands over: POST /branch/v1/pair
// trades a pairing code for a bearer token; GET /branch/v1/link, with that token, becomes a websocket that stays
// open while the branch is online. Every exchange for a "b<id>/…" address then travels over it (branch_exchange).
// Peers come from the internet: the head and the pairing body must arrive within 10 s, at most 64 connections
// wait in intake at once and at most 200 links are served.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/socket.h"

namespace vorn::branch {

struct BranchEndpointLimits {
  int max_links = 200;          // links between admission and their end
  int max_intake = 64;          // connections still reading their head or pairing body
  std::int64_t intake_ms = 10000;  // head and pairing body together
};

// Serves one request on the connection and, for an accepted link, the link until it ends; always closes fd.
// links_allowed is remote_branch_allowed as the listener read it.
void serve_branch_endpoint(platform::SocketHandle fd, const std::string& db_path, bool links_allowed);

// serve_branch_endpoint on a thread of its own; a thread that cannot start closes the connection instead.
void start_branch_endpoint(platform::SocketHandle fd, const std::string& db_path, bool links_allowed);

// The reply before an upgrade: the fixed head, then the JSON body.
Result<void> write_branch_http_reply(platform::SocketHandle fd, std::string_view status, std::string_view body);

// How many links are counted now (admitted and not ended).
int live_link_count();

namespace testing {
void set_branch_endpoint_limits(const BranchEndpointLimits& limits);
}  // namespace testing

}  // namespace vorn::branch
