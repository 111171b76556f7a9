#pragma once
// The fingerprint job worker: a dispatcher that every 500 ms starts one worker per controller address with
// waiting items, so addresses run in parallel while the items of one address run one at a time in item order.
// A copy is written only into a slot holding the same person's card and proven by reading back; an outcome in
// doubt goes to review and is never resent until a re-check has read the target.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::sync {

struct BusyAddresses {
  std::mutex mutex;
  std::set<std::string> addresses;
};

inline constexpr std::string_view kFingerprintRestartText = "服務在這筆工作途中重新啟動；請讀回確認後安全重試";

// Every running item to review with the restart text (once at start-up).
Result<int> recover_fingerprint_items(core::Db& db);

// One dispatcher pass: starts a worker for every address with waiting items that has none. `start` runs the
// worker on a new thread; when it cannot, the address leaves the set again and the failure is printed.
using AddressWorkerStart = Result<void> (*)(const std::string& db_path, const std::string& address,
                                            BusyAddresses& busy);
void dispatch_fingerprint_pass(const std::string& db_path, BusyAddresses& busy, AddressWorkerStart start);

// Never returns: the recovery, then a pass every 500 ms.
void run_fingerprint_worker(const std::string& db_path);

// Works every waiting item of the address, then removes it from the set.
void run_fingerprint_address_worker(const std::string& db_path, const std::string& address, BusyAddresses& busy);

// The card tag in one user slot of a controller.
Result<std::uint32_t> read_slot_card_tag(std::string_view address, std::uint8_t node, std::int64_t user_no);

// One capture: settles the item, or gives an error text for the caller to settle.
Result<void> capture_fingerprint_item(core::Db& db, std::int64_t item_id, std::string_view source_key,
                                      std::int64_t user_no, std::optional<std::int64_t> actor_id);

}  // namespace vorn::sync
