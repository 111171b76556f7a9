#pragma once
// Floor masks and the H-series controller's lift table.
//
// A floor mask is 32 bits per (controller, user position): bit n set lets the person select the floor wired to
// relay n+1. The controller keeps the masks in its EEPROM from address 9472 (0x2500): the entry of position p
// (0 to 1023) is 4 bytes at 9472 + 4 x p, least significant byte first (byte 0 holds relays 1 to 8, relay 1 in
// bit 0), 4096 bytes up to 13567. The table is read and written in blocks of 8 positions (32 bytes) starting at
// a multiple of 8; people occupy positions 1 to 1023, and the bytes of position 0 travel unchanged with the first
// block.
//
// lift_applied holds, per controller and position, the mask last proven on the controller (written only by
// record_lift_applied, after a verified write or an unchanged read). The lift fingerprint, stored by the apply
// worker as device_config_applied kind 'lift', tells whether a controller's whole table is up to date.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/db.h"
#include "core/person_checks.h"

namespace vorn::access {

inline constexpr std::uint16_t kLiftBlockPositions = 8;
inline constexpr std::size_t kLiftBlockBytes = 32;
using LiftBlock = std::array<std::uint8_t, kLiftBlockBytes>;

// Position -> mask, ascending by position.
using LiftMasks = std::map<std::uint32_t, std::uint32_t>;
struct LiftEntry {
  std::uint32_t user_no = 0;
  std::uint32_t mask = 0;
};

// The mask every person of 1 to 1023 should have on the controller: 0 without access there (mode 0, or a group
// without the built-in marker and without doors on this controller), else the floors of the person's list that
// the controller's car has on relays 1 to 32. Positions recorded in lift_applied that hold nobody any more get 0,
// so the next full write clears them. No car bound to the controller: the empty map.
Result<LiftMasks> compute_lift_floor_bits(core::Db& db, std::string_view device_key);

// The floors people at positions 1024 and above would get on the controller (non-zero masks only): the table has
// no room for them, so they are never written, and a controller with any of them is never fully up to date.
Result<LiftMasks> lift_masks_beyond_table(core::Db& db, std::string_view device_key);

// "lift-v1|<key>|{1: 5, 2: 0}": the masks in ascending position, "{}" for none.
std::string lift_config_text(std::string_view device_key, const LiftMasks& masks);
// config_fingerprint of lift_config_text over compute_lift_floor_bits.
Result<std::string> lift_config_fingerprint(core::Db& db, std::string_view device_key);

// The block of a position starts at the largest multiple of 8 not above it.
constexpr std::uint16_t lift_block_start(std::uint32_t position) {
  return static_cast<std::uint16_t>(position & ~std::uint32_t{kLiftBlockPositions - 1});
}
// The EEPROM address of a block: 9472 + 4 x start. The start is a multiple of 8 below 1024.
std::uint16_t lift_block_address(std::uint16_t block_start);
// The block with each entry's mask written at 4 x (position - start), least significant byte first. Every entry
// lies inside the block.
LiftBlock patch_lift_block(std::span<const std::uint8_t, kLiftBlockBytes> block, std::uint16_t block_start,
                           std::span<const LiftEntry> entries);

// Upserts (device, position, mask) for each entry in order, each statement on its own (the first failure ends it,
// rows written before stay), then deletes the controller's zero rows of positions without a person.
Result<void> record_lift_applied(core::Db& db, std::string_view device_key, std::span<const LiftEntry> entries);

// The device key of a car whose lift table may be read and written: the car exists ("找不到這部電梯，請重新整理"),
// its controller is configured and in use ("電梯卡機已停用或不在設定內") and of model 'H'.
Result<std::string> lift_car_device(core::Db& db, std::int64_t car_id);

inline constexpr std::string_view kLiftRangeKey = "lift_range";
// The two positions ordered and checked (lift_slot_range), then stored as "from-to" in lift_range.
Result<core::SlotRange> remember_lift_range(core::Db& db, std::uint32_t a, std::uint32_t b);
// The stored range as written ("200-10" gives {200, 10}); {1, 100} when absent, unreadable or malformed.
std::pair<std::uint32_t, std::uint32_t> stored_lift_range(core::Db& db);

}  // namespace vorn::access
