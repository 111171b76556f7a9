#pragma once
// The operator's view of event collection (GET /api/ingestion): the newest receipt of each controller, the counts
// of receipts waiting or stuck, the warnings an operator must see (a receipt that could not be saved, a failed
// daily backup), each configured controller's link health, and the holds with their reason codes.
#include <string>

#include "core/db.h"

namespace vorn::events {

// {"ok":true,"mode":"continuous","pending":P,"blocked":B,"discarded_recent":D,"warnings":[...],"receipts":[...],
//  "transport":[...],"queue_model":{"enabled":true,"confirmed":C,"holds":[...]}}, members in this order. A hold
// for an unverified receipt is reported as a source mismatch when the device's newest receipt is one. Any
// database error ends it with that error.
Result<std::string> collection_status_json(core::Db& db);

}  // namespace vorn::events
