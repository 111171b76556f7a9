#pragma once
// The fingerprint routes: the reads of jobs, items and the vault, the preflight, batch creation, capture,
// cancel, re-check, vault delete and the direct copy between two controllers. Each write route makes its change
// and its audit row in one BEGIN IMMEDIATE transaction, so a reply with ok false means nothing changed.
#include "web/router.h"

namespace vorn::devices {

Result<std::optional<web::HttpReply>> handle_fingerprint_vault_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_batch_jobs(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_batch_items_route(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_batch_preflight(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_batch_create(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_capture(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_batch_cancel(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_batch_reconcile(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_vault_delete(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_fingerprint_copy(web::RouteCall& call);

}  // namespace vorn::devices
