/*
 * Moves apply items from state to state, builds the skip and summary texts users read, and holds
 * two process-wide sets under mutexes: cancelled job ids and the addresses that have a runner.
 * Apart from ending an item, each state change names the old state in its UPDATE, so a row that
 * has moved on is left alone. Cancelling works twice over: the rows not yet started change in the
 * database, and the job id is marked in memory for work already running.
 */
#include "sync/jobs.h"

#include <unordered_set>

#include "controller/eeprom.h"
#include "sync/superseded.h"

namespace vorn::sync {

namespace {

// This text and the two after it spell out the characters of kOfflinePrefix instead of joining it
// on, so a change to the prefix must be made here as well, or these skips stop counting as offline
// ones.
constexpr std::string_view kRetiredSkipText =
    "卡機離線，已略過（待套用）：設備已停用，尚未傳送；重新啟用後請再按「同步卡機」。";
constexpr std::string_view kOtherSoftwareSkipText =
    "卡機離線，已略過（待套用）：連線被其他軟體（例如 701Voveda）佔用，尚未傳送；關閉該軟體後請再按「同步卡機」。";
constexpr std::string_view kUnreachableSkipText =
    "卡機離線，已略過（待套用）：尚未傳送；恢復連線後請再按「同步卡機」。";

// The ids of the jobs a user cancelled since the process started; never shrinks.
struct CancelledJobs {
  std::mutex mutex;
  std::unordered_set<std::int64_t> ids;
};
// Allocated once and never deleted, so a thread still running while the process exits cannot meet
// a destroyed mutex or set.
CancelledJobs& cancelled_apply_jobs() {
  static auto* jobs = new CancelledJobs();
  return *jobs;
}

}  // namespace

// The queued count is given even when it is 0. With 3 queued, 0 unchanged and 2 offline the text
// is "已排入 3 台；2 台離線待套用".
std::string format_sync_summary(const SyncRunSummary& s) {
  std::string text = "已排入 " + std::to_string(s.queued) + " 台";
  if (s.unchanged > 0) text += "；" + std::to_string(s.unchanged) + " 台無變更";
  if (s.offline > 0) text += "；" + std::to_string(s.offline) + " 台離線待套用";
  return text;
}

bool is_unfinished_state(std::string_view state) {
  return state == "queued" || state == "running" || state == "paused" || state == "review";
}

std::string kind_label(std::string_view kind) {
  if (kind == "clock") return "卡機時鐘";
  if (kind == "timezones") return "通行時段";
  if (kind == "holidays") return "假日表";
  if (kind == "lift") return "電梯樓層";
  if (kind == "clear") return "移除已刪除的人員";
  if (kind == "purge") return "清除卡機上軟體沒有的人";
  return "";
}

// A person item without a name falls through to kind_label, which has no case for "person" and so
// gives an empty label.
std::string item_label(std::string_view kind, const std::optional<std::string>& person_name) {
  if (kind == "person" && person_name) return *person_name;
  return kind_label(kind);
}

// The retired test comes first, so a retired controller gets that text whatever its link state.
// The joins are LEFT JOINs because a configured controller may have no health or detail row;
// without a health row it does not count as offline.
Result<std::optional<std::string>> offline_skip_message(core::Db& db, std::string_view device_key) {
  auto stmt = TRY(db.prepare(
      "SELECT d.retired_at IS NOT NULL,h.state,t.detail FROM configured_devices d "
      "LEFT JOIN event_transport_health h ON h.source_device=d.device_key "
      "LEFT JOIN event_transport_detail t ON t.source_device=d.device_key WHERE d.device_key=?1"));
  TRY(stmt.bind(1, device_key));
  if (!TRY(stmt.step())) return std::optional<std::string>();
  if (stmt.int64(0) != 0) return std::optional<std::string>(kRetiredSkipText);
  if (stmt.text(1) != "transport_error") return std::optional<std::string>();
  return std::optional<std::string>(controller::mentions_other_software(stmt.text(2)) ? kOtherSoftwareSkipText
                                                                                       : kUnreachableSkipText);
}

Result<bool> lift_item_pending(core::Db& db, std::string_view device_key, std::string_view kind, std::uint32_t user_no) {
  auto pending = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM apply_items WHERE device_key=?1 AND kind=?2 AND "
                                  "user_no=?3 AND state IN ('queued','running'))",
                                  device_key, kind, user_no));
  return pending.value_or(0) != 0;
}

