/*
 * Works out which floors each person should have on a controller, and translates between those
 * masks and the controller's table. compute_lift_floor_bits gives the wanted state,
 * lift_config_text and its fingerprint condense it for comparison, and the block functions lay
 * entries out as table bytes. record_lift_applied stores what has been proven, and those rows feed
 * back into the next computation so that abandoned positions are cleared. The remaining functions
 * check a car before controller access and keep the last used position range.
 */
#include "access/lift_table.h"

#include <cassert>

#include "access/config_fingerprint.h"
#include "access/lift_cars.h"
#include "controller/eeprom.h"
#include "core/parse.h"
#include "core/settings.h"

namespace vorn::access {

namespace {

// The mask of every person between first and last on the controller's car (see compute_lift_floor_bits).
Result<void> person_masks(core::Db& db, std::string_view device_key, const FloorRelays& relays, std::uint32_t first,
                          std::uint32_t last, LiftMasks& masks) {
  // The left joins keep people without an access row: they read as mode 0 and still get an entry.
  // door_bits is null when the group has no row for this controller.
  auto stmt = TRY(db.prepare(
      "SELECT u.user_no,COALESCE(u.lift_floors,''),COALESCE(a.mode,0),COALESCE(g.builtin,''),d.door_bits "
      "FROM users u LEFT JOIN user_access a ON a.user_no=u.user_no LEFT JOIN access_groups g ON g.id=a.group_id "
      "LEFT JOIN access_group_devices d ON d.group_id=a.group_id AND d.device_key=?1 "
      "WHERE u.user_no BETWEEN ?2 AND ?3"));
  TRY(stmt.bind_all(device_key, first, last));
  while (TRY(stmt.step())) {
    const bool ride = may_ride_lift(stmt.int64(2), stmt.text(3) == "all", stmt.opt_int64(4));
    // A person who may not ride gets an explicit 0, not a missing entry, so that a write removes
    // floors granted earlier.
    masks.emplace(static_cast<std::uint32_t>(stmt.int64(0)), ride ? lift_floor_mask(stmt.text(1), relays) : 0);
  }
  return {};
}

}  // namespace

Result<LiftMasks> compute_lift_floor_bits(core::Db& db, std::string_view device_key) {
  LiftMasks masks;
  auto car = TRY(find_lift_car(db, device_key));
  if (!car) return masks;
  TRY(person_masks(db, device_key, floor_relays(*car), 1, controller::kLiftPositions - 1, masks));
  // Only positions of the controller's table can have been written there.
  auto stmt = TRY(db.prepare("SELECT user_no FROM lift_applied WHERE device_key=?1 AND user_no BETWEEN 0 AND 1023"));
  // emplace leaves existing entries alone, so a recorded position that still has a person keeps
  // the mask computed above; only positions without one are added with 0.
  TRY(stmt.bind(1, device_key));
  while (TRY(stmt.step())) masks.emplace(static_cast<std::uint32_t>(stmt.int64(0)), 0);
  return masks;
}

Result<LiftMasks> lift_masks_beyond_table(core::Db& db, std::string_view device_key) {
  LiftMasks masks;
  auto car = TRY(find_lift_car(db, device_key));
  if (!car) return masks;
  TRY(person_masks(db, device_key, floor_relays(*car), controller::kLiftPositions, 65535, masks));
  // person_masks also returns zeros, but someone without floors loses nothing by lying outside the
  // table.
  std::erase_if(masks, [](const auto& m) { return m.second == 0; });
  return masks;
}

// The text is hashed and compared with stored fingerprints, so changing even a space here makes
// every controller with a car look out of date.
std::string lift_config_text(std::string_view device_key, const LiftMasks& masks) {
  std::string text = "lift-v1|";
  text += device_key;
  text += "|{";
  bool first = true;
  for (const auto& [position, mask] : masks) {
    if (!first) text += ", ";
    first = false;
    text += std::to_string(position);
    text += ": ";
    text += std::to_string(mask);
  }
  text += '}';
  return text;
}

Result<std::string> lift_config_fingerprint(core::Db& db, std::string_view device_key) {
  return config_fingerprint(lift_config_text(device_key, TRY(compute_lift_floor_bits(db, device_key))));
}

// Block start 16 gives 9472 + 64 = 9536.
std::uint16_t lift_block_address(std::uint16_t block_start) {
  assert(block_start < controller::kLiftPositions && block_start % kLiftBlockPositions == 0);
  return static_cast<std::uint16_t>(controller::kLiftTableAddress + 4 * block_start);
}

// Starts from a copy of the given block, so positions without an entry keep their bytes. The
// caller must pass entries of this block only, since the assert is absent in builds with NDEBUG.
LiftBlock patch_lift_block(std::span<const std::uint8_t, kLiftBlockBytes> block, std::uint16_t block_start,
                           std::span<const LiftEntry> entries) {
  LiftBlock out;
  std::copy(block.begin(), block.end(), out.begin());
  for (const LiftEntry& e : entries) {
    assert(e.user_no >= block_start && e.user_no - block_start < kLiftBlockPositions);
    // Position 13 in the block from 8 starts at byte 20; mask 0x0201 puts 0x01 there and 0x02 at
    // byte 21.
    const std::size_t at = 4 * (e.user_no - block_start);
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(e.mask >> (8 * i));
  }
  return out;
}

Result<void> record_lift_applied(core::Db& db, std::string_view device_key, std::span<const LiftEntry> entries) {
  for (const LiftEntry& e : entries) {
    TRY(
        db.run("INSERT INTO lift_applied(device_key,user_no,bits) VALUES(?1,?2,?3) "
               "ON CONFLICT(device_key,user_no) DO UPDATE SET bits=excluded.bits",
               device_key, e.user_no, static_cast<std::int64_t>(e.mask)));
  }
  // Zero rows of existing people stay, as do nonzero rows of vacated positions, which
  // compute_lift_floor_bits still needs in order to clear them.
  TRY(db.run("DELETE FROM lift_applied WHERE device_key=?1 AND bits=0 AND user_no NOT IN (SELECT user_no FROM users)",
             device_key));
  return {};
}

Result<std::string> lift_car_device(core::Db& db, std::int64_t car_id) {
  auto key = TRY(db.query_text("SELECT device_key FROM lift_cars WHERE id=?1", car_id));
  if (!key) return fail("找不到這部電梯，請重新整理");
  // Without TRY, a failed lookup is refused with the same message as a controller that is not in
  // use.
  auto model = active_device_model(db, *key);
  if (!model || !*model) return fail("電梯卡機已停用或不在設定內");
  if (**model != "H") return fail("E 系列電梯樓層尚未真機驗證，不能寫入或讀回（設定已存電腦）");
  return *key;
}

Result<core::SlotRange> remember_lift_range(core::Db& db, std::uint32_t a, std::uint32_t b) {
  const core::SlotRange range = TRY(core::lift_slot_range(a, b));
  // Stores the checked range, not the raw arguments, so nothing is saved when the check fails.
  TRY(core::set_setting(db, kLiftRangeKey, std::to_string(range.first) + "-" + std::to_string(range.last)));
  return range;
}

std::pair<std::uint32_t, std::uint32_t> stored_lift_range(core::Db& db) {
  const std::pair<std::uint32_t, std::uint32_t> fallback{1, 100};
  auto text = core::get_setting(db, kLiftRangeKey);
  if (!text || !*text) return fallback;
  const std::string_view value = **text;
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return fallback;
  auto from = core::parse_int<std::uint32_t>(value.substr(0, dash));
  auto to = core::parse_int<std::uint32_t>(value.substr(dash + 1));
  if (!from || !to) return fallback;
  return {*from, *to};
}

}  // namespace vorn::access
