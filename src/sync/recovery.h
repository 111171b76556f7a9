#pragma once
// The repair of the apply queue after a start, and the supervisor that starts the apply runners. The repair never
// resends anything: an item whose outcome a stop left in doubt goes to review; waiting items are skipped or, where
// a later verified item covers them, resolved. It runs on the supervisor's own thread before the first runner of
// the process exists, so no item is running while it repairs.
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace vorn::sync {

inline constexpr std::int64_t kSupervisorPassMs = 500;
inline constexpr std::string_view kRestartWriteText =
    "服務重新啟動時正寫入資料，無法確認卡機是否收到。請按「再確認一次」；不要直接重新套用。";
inline constexpr std::string_view kRestartClearText = "服務重新啟動時正在移除，還沒確認；再按一次「同步卡機」";

// The seven repair statements in order, each on its own; the first failure ends the repair with its error.
Result<void> recover_apply_queue(core::Db& db);

// The distinct addresses (the text before the first "@" of a device key) with queued items.
Result<std::vector<std::string>> queued_apply_addresses(core::Db& db);

// One supervisor pass: a runner thread for every address with queued items that has none. A runner that cannot
// be started gives its address back to the set and prints "套用工作失敗（address）：error", so the next pass
// retries it. Gives the addresses a runner was started for.
std::vector<std::string> supervise_apply_pass(const std::string& db_path);

// The thread body: the repair once (a database that cannot be opened skips it silently; a failing statement
// prints "套用工作恢復失敗：" and the error), then a supervisor pass every 500 ms. Never returns.
[[noreturn]] void recover_apply_jobs(const std::string& db_path);

}  // namespace vorn::sync