// One item in review holds back every paused item of the controller, whichever job they belong to.
Result<int> resume_paused_items(core::Db& db, std::string_view device_key) {
  auto review = TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM apply_items WHERE device_key=?1 AND state='review')",
                                 device_key));
  if (review.value_or(0) != 0) return 0;
  return db.run("UPDATE apply_items SET state='queued',msg='',updated_at=datetime('now') "
                "WHERE device_key=?1 AND state='paused'",
                device_key);
}

Result<int> handle_jobs_clear_terminal(core::Db& db) {
  // Read which jobs are finished, then delete them: a read-then-write, so it takes the write lock first.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::vector<std::int64_t> ids;
  {
    // The query lists the finished states, so an item in a state it does not know keeps its job.
    // The inner block ends the statement before the deletes begin.
    auto stmt = TRY(db.prepare(
        "SELECT j.id FROM apply_jobs j WHERE NOT EXISTS(SELECT 1 FROM apply_items i WHERE i.job_id=j.id AND "
        "i.state NOT IN ('verified','failed','skipped','cancelled','resolved')) ORDER BY j.id"));
    while (TRY(stmt.step())) ids.push_back(stmt.int64(0));
  }
  for (std::int64_t id : ids) {
    // Items go before their job, so no step leaves an item whose job row is gone.
    TRY(db.run("DELETE FROM apply_items WHERE job_id=?1", id));
    TRY(db.run("DELETE FROM apply_jobs WHERE id=?1", id));
  }
  TRY(tx.commit());
  return static_cast<int>(ids.size());
}

// The id is marked before the UPDATE: an item claimed between the two is no longer queued, yet
// is_job_cancelled already answers true for it. The lock is released before the database call, so
// look-ups do not wait for a write. For a job with one queued, one running and one verified item
// the result is 1.
Result<int> handle_jobs_cancel(core::Db& db, std::int64_t job_id) {
  {
    CancelledJobs& jobs = cancelled_apply_jobs();
    std::lock_guard guard(jobs.mutex);
    jobs.ids.insert(job_id);
  }
  return db.run("UPDATE apply_items SET state='cancelled',msg=?2,updated_at=datetime('now') "
                "WHERE job_id=?1 AND state IN ('queued','paused')",
                job_id, kCancelledText);
}

bool is_job_cancelled(std::int64_t job_id) {
  CancelledJobs& jobs = cancelled_apply_jobs();
  std::lock_guard guard(jobs.mutex);
  return jobs.ids.contains(job_id);
}

// The UPDATE does not test the old state, so the caller must hold the claim on the item. Older
// items are settled only after "verified" is written, and an error there does not undo that write.
Result<void> finish_apply_item(core::Db& db, std::int64_t item_id, std::string_view state, std::string_view msg) {
  TRY(db.run("UPDATE apply_items SET state=?1,msg=?2,updated_at=datetime('now') WHERE id=?3", state, msg, item_id));
  if (state == "verified") TRY(resolve_superseded_items(db, item_id));
  return {};
}

// Reaches across jobs and kinds: every queued item of the controller is skipped, not just those of
// the caller's job.
Result<void> skip_device_queue(core::Db& db, std::string_view device_key, std::string_view msg) {
  TRY(db.run("UPDATE apply_items SET state='skipped',msg=?1,updated_at=datetime('now') "
             "WHERE device_key=?2 AND state='queued'",
             msg, device_key));
  return {};
}

Result<void> skip_device_queue_offline(core::Db& db, std::string_view device_key) {
  return skip_device_queue(db, device_key, kUnreadableQueueText);
}

// Test and insertion happen under one lock, so of two threads adding the same address just one
// gets true.
bool WorkerAddresses::insert(std::string_view address) {
  std::lock_guard guard(mutex_);
  return addresses_.emplace(address).second;
}

// The set's transparent std::less<> lets find take the string_view without building a string. An
// address that is not in the set changes nothing.
void WorkerAddresses::erase(std::string_view address) {
  std::lock_guard guard(mutex_);
  if (auto it = addresses_.find(address); it != addresses_.end()) addresses_.erase(it);
}

bool WorkerAddresses::contains(std::string_view address) const {
  std::lock_guard guard(mutex_);
  return addresses_.contains(address);
}

WorkerAddresses& apply_worker_addresses() {
  static auto* set = new WorkerAddresses();
  return *set;
}

}  // namespace vorn::sync
