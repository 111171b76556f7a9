#pragma once
// The ledger scan: one controller's whole user table, from position 0 up to its capacity, copied into
// device_scans and device_slots a few positions per request, so that the sync preview knows exactly what the
// controller holds. An API client starts a scan, steps it until it reports complete, and may stop it.
//   POST /api/ledger/start  device: reads the capacity code and opens a 'reading' scan (an older one of the
//                           controller becomes 'superseded'); {"ok":true,"id":N,"capacity":C}
//   POST /api/ledger/step   id: reads the next (at most 10) positions and stores them; the ledger overview
//   POST /api/ledger/stop   id: a reading scan becomes 'stopped'; ok even for an id of no row
// The step talks to the controller outside any transaction; the re-check inside its transaction refuses a batch
// that raced another step, a stop, a new start or a write that made the scan dirty.
#include <cstdint>
#include <optional>

#include "web/router.h"

namespace vorn::sync {

inline constexpr std::uint8_t kLedgerStepPositions = 10;
inline constexpr std::string_view kLedgerStoppedText = "已停止讀取；沒讀完的資料不會使用";

// The number of user positions of a capacity code of the access-mode block; none for an unknown code.
std::optional<std::uint32_t> ledger_capacity(std::uint8_t code);

Result<std::optional<web::HttpReply>> handle_ledger_start(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_ledger_step(web::RouteCall& call);
Result<std::optional<web::HttpReply>> handle_ledger_stop(web::RouteCall& call);

}  // namespace vorn::sync
