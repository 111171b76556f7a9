#pragma once
// The LAN access routes behind the system screen and the share dialog: GET /api/lan, POST /api/lan/save,
// POST /api/lan/regenerate and GET /api/share (second stage, after the route gate's system.lan item; the remote
// listener refuses the LAN ones before they get here).
#include <cstdint>
#include <string>

#include "core/db.h"
#include "web/router.h"

namespace vorn::service {

// The LAN screen's state: ca_sha256, cert_current, cert_names, enabled, error, host, listening, ok, port, qr,
// urls (members in alphabetical order). urls: "https://<address>:<port>" for every offered address in ascending
// order, then the host name's (left out when it is not a DNS name); qr: one SVG per url.
std::string handle_lan(core::Db& db, const std::string& db_path);

// Refuses a port below 1024 or equal to the local listener's, else stores lan_https_enabled ("1" or "0") and
// lan_https_port. The caller holds the transaction.
Result<void> handle_lan_save(core::Db& db, bool enabled, std::uint16_t port);

Result<std::optional<web::HttpReply>> handle_lan_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lan_save_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_lan_regenerate_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_share_route(web::RouteCall& call);

}  // namespace vorn::service
