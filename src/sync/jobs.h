#pragma once
// The apply queue: every change the system makes to a controller is first written down as an apply job with its
// items, and only then carried out by the apply worker, one item after the other per controller address.
//
// Item states: queued, running, paused and review are unfinished; verified, failed, skipped, cancelled and
// resolved are finished. Every transition is one UPDATE; the claim, the cancellation, the resumption, the
// recovery and the re-checks name the old state in their WHERE clause, and the worker finishes only items it has
// claimed, so two threads never both move one item. No code path puts an item into 'paused' (older databases may
// hold such rows). A skip because the controller is offline has a message beginning "卡機離線", which every
// count that tells waiting-for-a-controller from other skips tests. An outcome that cannot be proven goes to
// review and is never resent automatically.
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/db.h"

namespace vorn::sync {

inline constexpr std::string_view kOfflinePrefix = "卡機離線";
inline constexpr std::string_view kCancelledText = "已取消，未傳送";
inline constexpr std::string_view kUnreadableQueueText =
    "讀不到這台卡機，這次同步已停止，尚未傳送；確認卡機連線後再按「同步卡機」，會重新讀卡機比對。";

// One apply_jobs row: the unit a user sees in the job list. created_at is UTC text.
struct ApplyJob {
  std::int64_t id = 0;
  std::string label;
  std::optional<std::int64_t> actor_id;
  std::string created_at;
};

// One apply_items row: one unit of work for one controller. Kinds: person, clear, purge (a range, lift_to its
// end), clock, timezones, holidays, lift (the whole controller, or a range with lift_to and lift_users).
struct ApplyItem {
  std::int64_t id = 0;
  std::int64_t job_id = 0;
  std::uint32_t user_no = 0;  // the position; 0 for controller-wide kinds, the first position of a range
  std::string device_key;
  std::string fingerprint;  // what the item was computed from; a person item is not sent when it changed
  std::string state = "queued";
  std::string msg;
  std::string updated_at;
  std::string kind = "person";
  std::optional<std::int64_t> lift_to;
  std::optional<std::string> lift_users;
};

// The final state and message of a claimed item, as an executor gives it to the worker.
struct ItemResult {
  std::string state;
  std::string msg;
  bool operator==(const ItemResult&) const = default;
};

// One apply_run_devices row: what one sync run found at one target controller.
struct ApplyRunDevice {
  std::int64_t job_id = 0;
  std::string device_key;
  std::string status;  // 'queued', 'offline' or 'nothing'
  std::int64_t pending = 0;
  std::string msg;
};

// The counts of one sync run: controllers with something newly queued, found offline, and with nothing new.
struct SyncRunSummary {
  std::int64_t job = 0;
  std::uint64_t queued = 0;
  std::uint64_t offline = 0;
  std::uint64_t unchanged = 0;
};

// "已排入 q 台", then "；u 台無變更" and "；o 台離線待套用" when those are not 0.
std::string format_sync_summary(const SyncRunSummary& summary);

// True for queued, running, paused and review.
bool is_unfinished_state(std::string_view state);

// The label of an item in lists: the person's name for a person item whose position has a person; otherwise by
// kind (卡機時鐘, 通行時段, 假日表, 電梯樓層, 移除已刪除的人員, 清除卡機上軟體沒有的人), else empty.
std::string kind_label(std::string_view kind);
std::string item_label(std::string_view kind, const std::optional<std::string>& person_name);

// None when the controller may be written now; otherwise the text its queued items are skipped with (a retired
// controller, or a link whose last exchange failed at the transport level). A key not configured is not offline.
Result<std::optional<std::string>> offline_skip_message(core::Db& db, std::string_view device_key);

// Whether an item of that kind for the controller and position (0 for a whole-controller item) is queued or
// running.
Result<bool> lift_item_pending(core::Db& db, std::string_view device_key, std::string_view kind, std::uint32_t user_no);

// Moves the controller's paused items back to queued and gives how many; 0, changing nothing, while it has an
// item in review.
Result<int> resume_paused_items(core::Db& db, std::string_view device_key);

// Deletes every job none of whose items is unfinished (a job without items too), with its items, in one
// transaction; gives how many jobs. Their run rows stay.
Result<int> handle_jobs_clear_terminal(core::Db& db);

// Remembers the job as cancelled (also when it does not exist) and cancels its queued and paused items; gives
// how many. A running item is stopped by the worker at its next progress report.
Result<int> handle_jobs_cancel(core::Db& db, std::int64_t job_id);
bool is_job_cancelled(std::int64_t job_id);

// Ends a claimed item: its state and message, written once. A verified item then settles the older items it
// makes moot (resolve_superseded_items); that error is given, the item keeps its new state.
Result<void> finish_apply_item(core::Db& db, std::int64_t item_id, std::string_view state, std::string_view msg);

// Every still-queued item of the controller becomes skipped with the message (running items are not touched).
Result<void> skip_device_queue(core::Db& db, std::string_view device_key, std::string_view msg);
// The same with kUnreadableQueueText, after a read before writing failed.
Result<void> skip_device_queue_offline(core::Db& db, std::string_view device_key);

// Every controller behind an address: its device keys begin with the address and "@". The worker's queries test
// that prefix exactly (device_key_prefix bound as ?1), so no character of an address acts as a wildcard.
inline std::string device_key_prefix(std::string_view address) { return std::string(address) + "@"; }
#define VORN_DEVICE_KEY_OF_ADDRESS(column) "substr(" column ",1,length(?1))=?1"

// The process-wide set of controller addresses that have an apply runner. Locked for one insert, removal or
// look-up only; lost with the process.
class WorkerAddresses {
 public:
  // False when the address is in the set already.
  bool insert(std::string_view address);
  void erase(std::string_view address);
  bool contains(std::string_view address) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> addresses_;
};
WorkerAddresses& apply_worker_addresses();

}  // namespace vorn::sync
