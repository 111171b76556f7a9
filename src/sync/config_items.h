#pragma once
// Items that write a controller's configuration rather than a person: its clock (from this PC's local time), the
// time-zone table, the holiday table and the floor masks of a lift controller. Each reads the controller first
// and writes only what differs, proves every write by reading it back, and never writes a second time. A table
// proven equal to the computer's is recorded in device_config_applied with its fingerprint, which the planner
// compares to tell whether an offline controller still needs the table; a partly written table records nothing.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "controller/clock.h"
#include "controller/holidays.h"
#include "controller/zone.h"
#include "core/db.h"
#include "sync/jobs.h"

namespace vorn::sync {

// Upserts (device, kind, fingerprint) with verified_at now.
Result<void> record_config_applied(core::Db& db, std::string_view device_key, std::string_view kind,
                                   std::string_view fingerprint);

// The whole seconds the controller's clock is ahead of this PC's local time (negative when behind), rounded
// toward zero; none when the clock bytes do not decode.
std::optional<std::int64_t> clock_drift(const controller::ClockRecord& clock);

// Whether the controller holds the slot: the H series compares its 32-byte EEPROM form, the others the fields of
// the zone record (a wanted link above 64 compared as 64). A read error otherwise.
Result<bool> read_zone_before_write(bool h_series, std::string_view address, std::uint8_t node,
                                    const controller::TimeZoneSlot& slot);
// Whether the controller holds the table: the H series compares its 240-byte EEPROM image, the others the entries
// read back without the empty ones, both sides sorted. A read error otherwise.
Result<bool> read_holidays_before_write(bool h_series, std::string_view address, std::uint8_t node,
                                        const std::vector<controller::HolidayEntry>& table);

// The lift masks of the item's targets, from its user_no, lift_to and lift_users: the whole controller, a range,
// or the listed people of a range.
struct LiftTargets {
  bool whole = true;
  std::uint32_t from = 0, to = 0;
  std::optional<std::vector<std::uint32_t>> users;
  bool contains(std::uint32_t position) const;
};
Result<LiftTargets> read_lift_targets(core::Db& db, const ApplyItem& item);

// One claimed item of kind clock, timezones, holidays or lift (any other kind is skipped as unknown): its final
// state and message, or the database error of reading a lift item's targets.
Result<ItemResult> run_config_item(core::Db& db, const ApplyItem& item);

}  // namespace vorn::sync
