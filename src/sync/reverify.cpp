/*
 * Settles items in state 'review' by reading the controller and comparing what it holds with what
 * the database wants now. reconcile_review_items lists the items, and recheck_item sends each to
 * the comparison for its kind. Clock, time zone, holiday and lift checks return true or false to
 * settle, where true becomes verified and false failed; an error skips settle and leaves the item
 * in review. Person items go through reverify_person_item, which can also be called directly and
 * writes its own verdict. A match also records evidence for the configuration tables and people,
 * so later sync decisions see the controller as up to date.
 */
#include "sync/reverify.h"

#include <cstdlib>
#include <map>
#include <vector>

#include "access/holidays.h"
#include "access/lift_table.h"
#include "access/retired_zones.h"
#include "access/time_zone_slots.h"
#include "access/timezone_documents.h"
#include "controller/config_fingerprints.h"
#include "controller/device_addresses.h"
#include "controller/devices.h"
#include "controller/eeprom.h"
#include "controller/person_write.h"
#include "controller/time_zone.h"
#include "controller/user_payload.h"
#include "controller/user_read.h"
#include "sync/clears.h"
#include "sync/config_items.h"
#include "sync/jobs.h"
#include "sync/person_items.h"
#include "sync/plan.h"
#include "sync/superseded.h"
#include "sync/sync_state.h"

