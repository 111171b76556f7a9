#pragma once
// The branch host's own routes: GET /api/branch-host (the pairing and the link status), POST
// /api/branch-host/pair (pairs this PC with a head office from the text its screen shows: the address and a
// one-time code) and POST /api/branch-host/unpair. Pairing and unpairing are for the local network only (the
// remote listener refuses them before they get here); failures answer 400 with the reason and change nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "web/form.h"
#include "web/reply.h"
#include "web/router.h"

namespace vorn::branch {

struct PairingTarget {
  std::string hq;    // "https://host[:port]" or, for this PC only, "http://…"
  std::string code;  // "ABCD-EFGH"
};
// The head office's address and code of a pasted pairing text, or the text that says what is wrong with it.
Result<PairingTarget> parse_pairing_text(std::string_view text);

// The three routes (any other method or path below /api/branch-host: 404 "Not found"). actor is the signed-in
// account, the actor of the audit rows of pairing and unpairing.
web::HttpReply branch_host_api(const std::string& db_path, core::Db& db, std::string_view method,
                               std::string_view path, const web::FormFields& fields,
                               std::optional<std::int64_t> actor);

// The route-table entry for /api/branch-host and every path below it.
Result<std::optional<web::HttpReply>> handle_branch_host_route(web::RouteCall& call);

}  // namespace vorn::branch
