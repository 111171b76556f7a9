#pragma once
// The apply worker: one runner thread per controller address carries out the queued items of every controller
// behind that address, one unit per pass, from the lowest queued id of the address. A unit is up to nine person
// items of one E-series controller written as one batch after a read of their positions, or one item alone (a
// person on an H-series controller or alone in its queue, a clear, a purge, a clock, a table or a lift). An
// offline, retired or otherwise held controller's queued items are skipped first, without any exchange.
//
// Every item the worker touches ends verified, failed, skipped, review or cancelled, or stays running when a
// database error ends the pass (the restart recovery settles it). Nothing is retried: an item is carried out at
// most once per claim, and a write whose outcome cannot be proven ends as review.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::sync {

inline constexpr std::string_view kUnsavedOutcomeText = "卡機已嘗試套用，但結果無法存檔，狀態待核對";

// One pass: true when a unit of work was handled, false when nothing is queued for the address; a database error's
// text (or kUnsavedOutcomeText) otherwise.
Result<bool> run_apply_worker(core::Db& db, std::string_view address);

// The body of one runner thread: passes with a connection of its own until one finds nothing (or fails, printing
// "套用工作失敗（address）：error"), then removes the address from apply_worker_addresses as its last act.
void run_apply_runner(const std::string& db_path, const std::string& address);

// The pre-read windows of a batch: from the smallest position not yet covered, every following position below
// start + 10; (start, length) with length = last - start + 1.
struct ReadWindow {
  std::uint16_t start = 0;
  std::uint8_t length = 0;
  bool operator==(const ReadWindow&) const = default;
};
std::vector<ReadWindow> pre_read_windows(std::vector<std::uint16_t> positions);

}  // namespace vorn::sync
