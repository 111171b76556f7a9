#pragma once
// The controller clock sync: its schedule (clock_sync_enabled, clock_sync_startup and clock_sync_times in
// app_settings), which slots are due, and one run over all controllers. A run writes the host's local time to
// every configured controller and proves each write by reading the clock back under the same hold of the
// controller's lock; a write that was not verified is never repeated until the next slot. Each run is one row
// of clock_sync_runs, whose UNIQUE(slot, run_date) lets a slot run once a day however often it is seen due; the
// last reading of each controller goes to device_clock.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controller/device_addresses.h"
#include "core/db.h"

namespace vorn::service {

struct ClockSchedule {
  bool enabled = true;
  bool at_startup = false;
  std::vector<std::string> times{"00:00"};
};

// On, not at start-up, the single time 00:00.
ClockSchedule default_clock_schedule();
// The stored schedule: an absent key keeps its default; a stored times text is split on commas and every
// non-empty piece kept unchanged, so an empty text means no daily syncs.
Result<ClockSchedule> read_clock_schedule(core::Db& db);
// At most four times ("最多 4 組校時時間"), each "HH:MM" ("時間「…」格式須為 HH:MM", the first that fails); stored
// sorted without repeats, with the two flags, in one transaction.
Result<void> save_clock_schedule(core::Db& db, const ClockSchedule& schedule);
// Exactly "HH:MM": two ASCII digits, a colon, two ASCII digits, 00:00 to 23:59.
bool is_clock_slot_time(std::string_view text);

// The configured times due at the local time now, in the configured order: a time is due from its minute until
// 9 minutes 59 seconds after it, and never past midnight (23:55 is not due at 00:02).
std::vector<std::string> due_clock_slots(const std::vector<std::string>& times, const std::tm& now);

// GET /api/clock/schedule's object, written by hand in this order: ok, enabled, at_startup, times, and runs (the
// five newest rows: slot, date, started_at, ok, failed, detail).
Result<std::string> handle_clock_schedule(core::Db& db);

// One controller's outcome: the line is its device key, "：" and what happened.
struct ClockSyncResult {
  bool ok = false;
  std::string line;
};

// The controllers by address, addresses in ascending text order, the nodes of one address in list order.
using AddressNodes = std::pair<std::string, std::vector<std::uint8_t>>;
std::vector<AddressNodes> group_by_address(const std::vector<controller::DeviceAddressNode>& controllers);

// The nodes of one address, one after another (the body of one thread per address). With check_first a clock
// within 60 seconds of the host's and with its weekday is only recorded ("時間正確，未寫入").
std::vector<ClockSyncResult> sync_address_clocks(const std::string& db_path, const std::string& address,
                                                 const std::vector<std::uint8_t>& nodes, bool check_first);

// One run over every configured controller, one thread per address in parallel; does nothing when the slot has
// already run on that date. The failed controllers' lines become the row's detail.
void run_clock_sync(const std::string& db_path, const std::string& slot, const std::string& run_date,
                    bool check_first);

}  // namespace vorn::service