namespace vorn::sync {

namespace {

constexpr std::string_view kConfigMatches = "已讀回核對：卡機資料與電腦相符；沒有重新寫入";
constexpr std::string_view kConfigDiffers = "已讀回核對：卡機資料與電腦不同；尚未更改卡機，需要時請再按「同步卡機」";
constexpr std::string_view kUnreachableText = "目前連不到卡機，還沒確認，也沒有更改卡機；請確認卡機連線後再試。";

// A copy of the columns a re-check needs, so that the listing statement can be closed before any
// item is changed.
struct ReviewItem {
  std::int64_t id = 0;
  std::uint32_t user_no = 0;
  std::string kind;
};

// The verdict of a review item: the state and message, guarded by state='review', then the settlement of what a
// verified item makes moot and the resumption of the controller's paused items.
Result<void> settle(core::Db& db, std::int64_t id, std::string_view device_key, bool verified,
                    std::string_view verified_msg, std::string_view failed_msg) {
  // If the item has left review meanwhile, this changes no row. The settlement below then does
  // nothing for it either, unless it is verified, because resolve_superseded_items selects only
  // verified items.
  TRY(db.run("UPDATE apply_items SET state=?1,msg=?2,updated_at=datetime('now') WHERE id=?3 AND state='review'",
             verified ? "verified" : "failed", verified ? verified_msg : failed_msg, id));
  // Comes before the resumption so that an older paused item made moot by this one is already
  // resolved when resume_paused_items looks for paused items.
  if (verified) TRY(resolve_superseded_items(db, id));
  TRY(resume_paused_items(db, device_key));
  return {};
}

// A drift of up to 5 either way, in the unit of clock_drift, counts as a match: -5 passes, 6 does
// not. A clock that was read but yields no drift is a difference, while a failed read is an error
// and keeps the item in review.
Result<bool> clock_matches(const controller::DeviceAddressNode& d) {
  auto clock = controller::read_device_clock(d.address, d.node);
  if (!clock) return fail("目前無法讀取卡機時鐘；尚未更改卡機");
  auto drift = clock_drift(*clock);
  return drift && std::llabs(*drift) < 6;
}

// The loop goes on after a first difference, so that a slot that cannot be read still turns the
// result into an error: the item is failed only once every slot in question was read.
Result<bool> time_zones_match(core::Db& db, const controller::DeviceAddressNode& d, std::string_view key, bool h_series) {
  TRY(access::check_h_series_zone_limit(db, h_series));
  const std::vector<controller::TimeZoneSlot> slots = TRY(access::load_time_zone_slots(db));
  bool all = true;
  for (const controller::TimeZoneSlot& slot : slots) {
    // H-series controllers are compared only up to kHZoneLast; the fingerprint recorded below is
    // nevertheless taken over all loaded slots.
    if (h_series && slot.idx > controller::kHZoneLast) continue;
    auto matches = read_zone_before_write(h_series, d.address, d.node, slot);
    if (!matches) return fail("時段 " + std::to_string(slot.idx) + " 目前無法讀取；尚未更改卡機");
    all = all && *matches;
  }
  if (all) {
    // Recorded only on a full match, so one differing slot leaves the earlier record for this
    // controller as it was.
    TRY(record_config_applied(db, key, "timezones", controller::time_zone_fingerprint(slots)));
    TRY(access::refresh_retired_zones(db));
  }
  return all;
}

Result<bool> holidays_match(core::Db& db, const controller::DeviceAddressNode& d, std::string_view key, bool h_series) {
  const auto table = TRY(access::device_holiday_table(db));
  auto matches = read_holidays_before_write(h_series, d.address, d.node, table);
  if (!matches) return fail("假日表目前無法讀取；尚未更改卡機");
  // The comparison uses the table form of the holidays, the fingerprint the list of days, hence
  // the second load.
  if (*matches) TRY(record_config_applied(db, key, "holidays", controller::holiday_fingerprint(TRY(access::device_holiday_days(db)))));
  return *matches;
}

// Compares block by block: the wanted entries are patched into a copy of the bytes just read, and
// if that changes nothing the controller already holds them. Unlike the time zones, the first
// differing block ends the check, so later blocks are not read.
Result<bool> lift_matches(core::Db& db, const controller::DeviceAddressNode& d, std::string_view key) {
  const access::LiftMasks masks = TRY(access::compute_lift_floor_bits(db, key));
  // People beyond the table are never written, so such a controller never counts as up to date.
  const bool beyond = !TRY(access::lift_masks_beyond_table(db, key)).empty();
  std::map<std::uint16_t, std::vector<access::LiftEntry>> blocks;
  // Entries that share a block are gathered under its start, so each block is read once however
  // many people lie in it.
  for (const auto& [position, mask] : masks) blocks[access::lift_block_start(position)].push_back({position, mask});
  for (const auto& [start, entries] : blocks) {
    auto bytes = controller::read_eeprom(d.address, d.node, access::lift_block_address(start), access::kLiftBlockBytes);
    // The size must be exact before the fixed-length span is built over the bytes; a short read is
    // treated as unreadable, not as a difference.
    if (!bytes || bytes->size() != access::kLiftBlockBytes) return fail("樓層目前無法讀取；尚未更改卡機");
    const std::span<const std::uint8_t, access::kLiftBlockBytes> read(bytes->data(), access::kLiftBlockBytes);
    const access::LiftBlock patched = access::patch_lift_block(read, start, entries);
    if (!std::equal(patched.begin(), patched.end(), bytes->begin())) return false;
  }
  // Tested after the reads, so an unreadable block still gives an error and keeps the item in
  // review. Nothing is recorded as applied on this path.
  if (beyond) return false;
  for (const auto& [start, entries] : blocks) TRY(access::record_lift_applied(db, key, entries));
  // One row per controller and kind: a repeated match replaces the fingerprint and renews
  // verified_at.
  TRY(db.run("INSERT INTO device_config_applied(device_key,kind,fingerprint) VALUES(?1,'lift',?2) "
             "ON CONFLICT(device_key,kind) DO UPDATE SET fingerprint=?2,verified_at=datetime('now')",
             key, TRY(access::lift_config_fingerprint(db, key))));
  return true;
}

// A clear: the position must read back empty. Its evidence, the pending clear, the verdict, the settlement and the
// resumption commit together.
Result<void> recheck_clear(core::Db& db, const ReviewItem& item, const controller::DeviceAddressNode& d,
                           std::string_view key, bool h_series) {
  // The immediate transaction takes the write lock before the checks, so no other connection can
  // assign a card to the position between the check and the verdict. The lock is held during the
  // controller read.
  auto tx = TRY(core::Transaction::begin(db, core::Transaction::Kind::immediate));
  const std::int64_t position =
      TRY(db.query_int("SELECT user_no FROM apply_items WHERE id=?1", item.id)).value_or(0);
  // A missing row or a null position becomes 0 and is refused here. The upper bound protects the
  // cast to 16 bits below, where 65537 would turn into position 1.
  if (position < 1 || position > 65535) return fail("用戶位置無效；尚未讀寫卡機");
  // A position that has a card again is not expected to be empty, so reading it could not prove
  // the clear; the item stays in review.
  if (TRY(db.query_int("SELECT EXISTS(SELECT 1 FROM users WHERE user_no=?1 AND COALESCE(card_tag,0)!=0)", position))
          .value_or(0))
    return fail("此位置已有卡號，請先重新核對人員設定；尚未更改卡機");
  auto empty = read_slot_before_clear(h_series, d.address, d.node, static_cast<std::uint16_t>(position));
  if (!empty) return fail("目前無法讀回移除結果；沒有重新寫入");
  if (*empty) {
    TRY(sync::record_clear_readback(db, key, static_cast<std::uint32_t>(position)));
    // Once verified, this pending clear no longer stops a later verified person item from
    // resolving older clears of the position.
    TRY(db.run("UPDATE pending_clear SET state='verified' WHERE user_no=?1 AND device_key=?2", position, key));
  }
  TRY(settle(db, item.id, key, *empty, "已讀回核對：此位置已清空；沒有重新寫入",
             "已讀回核對：此位置尚未清空；沒有重新寫入，需要時請再同步"));
  return tx.commit();
}

// One review item of any kind; whatever it gives, the tally reads the item's state afterwards.
Result<void> recheck_item(core::Db& db, std::int64_t job_id, std::string_view key, const ReviewItem& item) {
  // Handled before the device lookup, because reverify_person_item finds its controller through
  // the person's plan.
  if (item.kind == "person") {
    TRY(reverify_person_item(db, job_id, item.user_no, key));
    return {};
  }
  const auto device = find_active_device(db, key);
  if (!device) return fail("卡機已停用或不在設定內；未讀寫");
  const bool h_series = controller::device_model(db, key) == "H";
  if (item.kind == "clear") return recheck_clear(db, item, *device, key, h_series);
  // Stands for a kind that none of the branches below handles: its item gets no verdict and stays
  // in review.
  Result<bool> matches = fail("不明的套用項目");
  if (item.kind == "clock") matches = clock_matches(*device);
  else if (item.kind == "timezones") matches = time_zones_match(db, *device, key, h_series);
  else if (item.kind == "holidays") matches = holidays_match(db, *device, key, h_series);
  else if (item.kind == "lift") matches = lift_matches(db, *device, key);
  if (!matches) return std::unexpected(matches.error());
  return settle(db, item.id, key, *matches, kConfigMatches, kConfigDiffers);
}

// The labels of an H-series record that differs from the packed form of the entry.
std::vector<std::string> h_series_differences(std::uint64_t want, std::uint64_t back) {
  std::vector<std::string> labels;
  if ((want & 0xFFFFFFFFu) != (back & 0xFFFFFFFFu)) labels.emplace_back("卡號");
  if ((want >> 32 & 0xFFFF) != (back >> 32 & 0xFFFF)) labels.emplace_back("密碼");
  if ((want >> 48 & 0xFF) != (back >> 48 & 0xFF)) labels.emplace_back("管制模式/旗標");
  if ((want >> 56) != (back >> 56)) labels.emplace_back("時段");
  return labels;
}

}  // namespace

Result<std::string> reconcile_review_items(core::Db& db, std::int64_t job_id, std::string_view device_key) {
  std::vector<ReviewItem> items;
  {
    // The block closes this statement before the re-checks start updating the same table.
    auto stmt = TRY(db.prepare(
        "SELECT id,user_no,kind FROM apply_items WHERE job_id=?1 AND device_key=?2 AND state='review' ORDER BY id"));
    TRY(stmt.bind_all(job_id, device_key));
    while (TRY(stmt.step())) items.push_back({stmt.int64(0), static_cast<std::uint32_t>(stmt.int64(1)), stmt.text(2)});
  }
  if (items.empty()) return fail("這台卡機沒有需要讀回核對的項目");
  int matched = 0, different = 0, unread = 0;
  for (const ReviewItem& item : items) {
    (void)recheck_item(db, job_id, device_key, item);
    // The stored state decides, not the result of the call. With person items 5 and 9 for one
    // position, the check of 5 examines 9, the newest, and verifies both; the check of 9 then
    // returns an error, yet 9 counts as matched.
    const std::string state =
        TRY(db.query_text("SELECT state FROM apply_items WHERE id=?1", item.id)).value_or("");
    if (state == "verified" || state == "resolved") ++matched;
    else if (state == "failed") ++different;
    else ++unread;
  }
  return "讀回核對：" + std::to_string(matched) + " 筆相符；" + std::to_string(different) +
         " 筆不同（未寫入，需要時再按套用）；" + std::to_string(unread) + " 筆無法讀取（仍需處理）";
}

Result<std::string> reverify_person_item(core::Db& db, std::int64_t job_id, std::uint32_t user_no,
                                         std::string_view device_key) {
  std::string fingerprint;
  {
    auto stmt = TRY(db.prepare("SELECT state,fingerprint FROM apply_items WHERE job_id=?1 AND user_no=?2 AND "
                               "device_key=?3 AND kind='person' ORDER BY id DESC LIMIT 1"));
    TRY(stmt.bind_all(job_id, user_no, device_key));
    if (!TRY(stmt.step())) return fail("找不到這筆工作項目");
    // Only the newest item is looked at: if it has already left review, an older one still in
    // review is not checked through it.
    if (stmt.text(0) != "review") return fail("此項目不需要讀回確認");
    fingerprint = stmt.text(1);
  }
  const std::vector<controller::DeviceAddressNode> controllers = TRY(controller::list_device_addresses(db));
  const PersonApplyPlan plan = TRY(load_person_apply_plan(db, controllers, user_no));
  const PlanEntry* entry = find_plan_entry(plan, device_key);
  if (!entry) return fail("卡機不在目前人員門組內；未讀寫");
  // The item's fingerprint is compared with one computed from the present plan. After a change of
  // the settings a readback would be measured against something the job never sent, so this stops
  // before the controller is read.
  if (compute_apply_fingerprint(plan, *entry) != fingerprint)
    return fail("建立工作後人員或門組設定已變更；先重新檢視，不會自動寫入");

  std::vector<std::string> labels;
  const std::uint16_t position = entry->ctrl.user_addr;
  // H-series records are compared in packed form, both sides through the same packing, and no name
  // is read. Other models are compared field by field, then by name.
  if (controller::device_model(db, device_key) == "H") {
    auto back = controller::read_h_series_users(entry->address, entry->node, position);
    if (!back) return fail(std::string(kUnreachableText));
    labels = h_series_differences(controller::pack_device_user_fields(entry->ctrl),
                                  controller::pack_device_user_fields(*back));
  } else {
    auto users = controller::read_device_users(entry->address, entry->node, position, 1);
    if (!users) return fail(std::string(kUnreachableText));
    // No record is an error rather than a difference, and it also keeps front() below from being
    // called on an empty list.
    if (users->empty()) return fail("人員讀回筆數為 0");
    labels = controller::describe_user_fields(entry->ctrl, users->front());
    auto names = controller::read_device_aliases(entry->address, entry->node, position, 1);
    if (!names) return fail("人員資料讀到了，但姓名欄位讀取失敗；尚未更改卡機。請再試一次。");
    // The alias is first put into the controller's field form, since that is what is read back. An
    // empty name list counts as a difference, unlike an empty user list.
    if (names->empty() || names->front() != controller::device_name_field(plan.alias)) labels.emplace_back("別名");
  }

  if (!labels.empty()) {
    std::string joined;
    // Two labels give "卡號、時段"; the separator is left out before the first.
    for (std::size_t i = 0; i < labels.size(); ++i) joined += (i ? "、" : "") + labels[i];
    const std::string text = "已讀取卡機：" + joined + "和系統資料不同。尚未更改卡機；確認後可按「重新寫入資料」。";
    TRY(db.run("UPDATE apply_items SET state='failed',msg=?1,updated_at=datetime('now') WHERE job_id=?2 AND "
               "user_no=?3 AND device_key=?4 AND state='review'",
               text, job_id, user_no, device_key));
    TRY(resume_paused_items(db, device_key));
    // Returned as an error although the verdict is already stored, so a caller must not take an
    // error to mean that nothing changed.
    return fail(text);
  }
  // The proof goes where the person's sync state reads it, as for a record found in place before writing;
  // without it the person would still read failed. Not stored: the item stays in review.
  if (!store_readback_evidence(db, plan, *entry)) return fail(std::string(kMatchingEvidenceText));
  TRY(db.run("UPDATE apply_items SET state='verified',msg='已由人工啟動讀回確認：人員參數與別名相符',"
             "updated_at=datetime('now') WHERE job_id=?1 AND user_no=?2 AND device_key=?3 AND state='review'",
             job_id, user_no, device_key));
  // Several items may now be verified. The highest id is used because settlement reaches only
  // lower ids, and an older verified item with a newer verified twin is not selected at all.
  auto newest = TRY(db.query_int("SELECT MAX(id) FROM apply_items WHERE job_id=?1 AND user_no=?2 AND device_key=?3 "
                                 "AND state='verified'",
                                 job_id, user_no, device_key));
  if (newest) TRY(resolve_superseded_items(db, *newest));
  TRY(resume_paused_items(db, device_key));
  return std::string("已確認：卡機資料正確，這筆已完成。沒有重新寫入。");
}

}  // namespace vorn::sync
