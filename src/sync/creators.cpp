#include "sync/creators.h"

#include <algorithm>
#include <unordered_map>
#include <fmt/format.h>

#include "access/holidays.h"
#include "access/lift_cars.h"
#include "access/lift_table.h"
#include "access/time_zone_slots.h"
#include "controller/address.h"
#include "controller/config_fingerprints.h"
#include "controller/device_addresses.h"
#include "sync/plan.h"
#include "sync/sync_state.h"

namespace vorn::sync {

namespace {


constexpr std::string_view kInsertJob = "INSERT INTO apply_jobs(label,actor_id) VALUES(?1,?2)";
constexpr std::string_view kBusy =
    "SELECT EXISTS(SELECT 1 FROM apply_items WHERE device_key=?1 AND kind=?2 AND user_no=?3 AND "
    "state IN ('queued','running'))";
constexpr std::string_view kInsertItem =
    "INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,kind) VALUES(?1,?2,?3,?4,'queued',?5)";
constexpr std::string_view kInsertRun =
    "INSERT INTO apply_run_devices(job_id,device_key,status,pending,msg) VALUES(?1,?2,?3,?4,?5)";

Result<std::int64_t> insert_job(core::Db& db, std::string_view label, std::optional<std::int64_t> actor_id) {
  TRY(db.run(kInsertJob, label, actor_id));
  return db.last_insert_rowid();
}

Result<bool> item_busy(core::Db& db, std::string_view device_key, std::string_view kind, std::uint32_t user_no) {
  return TRY(db.query_int(kBusy, device_key, kind, user_no)).value_or(0) != 0;
}

// The candidate test and insert of one item: true when it was made, false when one is already queued or running.
Result<bool> offer_item(core::Db& db, std::int64_t job, std::string_view device_key, std::string_view kind,
                        std::uint32_t user_no, std::string_view fingerprint) {
  if (TRY(item_busy(db, device_key, kind, user_no))) return false;
  TRY(db.run(kInsertItem, job, user_no, device_key, fingerprint, kind));
  return true;
}

Result<bool> stored_fingerprint_differs(core::Db& db, std::string_view device_key, std::string_view kind,
                                        std::string_view current) {
  auto stored =
      TRY(db.query_text("SELECT fingerprint FROM device_config_applied WHERE device_key=?1 AND kind=?2", device_key, kind));
  return !stored || *stored != current;
}

std::string run_label(const SyncRunItems& i) {
  if (i.clock && i.timezones && i.holidays && i.people && i.lift) return "同步卡機：全部";
  const int count = i.clock + i.timezones + i.holidays + i.people + i.lift;
  if (count == 1) {
    if (i.clock) return "同步卡機：時鐘";
    if (i.timezones) return "同步卡機：時段";
    if (i.holidays) return "同步卡機：假日";
    if (i.people) return "同步卡機：人員卡片";
    return "同步卡機：電梯樓層";
  }
  return "同步卡機：選取項目";
}

// Who goes to which controller, and how many of them are not synced there.
struct Targeted {
  std::vector<std::uint32_t> people;
  std::int64_t pending = 0;
};

void count_entry(std::unordered_map<std::string, Targeted>& by_device, const std::set<std::string, std::less<>>& targets,
                 std::uint32_t user_no, const std::string& device_key, DeviceSyncStatus status) {
  if (!targets.contains(device_key)) return;
  Targeted& t = by_device[device_key];
  t.people.push_back(user_no);
  if (status != DeviceSyncStatus::synced) ++t.pending;
}

// The positions a controller still owes a clear: pending clears not yet verified, and earlier clear items that
// failed or were skipped while their position stays without a card.
Result<std::vector<std::uint32_t>> owed_clears(core::Db& db, std::string_view device_key) {
  std::vector<std::uint32_t> positions;
  auto stmt = TRY(db.prepare(
      "SELECT user_no FROM pending_clear WHERE device_key=?1 AND state<>'verified' "
      "UNION SELECT q.user_no FROM apply_items q LEFT JOIN users u ON u.user_no=q.user_no WHERE q.device_key=?1 AND "
      "q.kind='clear' AND q.state IN ('failed','skipped') AND (u.user_no IS NULL OR COALESCE(u.card_tag,0)=0) "
      "ORDER BY 1"));
  TRY(stmt.bind(1, device_key));
  while (TRY(stmt.step())) positions.push_back(static_cast<std::uint32_t>(stmt.int64(0)));
  return positions;
}

}  // namespace

Result<SyncRunSummary> plan_sync_run(core::Db& db, std::optional<std::int64_t> actor_id, const SyncRunItems& items,
                                     const PositionRange& range, const std::optional<std::vector<std::uint32_t>>& user_nos,
                                     const std::vector<std::string>& targets) {
  const bool person_mode = user_nos.has_value();
  const std::set<std::string, std::less<>> target_set(targets.begin(), targets.end());
  std::unordered_map<std::string, Targeted> by_device;
  std::vector<std::uint32_t> order;  // the people taken, in the order taken
  std::string label;

  if (!person_mode) {
    label = run_label(items);
    if (items.people) {
      const sync::EveryonesSyncRows everyone = TRY(sync::list_people_sync_rows(db));
      for (const sync::PersonSyncRow& row : *everyone) {
        if (row.plan_error || !range.contains(row.user_no)) continue;
        for (const sync::DeviceSyncEntry& e : row.entries)
          count_entry(by_device, target_set, row.user_no, e.device_key, e.status);
      }
    }
  } else {
    if (user_nos->empty()) return fail(std::string(kNoPeopleToApplyText));
    const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
    std::optional<std::string> first_error;
    std::vector<std::pair<std::uint32_t, std::string>> planned;
    ControllerFacts facts;
    for (const std::uint32_t user_no : *user_nos) {
      auto plan = load_person_apply_plan(db, controllers, user_no, &facts);
      if (!plan) {
        if (!first_error) first_error = fmt::format("#{}", user_no) + "：" + plan.error().message;
        continue;
      }
      for (const auto& [key, status] : TRY(sync::person_device_upload_states(db, *plan)))
        count_entry(by_device, target_set, user_no, key, status);
      planned.emplace_back(user_no, plan->name);
    }
    if (planned.empty()) return fail(first_error.value_or("沒有可套用的人員"));
    label = planned.size() == 1 ? "同步卡機：#" + std::to_string(planned.front().first) + " " + planned.front().second
                                : "同步卡機：" + std::to_string(planned.size()) + " 位人員";
  }

  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  SyncRunSummary summary;
  summary.job = TRY(insert_job(db, label, actor_id));
  const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
  const std::string zone_fp = controller::time_zone_fingerprint(TRY(access::load_time_zone_slots(db)));
  const std::string holiday_fp = controller::holiday_fingerprint(TRY(access::device_holiday_days(db)));
  // Each person's record is built once for the run and reused for every controller.
  std::unordered_map<std::uint32_t, std::optional<PersonApplyPlan>> plans;
  ControllerFacts facts;
  const bool floors = items.lift || person_mode;

  for (const std::string& key : targets) {
    const Targeted& t = by_device[key];
    if (TRY(offline_skip_message(db, key))) {
      bool tables = false;
      if (!person_mode)
        tables = (items.timezones && TRY(stored_fingerprint_differs(db, key, "timezones", zone_fp))) ||
                 (items.holidays && TRY(stored_fingerprint_differs(db, key, "holidays", holiday_fp)));
      const bool lift = floors && access::is_h_lift_device(db, key) &&
                        TRY(stored_fingerprint_differs(db, key, "lift", TRY(access::lift_config_fingerprint(db, key))));
      const std::string note = tables && lift ? "時段／假日、樓層待套用"
                               : tables       ? "時段／假日待套用"
                               : lift         ? "樓層待套用"
                                              : "";
      TRY(db.run(kInsertRun, summary.job, key, "offline", t.pending, note));
      ++summary.offline;
      continue;
    }
    int made = 0, busy = 0;
    auto offer = [&](std::string_view kind, std::uint32_t user_no, std::string_view fp) -> Result<void> {
      (TRY(offer_item(db, summary.job, key, kind, user_no, fp)) ? made : busy)++;
      return {};
    };
    if (!person_mode) {
      if (items.clock) TRY(offer("clock", 0, "clock"));
      if (items.timezones) TRY(offer("timezones", 0, zone_fp));
      if (items.holidays) TRY(offer("holidays", 0, holiday_fp));
    }
    if (floors && access::is_h_lift_device(db, key)) TRY(offer("lift", 0, TRY(access::lift_config_fingerprint(db, key))));
    if (!person_mode && items.people) {
      for (const std::uint32_t position : TRY(owed_clears(db, key)))
        if (range.contains(position)) TRY(offer("clear", position, "clear"));
      if (range.from && range.to && range.purge) {
        if (TRY(offer_item(db, summary.job, key, "purge", *range.from, "purge"))) {
          TRY(db.run("UPDATE apply_items SET lift_to=?1 WHERE id=last_insert_rowid()", *range.to));
          ++made;
        } else {
          ++busy;
        }
      }
    }
    for (const std::uint32_t user_no : t.people) {
      auto [it, fresh] = plans.try_emplace(user_no);
      if (fresh) {
        auto plan = build_ctrl_user(db, controllers, user_no, &facts);
        if (plan) it->second = std::move(*plan);
      }
      if (!it->second) continue;
      const PlanEntry* entry = find_plan_entry(*it->second, key);
      if (!entry) continue;
      TRY(offer("person", user_no, compute_apply_fingerprint(*it->second, *entry)));
    }
    if (made > 0) {
      TRY(db.run(kInsertRun, summary.job, key, "queued", t.pending, ""));
      ++summary.queued;
    } else {
      const std::string msg = busy == 0 ? "" : std::to_string(busy) + " 筆已有進行中或需處理的項目，未重複排入";
      TRY(db.run(kInsertRun, summary.job, key, "nothing", t.pending, msg));
      ++summary.unchanged;
    }
  }
  TRY(tx.commit());
  return summary;
}

Result<SyncRunSummary> sync_targets(core::Db& db, std::optional<std::int64_t> actor_id, const SyncRunItems& items,
                                    const PositionRange& range, const std::optional<std::vector<std::uint32_t>>& user_nos) {
  std::vector<std::string> targets;
  {
    auto stmt = TRY(db.prepare(
        "SELECT device_key FROM configured_devices WHERE retired_at IS NULL AND apply_target=1 ORDER BY device_key"));
    while (TRY(stmt.step())) targets.push_back(stmt.text(0));
  }
  if (targets.empty()) return fail(std::string(kNoTargetsText));
  return plan_sync_run(db, actor_id, items, range, user_nos, targets);
}

Result<SyncRunSummary> create_person_apply_job(core::Db& db, std::optional<std::int64_t> actor_id,
                                               std::string_view device_key, const std::vector<std::uint32_t>& user_nos,
                                               std::string_view label) {
  if (user_nos.empty()) return fail(std::string(kNoPeopleToApplyText));
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
  bool active = false;
  for (const controller::DeviceAddressNode& d : controllers)
    active = active || controller::format_device_key(d.address, d.node) == device_key;
  if (!active) return fail("卡機已停用或不在設定內");
  SyncRunSummary summary;
  summary.job = TRY(insert_job(db, label, actor_id));
  if (TRY(offline_skip_message(db, device_key))) {
    TRY(db.run(kInsertRun, summary.job, device_key, "offline", static_cast<std::int64_t>(user_nos.size()), ""));
    TRY(tx.commit());
    summary.offline = 1;
    return summary;
  }
  ControllerFacts facts;
  std::int64_t made = 0;
  for (const std::uint32_t user_no : user_nos) {
    if (TRY(item_busy(db, device_key, "person", user_no))) continue;
    auto plan = build_ctrl_user(db, controllers, user_no, &facts);
    if (!plan) continue;
    const PlanEntry* entry = find_plan_entry(*plan, device_key);
    if (!entry) continue;
    TRY(db.run(kInsertItem, summary.job, user_no, device_key, compute_apply_fingerprint(*plan, *entry), "person"));
    ++made;
  }
  TRY(db.run(kInsertRun, summary.job, device_key, made > 0 ? "queued" : "nothing", made, ""));
  TRY(tx.commit());
  (made > 0 ? summary.queued : summary.unchanged) = 1;
  return summary;
}

Result<SyncRunSummary> create_clear_job(core::Db& db, std::optional<std::int64_t> actor_id, std::uint32_t user_no,
                                        std::string_view name) {
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  std::vector<std::string> keys;
  {
    auto stmt = TRY(db.prepare(
        "SELECT DISTINCT p.device_key FROM pending_clear p JOIN configured_devices c ON c.device_key=p.device_key "
        "WHERE p.user_no=?1 AND p.state<>'verified' AND c.retired_at IS NULL ORDER BY p.device_key"));
    TRY(stmt.bind(1, user_no));
    while (TRY(stmt.step())) keys.push_back(stmt.text(0));
  }
  SyncRunSummary summary;
  summary.job = TRY(insert_job(db, "從卡機移除：#" + std::to_string(user_no) + " " + std::string(name), actor_id));
  for (const std::string& key : keys) {
    if (TRY(offline_skip_message(db, key))) {
      TRY(db.run(kInsertRun, summary.job, key, "offline", 1, "待移除"));
      ++summary.offline;
      continue;
    }
    TRY(offer_item(db, summary.job, key, "clear", user_no, "clear"));
    TRY(db.run(kInsertRun, summary.job, key, "queued", 1, ""));
    ++summary.queued;
  }
  TRY(tx.commit());
  return summary;
}

Result<std::int64_t> create_job_from_preview(core::Db& db, std::string_view label, std::optional<std::int64_t> actor_id,
                                             const std::vector<std::uint32_t>& user_nos,
                                             const std::optional<TargetPairs>& pairs,
                                             const std::optional<PreviewTokens>& tokens) {
  if (user_nos.empty()) return fail(std::string(kNoPeopleToApplyText));
  const std::set<std::uint32_t> distinct(user_nos.begin(), user_nos.end());
  if (distinct.size() != user_nos.size()) return fail("人員清單有重複工號，未建立工作");
  if (tokens && (tokens->size() != user_nos.size() ||
                 !std::ranges::all_of(user_nos, [&](std::uint32_t u) { return tokens->contains(u); })))
    return fail("同步預覽資料不完整，請重新預覽；未建立工作");

  struct Kept {
    std::uint32_t user_no;
    std::string device_key, fingerprint, state, msg;
  };
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
  ControllerFacts facts;
  std::vector<Kept> kept;
  for (const std::uint32_t user_no : user_nos) {
    const std::string who = "人員 #" + std::to_string(user_no);
    auto plan = build_ctrl_user(db, controllers, user_no, &facts);
    if (!plan) {
      if (tokens) return fail(who + " 的同步預覽已失效（" + plan.error().message + "）；請重新預覽，未建立工作");
      kept.push_back({user_no, "", "", "skipped", plan.error().message});
      continue;
    }
    if (tokens && tokens->at(user_no) != plan->preview_token)
      return fail(who + " 的設定在預覽後已變更；請重新預覽，未建立工作");
    for (const PlanEntry& entry : plan->entries) {
      const std::string key = entry_device_key(entry);
      if (pairs && !pairs->contains(std::pair{user_no, key})) continue;
      if (tokens &&
          TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM apply_items WHERE user_no=?1 AND device_key=?2 AND state IN "
                           "('queued','running','paused','review'))",
                           user_no, key))
                  .value_or(0))
        return fail(who + " 在卡機已有未完成工作；未建立重複工作");
      kept.push_back({user_no, key, compute_apply_fingerprint(*plan, entry), "queued", ""});
    }
  }
  const std::int64_t job = TRY(insert_job(db, label, actor_id));
  for (const Kept& k : kept)
    TRY(db.run("INSERT INTO apply_items(job_id,user_no,device_key,fingerprint,state,msg) VALUES(?1,?2,?3,?4,?5,?6)", job,
               k.user_no, k.device_key, k.fingerprint, k.state, k.msg));
  TRY(tx.commit());
  return job;
}

Result<std::int64_t> create_job_for_users(core::Db& db, std::string_view label, std::optional<std::int64_t> actor_id,
                                          const std::vector<std::uint32_t>& user_nos,
                                          const std::optional<TargetPairs>& pairs) {
  return create_job_from_preview(db, label, actor_id, user_nos, pairs, std::nullopt);
}

}  // namespace vorn::sync
