#pragma once
// Items that empty user positions on a controller. A clear empties one position the software no longer uses
// (normally from a pending slot clear after a person was deleted or moved) and proves it by reading back; its
// evidence and the pending clear's verified state are stored in one transaction with the card check, so either
// both are kept or neither. A purge reads a range of the controller's user table and empties every position that
// holds a user the software does not know. Neither repeats a clear that failed.
//
// Also here, for the configuration items and the re-checks: the active controller of a device key, the stop
// check of a long item and the list form of positions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"
#include "sync/jobs.h"

namespace vorn::sync {

// The configured, not retired controller with that device key; none otherwise (a database error counts as none).
std::optional<controller::DeviceAddressNode> find_active_device(core::Db& db, std::string_view device_key);

// Whether the position reads back empty: on the H series all 8 bytes 0; elsewhere one record with card 0, PIN 0
// and access mode 0 and one name of 16 blanks ("移除讀回筆數不符" when a read gives another count). A read error
// otherwise. Each read takes the controller's lock for its own exchange.
Result<bool> read_slot_before_clear(bool h_series, std::string_view address, std::uint8_t node,
                                    std::uint16_t position);

// Writes the position empty and reads it back: true only when every write was acknowledged and the read-back is
// empty. Never repeats a write.
bool clear_device_slot_verified(bool h_series, std::string_view address, std::uint8_t node, std::uint16_t position);

// Sets the item's message (errors ignored), then tells whether to go on: false once the item's job was cancelled.
// Keeps the job id and the last text, so a text shown again costs no write.
class ProgressReporter {
 public:
  ProgressReporter(core::Db& db, std::int64_t item_id);
  bool report(const std::string& text);

 private:
  core::Db& db_;
  std::int64_t item_id_;
  std::optional<std::int64_t> job_id_;
  std::string last_;
};

// "UPDATE apply_items SET msg=?1 ..." for the item; errors are ignored.
void set_apply_item_msg(core::Db& db, std::int64_t item_id, std::string_view text);

// Up to 20 positions joined with "、"; beyond 20, the first 20 followed by " 等 " + count + " 位".
std::string join_positions(const std::vector<std::uint32_t>& positions);

// One claimed clear item: its final state and message.
ItemResult run_clear_item(core::Db& db, const ApplyItem& item);

// One claimed purge item (its range is user_no to lift_to): its final state and message, or the database error of
// reading lift_to.
Result<ItemResult> run_purge_item(core::Db& db, const ApplyItem& item);

}  // namespace vorn::sync
