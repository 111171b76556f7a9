/*
 * Works through the queued apply items of one controller address, one step at a time. The runner
 * opens a database connection and repeats the step until it reports an empty queue or an error. A
 * step picks the oldest queued item and routes it by kind and controller model: clears, purges and
 * configuration run alone, and people go singly or in batches. A batch moves through narrowing
 * lists: claimed rows, members whose plan still holds, members whose record differs at the
 * controller, and members with an open evidence row, which are then written. Items that drop out
 * on the way get their final state at that point.
 */
#include "sync/worker.h"

#include <algorithm>
#include <map>
#include <optional>

#include "access/retired_zones.h"
#include "controller/device_addresses.h"
#include "controller/devices.h"
#include "controller/h_user_cache.h"
#include "controller/person_write.h"
#include "controller/slot_scan.h"
#include "controller/user_read.h"
#include "core/database.h"
#include "platform/console.h"
#include "platform/crash_point.h"
#include "sync/clears.h"
#include "sync/config_items.h"
#include "sync/evidence.h"
#include "sync/jobs.h"
#include "sync/person_items.h"
#include "sync/person_writes.h"
#include "sync/plan.h"

namespace vorn::sync {

namespace {

// The state test in the WHERE makes the claim atomic: exactly one changed row means this caller
// owns the item, zero means it is no longer queued and must be left alone.
constexpr std::string_view kClaimSql =
    "UPDATE apply_items SET state='running',updated_at=datetime('now') WHERE id=?1 AND state='queued'";

// The fingerprint is the one stored with the queued item; the batch compares it with a freshly
// computed one to detect edits made since.
struct QueuedPerson {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::string device_key;
  std::string fingerprint;
};

// One claimed person of a batch, with the plan reduced to its controller and, once opened, its evidence row.
struct Member {
  std::int64_t item_id = 0;
  PersonApplyPlan plan;
  std::optional<std::int64_t> attempt;
  // Needs a plan with at least one entry; members are built only from reduce_plan, for a
  // controller already found in the plan.
  const PlanEntry& entry() const { return plan.entries.front(); }
};

Result<void> finish(core::Db& db, std::int64_t item_id, std::string_view state, std::string_view msg) {
  return finish_apply_item(db, item_id, state, msg);
}

// Reads each window's records and names; a window whose reads do not both give exactly its length is left out,
// and its people are read one by one.
std::map<std::uint16_t, PreRead> pre_read(const PlanEntry& entry, const std::vector<Member>& members) {
  // All members belong to one controller, so the single entry supplies address and node for every
  // window. The cache may also hold positions nobody asked for, because a window covers the gaps
  // between its people.
  std::vector<std::uint16_t> positions;
  for (const Member& m : members) positions.push_back(m.entry().ctrl.user_addr);
  std::map<std::uint16_t, PreRead> cache;
  for (const ReadWindow& w : pre_read_windows(std::move(positions))) {
    auto users = controller::read_device_users(entry.address, entry.node, w.start, w.length);
    if (!users || users->size() != w.length) continue;
    auto names = controller::read_device_aliases(entry.address, entry.node, w.start, w.length);
    if (!names || names->size() != w.length) continue;
    for (std::size_t i = 0; i < w.length; ++i)
      cache[static_cast<std::uint16_t>(w.start + i)] = PreRead{(*users)[i], (*names)[i]};
  }
  return cache;
}

// Writes 2 to 9 claimed person items of one E-series controller (after the per-person checks) as one batch.
Result<bool> run_person_batch(core::Db& db, const std::vector<QueuedPerson>& rows) {
  std::vector<QueuedPerson> claimed;
  for (const QueuedPerson& row : rows)
    if (TRY(db.run(kClaimSql, row.id)) == 1) claimed.push_back(row);
  if (claimed.empty()) return true;
  platform::crash_point("apply_claimed");

  const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
  ControllerFacts facts;
  std::vector<Member> members;
  for (const QueuedPerson& row : claimed) {
    auto plan = load_person_apply_plan(db, controllers, row.user_no, &facts);
    if (!plan) {
      TRY(finish(db, row.id, "skipped", plan.error().message));
      continue;
    }
    const PlanEntry* entry = find_plan_entry(*plan, row.device_key);
    if (!entry) {
      TRY(finish(db, row.id, "skipped", "卡機已停用或不在設定內，未傳送"));
      continue;
    }
    // Computed on the full plan, before it is reduced, and compared with the queued value, so a
    // person or door-group change made after queuing is not sent under the old job.
    if (compute_apply_fingerprint(*plan, *entry) != row.fingerprint) {
      TRY(finish(db, row.id, "skipped", "建立工作後人員或門組設定已變更，未傳送；請重新建立工作"));
      continue;
    }
    PersonApplyPlan reduced = reduce_plan(*plan, *entry);
    if (auto guard = controller::device_scan_state(db, reduced); !guard) {
      TRY(finish(db, row.id, "skipped", guard.error().message));
      continue;
    }
    members.push_back({row.id, std::move(reduced), std::nullopt});
  }
  if (members.empty()) return true;

  const std::string device_key = entry_device_key(members.front().entry());
  const std::string address = members.front().entry().address;
  const std::uint8_t node = members.front().entry().node;
  // A lone member gets no read-ahead and reaches the check below with an empty pre-read, as do
  // people whose window was left out.
  const std::map<std::uint16_t, PreRead> cache =
      members.size() >= 2 ? pre_read(members.front().entry(), members) : std::map<std::uint16_t, PreRead>{};

  // Read before writing: what the controller already holds is proven and not written again.
  bool offline = false;
  std::vector<Member> to_write;
  for (Member& m : members) {
    // Once one check fails, the controller is taken as unreachable. The remaining members are
    // already claimed, so each is finished here.
    if (offline) {
      TRY(finish(db, m.item_id, "skipped", kUnreadableQueueText));
      continue;
    }
    std::optional<PreRead> pre;
    if (auto it = cache.find(m.entry().ctrl.user_addr); it != cache.end()) pre = it->second;
    auto matches = check_person_before_write(m.plan.alias, m.entry(), "E", pre);
    if (!matches) {
      TRY(finish(db, m.item_id, "failed", matches.error().message));
      TRY(skip_device_queue_offline(db, device_key));
      offline = true;
    } else if (*matches) {
      if (auto stored = record_already_matching(db, m.item_id, m.plan, m.entry()); !stored)
        TRY(finish(db, m.item_id, "failed", stored.error().message));
    } else {
      to_write.push_back(std::move(m));
    }
  }
  // Members that passed their check before the failure are dropped too; nothing has been sent and
  // no evidence row opened for them yet.
  if (offline) {
    for (const Member& m : to_write) TRY(finish(db, m.item_id, "skipped", kUnreadableQueueText));
    return true;
  }

  std::stable_sort(to_write.begin(), to_write.end(),
                   [](const Member& a, const Member& b) { return a.entry().ctrl.user_addr < b.entry().ctrl.user_addr; });
  std::vector<Member> ready;
  for (Member& m : to_write) {
    // The evidence row is opened before anything is sent, so an interruption during the write
    // leaves an attempt that did not end verified, which the sync state shows as failed.
    auto attempt = record_upload_attempt(db, m.plan, m.entry());
    if (!attempt) {
      TRY(finish(db, m.item_id, "failed", "無法儲存套用紀錄，未傳送此卡機"));
      continue;
    }
    // The mark must be stored before the write. If it cannot be, the open attempt is closed as
    // unverified and this person is not sent.
    if (!controller::mark_device_scan_dirty(db, device_key)) {
      (void)finish_upload_attempt(db, *attempt, false);
      TRY(finish(db, m.item_id, "failed", "無法更新卡機讀取紀錄，未傳送此卡機"));
      continue;
    }
    m.attempt = *attempt;
    ready.push_back(std::move(m));
  }
  if (ready.empty()) return true;

  std::vector<PersonWriteStatus> statuses;
  // Earlier steps may have left just one member, which takes the single-person write instead of
  // the batch call.
  if (ready.size() == 1) {
    statuses.push_back(controller::upload_person_verified(address, node, ready.front().entry().ctrl,
                                                          ready.front().plan.alias));
  } else {
    std::vector<BatchEntry> entries;
    for (const Member& m : ready) entries.push_back({m.entry().ctrl, m.plan.alias});
    auto written = write_people_batch_verified(address, node, entries);
    if (!written) {
      // The batch call failed as a whole and gave no status per person, so each open attempt is
      // closed as unverified and each item fails with the same reason.
      for (const Member& m : ready) {
        (void)finish_upload_attempt(db, *m.attempt, false);
        TRY(finish(db, m.item_id, "failed", "批次未傳送：" + written.error().message));
      }
      return true;
    }
    statuses = std::move(*written);
  }
  platform::crash_point("apply_sent");

  // Statuses are matched to people by index, so the order of ready must not change between
  // building the entries and this loop.
  for (std::size_t i = 0; i < std::min(statuses.size(), ready.size()); ++i) {
    const Member& m = ready[i];
    const bool verified = controller::person_write_verified(statuses[i]);
    // The evidence is closed before the item's state is set. If that cannot be saved, the call
    // ends with an error instead of reporting an outcome the evidence does not back.
    if (!finish_upload_attempt(db, *m.attempt, verified)) return fail(std::string(kUnsavedOutcomeText));
    // A verified record frees the person's hold on retired time-zone numbers there, as a single write does.
    if (verified && !access::release_retired_zone_refs(db, m.plan.user_no, device_key, m.entry().ctrl.zone,
                                                       m.entry().ctrl.zone2)) {
      TRY(finish(db, m.item_id, "failed", kZonesNotReleasedText));
      continue;
    }
    const std::string_view state = person_write_state(statuses[i]);
    std::string msg = controller::person_write_outcome_text(statuses[i]);
    if (state == "review") msg += kReviewSuffix;
    TRY(finish(db, m.item_id, state, msg));
  }
  return true;
}

}  // namespace

// Sorting and removing duplicates first lets one forward pass build the windows. Empty input gives
// no windows.
std::vector<ReadWindow> pre_read_windows(std::vector<std::uint16_t> positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::vector<ReadWindow> windows;
  std::size_t i = 0;
  while (i < positions.size()) {
    const std::uint16_t start = positions[i];
    std::size_t j = i;
    while (j + 1 < positions.size() && positions[j + 1] < start + 10) ++j;
    // A window spans at most 10 positions and ends at its last wanted one. Positions 3, 5, 12, 13
    // and 40 give start 3 length 10, start 13 length 1 and start 40 length 1: 12 is below 3 + 10,
    // but 13 is not.
    windows.push_back({start, static_cast<std::uint8_t>(positions[j] - start + 1)});
    i = j + 1;
  }
  return windows;
}

// False means nothing is queued for the address. True means the step handled something or lost a
// claim, so the caller should ask again.
Result<bool> run_apply_worker(core::Db& db, std::string_view address) {
  ApplyItem picked;
  {
    auto stmt = TRY(db.prepare("SELECT q.id,q.device_key,q.kind,q.user_no FROM apply_items q WHERE q.state='queued' "
                               "AND " VORN_DEVICE_KEY_OF_ADDRESS("q.device_key") " ORDER BY q.id LIMIT 1"));
    TRY(stmt.bind(1, device_key_prefix(address)));
    if (!TRY(stmt.step())) return false;
    picked.id = stmt.int64(0);
    picked.device_key = stmt.text(1);
    picked.kind = stmt.text(2);
    picked.user_no = static_cast<std::uint32_t>(stmt.int64(3));
  }
  // Skips the whole queue of this controller key, then returns true so that other work at the
  // address still gets its turn.
  if (auto offline = TRY(offline_skip_message(db, picked.device_key))) {
    TRY(skip_device_queue(db, picked.device_key, *offline));
    return true;
  }

  if (picked.kind == "person") {
    if (controller::device_model(db, picked.device_key) == "H") return run_single_person_item(db, address);
    std::vector<QueuedPerson> rows;
    {
      // Takes at most 9 people per step: with 12 queued, one step takes 9 and the next 3; with 10,
      // the last one goes through the single-person path.
      auto stmt = TRY(db.prepare("SELECT id,user_no,device_key,fingerprint FROM apply_items WHERE state='queued' AND "
                                 "kind='person' AND device_key=?1 ORDER BY id LIMIT 9"));
      TRY(stmt.bind(1, picked.device_key));
      while (TRY(stmt.step()))
        rows.push_back({stmt.int64(0), static_cast<std::uint32_t>(stmt.int64(1)), stmt.text(2), stmt.text(3)});
    }
    if (rows.size() < 2) return run_single_person_item(db, address);
    return run_person_batch(db, rows);
  }

  // A clear, purge or configuration write may change what the read-ahead remembers of this address.
  controller::forget_h_user_values(address);
  // A lost claim is not an error; the next step picks again.
  if (TRY(db.run(kClaimSql, picked.id)) != 1) return true;
  platform::crash_point("apply_claimed");
  // The first branch is wrapped explicitly so that the branches of the conditional share one type.
  // Any kind other than person, clear or purge is run as a configuration item.
  Result<ItemResult> result = picked.kind == "clear"   ? Result<ItemResult>(run_clear_item(db, picked))
                              : picked.kind == "purge" ? run_purge_item(db, picked)
                                                       : run_config_item(db, picked);
  if (!result) return std::unexpected(result.error());
  platform::crash_point("apply_item_done");
  TRY(finish_apply_item(db, picked.id, result->state, result->msg));
  return true;
}

void run_apply_runner(const std::string& db_path, const std::string& address) {
  if (auto db = core::open_database(db_path)) {
    for (;;) {
      auto did = run_apply_worker(*db, address);
      if (!did) {
        platform::write_stderr("套用工作失敗（" + address + "）：" + did.error().message + "\n");
        break;
      }
      if (!*did) break;
    }
  }
  // Reached after an empty queue, after an error and when the database could not be opened, so the
  // address does not stay listed once this runner has ended.
  apply_worker_addresses().erase(address);
}

}  // namespace vorn::sync
