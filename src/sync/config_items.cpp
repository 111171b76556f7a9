/*
 * Brings a controller's clock, time zones, holidays and lift floors into line with the software,
 * one item at a time. run_config_item finds the active device and its series and hands over to one
 * function per kind. These read the controller first, write only what differs and judge by the
 * check after the write: Differs gives failed, and any other outcome but Matches gives review,
 * because what the controller now holds is not settled. Time zone, holiday and whole-table lift
 * runs also store a fingerprint once the controller is known to match.
 */
#include "sync/config_items.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include "access/holidays.h"
#include "access/lift_table.h"
#include "access/retired_zones.h"
#include "access/time_zone_slots.h"
#include "access/timezone_documents.h"
#include "controller/clock_write.h"
#include "controller/config_fingerprints.h"
#include "controller/device_lock.h"
#include "controller/devices.h"
#include "controller/eeprom.h"
#include "controller/health.h"
#include "controller/time_zone.h"
#include "controller/user_read.h"
#include "core/parse.h"
#include "core/text.h"
#include "platform/clock.h"
#include "sync/clears.h"

namespace vorn::sync {

namespace {

using controller::WriteCheck;

// Ends the message of a write whose result stayed open: it tells the user that nothing was sent
// again and to run the read-back check.
constexpr std::string_view kUnsentReviewTail = "；未重送，請按「讀回核對」";

std::string check_text(WriteCheck check) { return std::string(controller::write_check_text(check)); }

ItemResult run_clock(core::Db& db, const controller::DeviceAddressNode& d, std::string_view key) {
  auto clock = controller::read_device_clock(d.address, d.node);
  if (!clock) return {"failed", "寫入前讀取卡機時鐘失敗；未寫入"};
  // A clock for which no drift can be worked out skips this test and is set. With a drift of 2 or
  // -2 seconds nothing is written; from 3 on the clock is set.
  if (auto drift = clock_drift(*clock)) {
    (void)controller::record_device_clock(db, key, *drift, controller::format_device_clock(*clock));
    if (std::llabs(*drift) < 3)
      return {"verified", "寫入前讀回已相符：卡機時鐘與電腦相差 " + std::to_string(*drift) + " 秒；本次未寫入"};
  }
  controller::ClockWriteOutcome outcome;
  {
    // Nothing may come between the write and its proof.
    auto lock = controller::device_lock(d.address);
    std::lock_guard guard(*lock);
    (void)controller::read_clock(d.address, d.node);
    // The host time is taken after the lock is held, so waiting for another exchange with this
    // controller does not make the written time late.
    auto written = controller::host_clock_record(platform::unix_ms());
    if (!written) return {"failed", "未校時：主機時間超出卡機可表示範圍（2000～2099）"};
    outcome = controller::write_clock_checked(d.address, d.node, *written);
  }
  // The read-back is stored whatever the check says, so the recorded drift is what the controller
  // shows after the write.
  if (outcome.back)
    (void)controller::record_device_clock(db, key, clock_drift(*outcome.back),
                                          controller::format_device_clock(*outcome.back));
  switch (outcome.check) {
    case WriteCheck::Matches: return {"verified", "已校時並讀回核對相符"};
    case WriteCheck::Differs: return {"failed", "校時後讀回與電腦時間不符；未自動重寫"};
    default: return {"review", "校時" + check_text(outcome.check) + std::string(kUnsentReviewTail)};
  }
}

ItemResult run_time_zones(core::Db& db, const controller::DeviceAddressNode& d, std::string_view key, bool h_series) {
  if (auto limit = access::check_h_series_zone_limit(db, h_series); !limit) return {"failed", limit.error().message};
  auto slots = access::load_time_zone_slots(db);
  if (!slots) return {"failed", "無法讀取電腦端時段：" + slots.error().message + "；未寫入"};
  int written = 0, matched = 0;
  std::vector<std::uint32_t> unsupported;
  // Slots are settled one at a time and the first failure ends the item. Slots already written
  // stay on the controller and count as matched when the item runs again, and the fingerprint is
  // stored only when the loop has gone through the whole list.
  for (const controller::TimeZoneSlot& slot : *slots) {
    // A slot the H series cannot hold is named in the message but does not keep the item from
    // being verified.
    if (h_series && slot.idx > controller::kHZoneLast) {
      unsupported.push_back(slot.idx);
      continue;
    }
    const std::string index = std::to_string(slot.idx);
    auto matches = read_zone_before_write(h_series, d.address, d.node, slot);
    if (!matches)
      return {"failed", "時段 " + index + " 寫入前讀取失敗；此筆與之後未寫入（已寫入並核對 " + std::to_string(written) +
                            " 筆）"};
    if (*matches) {
      ++matched;
      continue;
    }
    const controller::Zone zone = controller::zone_of_slot(slot);
    const WriteCheck check = h_series ? controller::write_time_zone_verified(d.address, d.node, slot.idx, zone)
                                      : controller::write_time_zone_table(d.address, d.node, slot.idx, zone);
    if (check == WriteCheck::Matches) {
      ++written;
      continue;
    }
    if (check == WriteCheck::Differs) return {"failed", "時段 " + index + " " + check_text(check)};
    return {"review", "時段 " + index + " " + check_text(check) + std::string(kUnsentReviewTail)};
  }
  (void)record_config_applied(db, key, "timezones", controller::time_zone_fingerprint(*slots));
  (void)access::refresh_retired_zones(db);
  const std::string note =
      unsupported.empty() ? "" : "；H 系列不支援時段 " + join_positions(unsupported) + "，未寫入";
  if (written > 0)
    return {"verified", "已寫入 " + std::to_string(written) + " 筆時段並讀回核對；" + std::to_string(matched) +
                            " 筆相符未寫入" + note};
  return {"verified", "寫入前讀回已相符：時段 " + std::to_string(matched) + " 筆皆相符；本次未寫入" + note};
}

ItemResult run_holidays(core::Db& db, const controller::DeviceAddressNode& d, std::string_view key, bool h_series) {
  auto days = access::device_holiday_days(db);
  // An error from days is passed on into table, so the single check below covers both loads and
  // days can be read after it.
  auto table = days ? access::device_holiday_table(db) : Result<std::vector<controller::HolidayEntry>>(days);
  if (!table) return {"failed", "無法讀取電腦端假日：" + table.error().message + "；未寫入"};
  const std::string fingerprint = controller::holiday_fingerprint(*days);
  const std::string cap = std::to_string(access::kHolidayCap);
  const std::string note = days->size() > access::kHolidayCap ? "（12 個月內共 " + std::to_string(days->size()) +
                                                                    " 天，卡機容量 " + cap + " 天，只寫最近的 " + cap + " 天）"
                                                              : "";
  const std::string size = std::to_string(table->size());
  auto matches = read_holidays_before_write(h_series, d.address, d.node, *table);
  if (!matches) return {"failed", "寫入前讀取假日表失敗；未寫入"};
  if (*matches) {
    (void)record_config_applied(db, key, "holidays", fingerprint);
    return {"verified", "寫入前讀回已相符：假日 " + size + " 筆相符；本次未寫入" + note};
  }
  const WriteCheck check = h_series ? controller::write_holidays_verified(d.address, d.node, *table)
                                    : controller::write_holiday_table(d.address, d.node, *table);
  if (check == WriteCheck::Matches) {
    (void)record_config_applied(db, key, "holidays", fingerprint);
    return {"verified", "已寫入假日 " + size + " 筆並讀回核對" + note};
  }
  if (check == WriteCheck::Differs) return {"failed", "假日表" + check_text(check)};
  return {"review", "假日表" + check_text(check) + std::string(kUnsentReviewTail)};
}

std::string block_span(std::uint16_t start) {
  return std::to_string(start) + "～" + std::to_string(start + access::kLiftBlockPositions - 1);
}

// Works block by block: the wanted masks are grouped by the block that holds them, then each block
// is read, patched, written if it changed and recorded before the next one starts.
ItemResult run_lift(core::Db& db, const controller::DeviceAddressNode& d, std::string_view key, bool h_series,
                    const ApplyItem& item, const LiftTargets& targets) {
  if (!h_series) return {"skipped", "E 系列電梯樓層尚未真機驗證，未寫入"};
  auto computed = access::compute_lift_floor_bits(db, key);
  auto beyond = computed ? access::lift_masks_beyond_table(db, key) : computed;
  if (!beyond) return {"failed", "無法計算樓層：" + beyond.error().message + "；未寫入"};
  std::optional<std::string> fingerprint;
  // Only a run over the whole table can speak for the full lift configuration; a run on chosen
  // positions leaves fingerprint empty.
  if (targets.whole) {
    auto fp = access::lift_config_fingerprint(db, key);
    if (!fp) return {"failed", "無法計算樓層：" + fp.error().message + "；未寫入"};
    fingerprint = std::move(*fp);
  }
  std::map<std::uint16_t, std::vector<access::LiftEntry>> blocks;
  std::size_t kept = 0;
  for (const auto& [position, mask] : *computed) {
    if (!targets.contains(position)) continue;
    blocks[access::lift_block_start(position)].push_back({position, mask});
    ++kept;
  }
  // Positions the table has no room for are never written: their addresses would fall into other settings.
  std::vector<std::uint32_t> left_out;
  for (const auto& entry : *beyond)
    if (targets.contains(entry.first)) left_out.push_back(entry.first);
  const std::string note =
      left_out.empty() ? "" : "；用戶位置 1024 以上不在 H 系列電梯樓層範圍：" + join_positions(left_out) + " 未寫入";

  const std::size_t total = kept == 0 ? 1 : kept;
  const std::string total_text = std::to_string(total);
  set_apply_item_msg(db, item.id, "寫入樓層 0%（第 0／" + total_text + " 位）");
  int read = 0, written = 0;
  std::size_t done = 0;
  for (const auto& [start, entries] : blocks) {
    const std::uint16_t address = access::lift_block_address(start);
    auto bytes = controller::read_eeprom(d.address, d.node, address, access::kLiftBlockBytes);
    // The fixed-size span below needs exactly kLiftBlockBytes bytes, so a short read has to stop
    // here.
    if (!bytes || bytes->size() != access::kLiftBlockBytes)
      return {"failed", "讀取第 " + block_span(start) + " 位樓層失敗；這段起未寫入（已寫 " + std::to_string(written) +
                            " 段）" + note};
    ++read;
    const std::span<const std::uint8_t, access::kLiftBlockBytes> old(bytes->data(), access::kLiftBlockBytes);
    // The patch starts from the bytes just read, because a block can hold positions this item does
    // not target.
    const access::LiftBlock patched = access::patch_lift_block(old, start, entries);
    if (!std::equal(patched.begin(), patched.end(), bytes->begin())) {
      const WriteCheck check = controller::write_params_verified(d.address, d.node, address, patched);
      if (check != WriteCheck::Matches)
        return {check == WriteCheck::Differs ? "failed" : "review",
                "第 " + block_span(start) + " 位樓層" + check_text(check) + "（已寫 " + std::to_string(written) + " 段）" +
                    note};
      ++written;
    }
    // Recorded for unchanged blocks as well, because the read has shown they match. Doing it per
    // block keeps the finished ones on record if a later block fails.
    if (auto recorded = access::record_lift_applied(db, key, entries); !recorded)
      return {"review", "樓層已核對，但電腦端紀錄失敗：" + recorded.error().message + note};
    done += entries.size();
    set_apply_item_msg(db, item.id, "寫入樓層 " + std::to_string(done * 100 / total) + "%（第 " +
                                        std::to_string(done) + "／" + total_text + " 位）");
  }
  // Positions left out mean that the controller does not hold the full configuration, so no
  // fingerprint is stored.
  if (fingerprint && left_out.empty())
    (void)db.run("INSERT INTO device_config_applied(device_key,kind,fingerprint) VALUES(?1,'lift',?2) "
                 "ON CONFLICT(device_key,kind) DO UPDATE SET fingerprint=?2,verified_at=datetime('now')",
                 key, *fingerprint);
  std::string scope;
  // A range without a list names its ends, a list of one names that user, a longer list gives its
  // length, and a whole-table run adds nothing.
  if (!targets.whole && !targets.users) {
    scope = "用戶 " + std::to_string(targets.from) + "～" + std::to_string(targets.to) + "，";
  } else if (targets.users && targets.users->size() == 1) {
    scope = "用戶 " + std::to_string(targets.users->front()) + "，";
  } else if (targets.users) {
    scope = std::to_string(targets.users->size()) + " 位用戶，";
  }
  const std::string state = left_out.empty() ? "verified" : "failed";
  const std::string kept_text = std::to_string(kept);
  if (written > 0)
    return {state, scope + "樓層 " + kept_text + " 位：讀 " + std::to_string(read) + " 段、寫入 " +
                       std::to_string(written) + " 段，讀回核對相符" + note};
  return {state, "沒有變更：" + scope + "樓層 " + kept_text + " 位相符（讀 " + std::to_string(read) + " 段）；本次未寫入" +
                     note};
}

}  // namespace

Result<void> record_config_applied(core::Db& db, std::string_view device_key, std::string_view kind,
                                   std::string_view fingerprint) {
  TRY(db.run("INSERT INTO device_config_applied(device_key,kind,fingerprint) VALUES(?1,?2,?3) "
             "ON CONFLICT(device_key,kind) DO UPDATE SET fingerprint=?3,verified_at=datetime('now')",
             device_key, kind, fingerprint));
  return {};
}

// Measures against the computer's time at the moment of the call, so call it right after reading
// the clock: any delay counts as drift.
std::optional<std::int64_t> clock_drift(const controller::ClockRecord& clock) {
  return controller::clock_drift(clock, platform::unix_ms());
}

Result<bool> read_zone_before_write(bool h_series, std::string_view address, std::uint8_t node,
                                    const controller::TimeZoneSlot& slot) {
  const controller::Zone want = controller::zone_of_slot(slot);
  // An H-series zone is a 32-byte record placed by its index, so slot 2 starts 64 bytes after
  // kHZoneAddress. All bytes of the encoded record are compared.
  if (h_series) {
    auto bytes = TRY(controller::read_eeprom(address, node,
                                             static_cast<std::uint16_t>(controller::kHZoneAddress + 32 * slot.idx), 32));
    const auto record = controller::encode_time_zone_record(want);
    return bytes.size() == record.size() && std::equal(record.begin(), record.end(), bytes.begin());
  }
  const controller::Zone back = TRY(controller::read_device_time_zone(address, node, slot.idx));
  // The wanted link is capped at kELinkLimit before comparing, so a larger configured link matches
  // a controller that holds the limit instead of being written at each run.
  return back.holiday_pass == want.holiday_pass && back.level == want.level &&
         back.link == std::min(want.link, controller::kELinkLimit) && back.days == want.days;
}

Result<bool> read_holidays_before_write(bool h_series, std::string_view address, std::uint8_t node,
                                        const std::vector<controller::HolidayEntry>& table) {
  if (h_series) {
    auto bytes = TRY(controller::read_eeprom(address, node, controller::kHHolidayAddress, controller::kHHolidayImage));
    const auto image = controller::build_holiday_image(table);
    return bytes.size() == image.size() && std::equal(image.begin(), image.end(), bytes.begin());
  }
  auto back = TRY(controller::read_device_holidays(address, node, static_cast<std::uint8_t>(controller::kMaxHolidays)));
  // Entries with month and day both 0xFF are taken as unused places in the table, not as holidays.
  std::erase_if(back, [](const controller::HolidayEntry& e) { return e.month == 0xFF && e.day == 0xFF; });
  std::vector<controller::HolidayEntry> want = table;
  // Both lists are sorted, so the order on the controller does not matter, but a missing, extra or
  // doubled entry still counts as a difference.
  std::sort(back.begin(), back.end());
  std::sort(want.begin(), want.end());
  return back == want;
}

// The range applies to a listed user too: with 10 to 20 and users 12 and 30, position 12 is in,
// while 15 and 30 are not.
bool LiftTargets::contains(std::uint32_t position) const {
  if (whole) return true;
  if (position < from || position > to) return false;
  return !users || std::find(users->begin(), users->end(), position) != users->end();
}

// An item with user_no 0, no row or no lift_to returns the default targets; whole is switched off
// only after lift_to has been found.
Result<LiftTargets> read_lift_targets(core::Db& db, const ApplyItem& item) {
  LiftTargets targets;
  if (item.user_no == 0) return targets;
  auto stmt = TRY(db.prepare("SELECT lift_to,lift_users FROM apply_items WHERE id=?1"));
  TRY(stmt.bind(1, item.id));
  if (!TRY(stmt.step()) || stmt.is_null(0)) return targets;
  targets.whole = false;
  targets.from = item.user_no;
  // Clamped before the cast: -1 becomes 0 and not 4294967295, which would stretch the range to the
  // highest position.
  targets.to = static_cast<std::uint32_t>(std::clamp<std::int64_t>(stmt.int64(0), 0, 0xFFFFFFFF));
  // A null list means everyone in the range. A list that is present but has no readable number
  // leaves users empty, which selects nobody; unreadable parts are skipped, so 12,x,15 gives 12
  // and 15.
  if (!stmt.is_null(1)) {
    targets.users.emplace();
    const std::string listed = stmt.text(1);
    for (std::string_view part : core::split(listed, ','))
      if (auto n = core::parse_int<std::uint32_t>(core::trim(part))) targets.users->push_back(*n);
  }
  return targets;
}

Result<ItemResult> run_config_item(core::Db& db, const ApplyItem& item) {
  LiftTargets targets;
  if (item.kind == "lift") targets = TRY(read_lift_targets(db, item));
  const auto device = find_active_device(db, item.device_key);
  if (!device) return ItemResult{"skipped", "卡機已停用或不在設定內，未傳送"};
  const bool h_series = controller::device_model(db, item.device_key) == "H";
  if (item.kind == "clock") return run_clock(db, *device, item.device_key);
  if (item.kind == "timezones") return run_time_zones(db, *device, item.device_key, h_series);
  if (item.kind == "holidays") return run_holidays(db, *device, item.device_key, h_series);
  if (item.kind == "lift") return run_lift(db, *device, item.device_key, h_series, item, targets);
  return ItemResult{"skipped", "不明的套用項目，未傳送"};
}

}  // namespace vorn::sync
